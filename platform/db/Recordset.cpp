/*
 * Walks rows already held in memory by a position, where the row count means EOF.
 */
#include "platform/db/Recordset.h"

#include <utility>

#include "platform/sys/AsciiText.h"

namespace platform::db {

namespace {

}  // namespace

Recordset::Recordset(std::vector<std::string> columns, std::vector<std::vector<Value>> rows)
    : open_(true), columns_(std::move(columns)), rows_(std::move(rows)) {}

void Recordset::Close() { *this = Recordset(); }

void Recordset::MoveNext() {
  // Stops at the row count: with 3 rows, 2 becomes 3 and stays there.
  if (position_ < rows_.size()) ++position_;
}

const Value* Recordset::Find(std::string_view column) const {
  if (IsEOF()) return nullptr;
  const std::vector<Value>& row = rows_[position_];
  for (std::size_t i = 0; i < columns_.size() && i < row.size(); ++i) {
    // If two columns share a name, the first wins.
    if (platform::sys::EqualsIgnoringAsciiCase(columns_[i], column)) return &row[i];
  }
  return nullptr;
}

const Value& Recordset::Field(std::string_view column) const {
  // Shared and static, so the returned reference stays valid.
  static const Value null;
  const Value* value = Find(column);
  return value != nullptr ? *value : null;
}

}  // namespace platform::db
