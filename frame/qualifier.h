// The qualifier fix of the time-series pair: the name of an input table or
// view as the time-series procedure and its forecast query read it.
#pragma once

#include <string>

// `name` with its first lone "." doubled: the positions from the first to the
// second-to-last are walked; a ".." is passed over whole, the first "." not
// followed by another "." becomes ".." and the walk stops. At most one
// change; the last character is never looked at, so a name shorter than two
// characters stays as it is. A.B -> A..B, A.B.C -> A..B.C, A..B -> A..B,
// A..B.C -> A..B..C; AB and A. unchanged.
std::string FixQualifier(std::string name);
