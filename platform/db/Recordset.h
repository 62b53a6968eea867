// The rows a statement gave, read whole when the statement ran, so that no
// lock of the connection is held while a caller walks them. Walking is as
// with the original engine's recordsets: a current row that starts at the
// first row, BOF and EOF, MoveFirst, MoveNext, MoveLast, a move to a
// position, and field values by column name, the name matched regardless of
// ASCII case.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Value.h"

namespace platform::db {

class Recordset {
 public:
  // A recordset that is not open (the statement failed): no columns, no rows,
  // BOF and EOF.
  Recordset() = default;
  // An open recordset over the given rows, each with one value per column.
  Recordset(std::vector<std::string> columns, std::vector<std::vector<Value>> rows);

  bool IsOpen() const { return open_; }
  void Close();

  // Both are true for an empty recordset. EOF becomes true when MoveNext
  // passes the last row; there is no way back before the first row.
  bool IsBOF() const { return rows_.empty(); }
  bool IsEOF() const { return position_ >= rows_.size(); }

  void MoveFirst() { position_ = 0; }
  void MoveNext();
  // The last row; EOF when there is none.
  void MoveLast() { position_ = rows_.empty() ? 0 : rows_.size() - 1; }
  // The row at that position from the first (0); EOF past the last.
  void MoveTo(std::size_t row) { position_ = std::min(row, rows_.size()); }

  std::size_t RowCount() const { return rows_.size(); }
  const std::vector<std::string>& Columns() const { return columns_; }

  // The value of the named column in the current row; nullptr when there is
  // no such column or no current row (BOF or EOF).
  const Value* Find(std::string_view column) const;
  // The same, giving a NULL value where Find gives nullptr.
  const Value& Field(std::string_view column) const;

 private:
  bool open_ = false;
  std::vector<std::string> columns_;
  std::vector<std::vector<Value>> rows_;
  std::size_t position_ = 0;
};

}  // namespace platform::db
