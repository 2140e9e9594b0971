/*
 * Reads comma-separated records into typed rows and formats single values back into cells.
 * CsvReader splits the stream into cells that are either text or null, and RecordReader settles
 * the field list from the header, then converts each record's cells by storage. The header is
 * consumed on construction and again on a rewind, so the field list and column mapping are in
 * place before the first row is asked for. Malformed input ends in a std::runtime_error, while the
 * end of the records is a false return.
 */
#include "csv.h"

#include <charconv>
#include <map>
#include <stdexcept>
#include <system_error>

namespace qxrun {

// Works through the characters with a small state machine and returns at the end of a line that
// has content, skipping blank ones. The state is local, so nothing but the stream position carries
// over between calls.
bool CsvReader::next(std::vector<Cell>& row) {
    row.clear();
    std::string cell;
    bool quoted = false;    // the current cell was quoted
    bool inQuotes = false;  // inside the quotes
    bool lineHasContent = false;
    // Separates null from empty text: the line a,,"" yields the text a, a null and an empty
    // string.
    auto endCell = [&] {
        if (quoted || !cell.empty()) {
            row.emplace_back(cell);
        } else {
            row.emplace_back(std::nullopt);
        }
        cell.clear();
        quoted = false;
    };
    std::streambuf& buffer = *in.rdbuf();
    using Traits = std::streambuf::traits_type;
    for (;;) {
        // Kept as an int until the end test, because a char could not tell the end of the file
        // from a real byte.
        const int got = buffer.sbumpc();
        if (got == Traits::eof()) {
            break;
        }
        const char c = Traits::to_char_type(got);
        if (inQuotes) {
            if (c == '"') {
                // A doubled quote stands for one quote character, so "a""b" reads as a"b. The next
                // character is only peeked at, since after a closing quote it must still be
                // handled as a separator or line end.
                if (buffer.sgetc() == '"') {
                    cell += '"';
                    buffer.sbumpc();
                } else {
                    inQuotes = false;
                }
            } else {
                cell += c;
            }
            continue;
        }
        switch (c) {
            case '"':
                inQuotes = true;
                quoted = true;
                // Makes a line holding just "" count as a record with one empty text instead of a
                // blank line.
                lineHasContent = true;
                break;
            case ',':
                lineHasContent = true;
                endCell();
                break;
            // Dropped outside quotes, so lines ending in CR LF read like those ending in LF;
            // inside quotes it is kept as data.
            case '\r':
                break;
            case '\n':
                if (lineHasContent) {
                    endCell();
                    return true;
                }
                cell.clear();
                quoted = false;
                break;
            default:
                lineHasContent = true;
                cell += c;
        }
    }
    if (inQuotes) {
        throw std::runtime_error("unterminated quote in the records");
    }
    // The last record may lack a line break.
    if (lineHasContent) {
        endCell();
        return true;
    }
    return false;
}

// Mirrors the null rule of CsvReader::next: null is written as nothing and empty text as a pair of
// quotes, so the two stay distinct when read back. Text is quoted whatever it contains, with inner
// quotes doubled.
std::string csvCell(const testhost::FieldValue& value) {
    using Kind = testhost::FieldValue::Kind;
    switch (value.kind()) {
        case Kind::Null:
            return "";
        case Kind::Integer:
            return std::to_string(value.asInteger());
        case Kind::Real:
            return testhost::formatDouble(value.asReal());
        case Kind::Text:
        case Kind::Bytes: {
            std::string out = "\"";
            for (const char c : value.asText()) {
                out += c == '"' ? std::string("\"\"") : std::string(1, c);
            }
            return out + "\"";
        }
    }
    return "";
}

namespace {

// Succeeds only if the whole text is one number that fits T. Since std::from_chars skips no blanks
// and takes no plus sign, " 7", "+7" and "12x" all fail, as does an integer out of range.
template <class T>
bool parseNumber(const std::string& text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// A null cell is null under any storage, but a quoted empty cell in a numeric field is an error.
// `line` and `field` serve only the error message.
testhost::FieldValue convert(const Cell& cell, const std::string& storage, std::size_t line,
                             const std::string& field) {
    if (!cell) {
        return testhost::FieldValue::null();
    }
    const int code = testhost::storageCode(storage);
    auto fail = [&](const char* what) {
        return std::runtime_error("records row " + std::to_string(line) + ", field " + field +
                                  ": \"" + *cell + "\" is not " + what);
    };
    if (code == 1) {
        std::int64_t number = 0;
        if (!parseNumber(*cell, number)) {
            throw fail("an integer");
        }
        return testhost::FieldValue::integer(number);
    }
    // These storages share one path and become reals; codes outside 1 to 5 fall through to text
    // unchanged.
    if (code >= 2 && code <= 5) {
        double number = 0;
        if (!parseNumber(*cell, number)) {
            throw fail("a number");
        }
        return testhost::FieldValue::real(number);
    }
    return testhost::FieldValue::text(*cell);
}

}  // namespace

// Copies the model's fields, so the model need not outlive the constructor.
RecordReader::RecordReader(const std::string& path, const testhost::DataModel* model)
    : path(path), file(path, std::ios::binary), csv(file), hasModel(model != nullptr) {
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    if (model != nullptr) {
        modelFields = model->fields();
    }
    readHeader();
}

void RecordReader::rewind() {
    // Flags go first, because seekg does nothing on a stream already marked as failed.
    file.clear();
    file.seekg(0);
    if (!file) {
        throw std::runtime_error("cannot read " + path + " again");
    }
    readHeader();
}

// Fills recordFields and source in parallel: source[i] is the column that feeds field i, or npos
// for none. With model fields G, T, Y and the header Y,G the sources are 1, npos, 0.
void RecordReader::readHeader() {
    records = 0;
    recordFields.clear();
    source.clear();
    std::vector<Cell> headerCells;
    if (!csv.next(headerCells)) {
        throw std::runtime_error("the records have no header line");
    }
    struct Column {
        std::string name;
        std::string storage;  // empty when the header gives none
    };
    std::vector<Column> header;
    std::map<std::string, std::size_t> position;
    for (const Cell& cell : headerCells) {
        const std::string entry = cell.value_or("");
        // Splits at the last colon, so a name may itself contain colons: a:b:integer is the field
        // a:b with storage integer.
        const std::size_t colon = entry.rfind(':');
        Column column{entry, ""};
        if (colon != std::string::npos) {
            column = Column{entry.substr(0, colon), entry.substr(colon + 1)};
        }
        if (column.name.empty() || !position.emplace(column.name, header.size()).second) {
            throw std::runtime_error("records header: empty or repeated field name \"" +
                                     column.name + "\"");
        }
        header.push_back(column);
    }
    headerSize = header.size();

    // The model fixes the order of the fields, while a storage given in the header overrides the
    // model's. A model field without a column is accepted and reads as null; a column unknown to
    // the model is refused.
    if (hasModel) {
        for (const testhost::Field& field : modelFields) {
            const auto found = position.find(field.name);
            testhost::Field recordField = field;
            if (found != position.end() && !header[found->second].storage.empty()) {
                recordField.storageName = header[found->second].storage;
            }
            recordFields.push_back(recordField);
            source.push_back(found != position.end() ? found->second : std::string::npos);
        }
        for (const Column& column : header) {
            bool known = false;
            for (const testhost::Field& field : modelFields) {
                known = known || field.name == column.name;
            }
            if (!known) {
                throw std::runtime_error("records field \"" + column.name +
                                         "\" is not in the data model");
            }
        }
    } else {
        for (std::size_t i = 0; i < header.size(); ++i) {
            const std::string storage = header[i].storage.empty() ? "string" : header[i].storage;
            const int code = testhost::storageCode(storage);
            recordFields.emplace_back(header[i].name, storage,
                                      code == 0   ? "nominal"
                                      : code <= 5 ? "continuous"
                                                  : "");
            source.push_back(i);
        }
    }
}

bool RecordReader::next(testhost::Row& row) {
    if (!csv.next(cells)) {
        return false;
    }
    const std::size_t line = records + 2;  // the header is line 1
    // Checked before any cell is fetched, since the indices in source are valid only for rows as
    // wide as the header.
    if (cells.size() != headerSize) {
        throw std::runtime_error("records row " + std::to_string(line) + " has " +
                                 std::to_string(cells.size()) + " fields, the header " +
                                 std::to_string(headerSize));
    }
    row.clear();
    for (std::size_t i = 0; i < recordFields.size(); ++i) {
        const Cell cell = source[i] == std::string::npos ? Cell{} : cells[source[i]];
        row.push_back(convert(cell, recordFields[i].storageName, line, recordFields[i].name));
    }
    ++records;
    return true;
}

}  // namespace qxrun
