// A prepared INSERT that sends rows in batches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "odbc/budget.h"
#include "odbc/columninfo.h"
#include "odbc/diagnostic.h"

namespace odbc {

class Connection;

// Inserts rows through a prepared statement with one parameter per column.
// The statement text is prepared (and logged) when the Insert is made; a
// failed prepare is answered by every insert and flush.
//
// The setters bind parameter `index` (from 0) of the row being built; an
// unset parameter is NULL, and after insert the row starts again all NULL.
// The column's storage code decides the parameter's SQL type: a value of
// another kind is converted (numbers to text in decimal form, text to a number
// when it reads fully as one, otherwise insert fails with 22018); dates, times
// and timestamps are doubles as in Select; code 6 columns are always NULL.
//
// Values are converted and written straight into parameter buffers that are
// bound once and reused; a text longer than its buffer widens that column's
// buffer (and may shorten the batch, to stay within statementBytes).
//
// insert(true) queues the row; queued rows go to the database as parameter
// arrays of up to batchRows() rows, one execution per batch, when a batch is
// full and at flush(). insert(false) sends the queued rows and then the row itself
// at once, inside a transaction that commit() ends (the destructor rolls an
// uncommitted transaction back). A batch in which any row fails is reported
// as a failure by the insert or flush that sent it; a sent batch is never sent
// again, whether it failed or not. Rows still queued when the Insert is
// destroyed are abandoned, not sent (an upload that was cancelled or failed):
// call flush() to send them.
class Insert {
public:
    // Rows per batch that an Insert of these columns starts with: the memory
    // budget over the bytes of one row.
    static std::size_t batchRowsFor(const std::vector<ColumnInfo>& columns);

    Insert(Connection& connection, std::string insertText, std::vector<ColumnInfo> columns);
    ~Insert();
    Insert(const Insert&) = delete;
    Insert& operator=(const Insert&) = delete;

    // Each answers 07009 for an index outside the columns; insert then fails
    // too, so the row is never sent half bound.
    Diagnostic setString(std::size_t index, const std::string& value);
    Diagnostic setInteger(std::size_t index, std::int64_t value);
    Diagnostic setReal(std::size_t index, double value);
    Diagnostic setDate(std::size_t index, double days);
    Diagnostic setTime(std::size_t index, double seconds);
    Diagnostic setDatetime(std::size_t index, double seconds);
    Diagnostic setNull(std::size_t index);

    Diagnostic insert(bool bulk);
    Diagnostic flush();
    Diagnostic commit();

    // Rows queued and not yet sent.
    std::size_t pendingRows() const;
    // Rows per batch now (fewer than at the start after a long text).
    std::size_t batchRows() const;

    struct Impl;  // defined in the library's sources

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace odbc
