// Input records as CSV for the command-line host.
#pragma once

#include <cstddef>
#include <fstream>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "testhost/documents.h"
#include "testhost/test_component.h"
#include "testhost/values.h"

namespace qxrun {

// One CSV cell: empty and unquoted is NULL (nullopt); "" is an empty text.
using Cell = std::optional<std::string>;

// Reads CSV one line of cells at a time (RFC 4180 quoting: a quoted cell may
// hold commas, line breaks and doubled quotes). Blank lines are skipped.
// Throws std::runtime_error on an unterminated quote.
class CsvReader {
public:
    explicit CsvReader(std::istream& in) : in(in) {}
    // The next line's cells; false at the end.
    bool next(std::vector<Cell>& row);

private:
    std::istream& in;
};

// A cell as CSV (strings always quoted, NULL empty).
std::string csvCell(const testhost::FieldValue& value);

// Reads records from a CSV file one at a time, so that memory does not grow
// with their number. The header names the fields, each optionally as
// "name:storage". With a data model, the records' fields follow the data
// model's order (a field the CSV lacks is NULL) and a header without storage
// takes the data model's; without one, the header's order and storages
// ("string" when none is given). Values become integers for "integer",
// doubles for "real", "date", "time" and "timestamp" (dates, times and
// timestamps given as numbers), texts otherwise. Throws std::runtime_error
// naming the row and field of a value that does not convert (from next()).
class RecordReader : public testhost::RecordSource {
public:
    // Opens the file and reads its header; throws when it cannot.
    RecordReader(const std::string& path, const testhost::DataModel* model);

    // The records' fields, in the order of their values.
    const std::vector<testhost::Field>& fields() const { return recordFields; }
    void rewind() override;
    bool next(testhost::Row& row) override;
    // Records read since the last rewind.
    std::size_t count() const { return records; }

private:
    void readHeader();

    std::string path;
    std::ifstream file;
    CsvReader csv;
    std::vector<testhost::Field> modelFields;
    bool hasModel;
    std::vector<testhost::Field> recordFields;
    std::vector<std::size_t> source;  // CSV column of each field, npos when absent
    std::size_t headerSize = 0;
    std::vector<Cell> cells;
    std::size_t records = 0;
};

}  // namespace qxrun
