// Literal texts for statements the components write themselves (the class
// weights inserts of an SQL-generation answer).
#pragma once

#include <optional>
#include <string>

// An SQL string literal: in single quotes, every single quote doubled.
std::string SqlStringLiteral(const std::string& text);

// A double as SQL text, independent of the locale: six decimals when that
// reads back as the same double within 255 characters, else the shortest
// text that reads back exactly. Nothing for NaN and the infinities.
std::optional<std::string> WeightLiteral(double value);

// The shortest text that reads back as `value` exactly ("." as the point).
std::string ExactDoubleText(double value);
