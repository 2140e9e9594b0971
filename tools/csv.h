// Input records as CSV for the command-line host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testhost/documents.h"
#include "testhost/values.h"

namespace qxrun {

// One CSV cell: empty and unquoted is NULL (nullopt); "" is an empty text.
using Cell = std::optional<std::string>;

// Splits CSV text into rows of cells (RFC 4180 quoting: a quoted cell may
// hold commas, line breaks and doubled quotes). Blank lines are skipped.
// Throws std::runtime_error on an unterminated quote.
std::vector<std::vector<Cell>> parseCsv(const std::string& text);

// A cell as CSV (strings always quoted, NULL empty).
std::string csvCell(const testhost::FieldValue& value);

struct RecordInput {
    std::vector<testhost::Field> fields;  // in the order of the records' fields
    std::vector<testhost::Row> rows;
};

// Reads records. The header names the fields, each optionally as
// "name:storage". With a data model, the records' fields follow the data
// model's order (a field the CSV lacks is NULL) and a header without storage
// takes the data model's; without one, the header's order and storages
// ("string" when none is given). Values become integers for "integer",
// doubles for "real", "date", "time" and "timestamp" (dates, times and
// timestamps given as numbers), texts otherwise. Throws std::runtime_error
// naming the row and field of a value that does not convert.
RecordInput readRecords(const std::string& text, const testhost::DataModel* model);

}  // namespace qxrun
