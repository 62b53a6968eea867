// One value of the database: bound to a `?` placeholder of a statement, or
// read from a column of a recordset.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::db {

// NULL, an integer, a real number or a text (UTF-8). A BLOB column reads as a
// text holding its bytes. Constructors are implicit so that a statement's
// values can be written as a braced list: {"O'Brien", 2, nullptr}.
class Value {
 public:
  enum class Kind { Null, Integer, Real, Text };

  Value() = default;
  Value(std::nullptr_t) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T number) : kind_(Kind::Integer), integer_(static_cast<std::int64_t>(number)) {}
  Value(double number) : kind_(Kind::Real), real_(number) {}
  Value(std::string text) : kind_(Kind::Text), text_(std::move(text)) {}
  Value(std::string_view text) : kind_(Kind::Text), text_(text) {}
  // A null pointer is NULL, as a missing text is in the database.
  Value(const char* text);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }

  // The stored form of each kind; 0, 0.0 or an empty text for another kind.
  std::int64_t integer() const { return kind_ == Kind::Integer ? integer_ : 0; }
  double real() const { return kind_ == Kind::Real ? real_ : 0.0; }
  const std::string& text() const;

  // The value as text: empty for NULL, decimal for an integer, the shortest
  // text that reads back as the same number for a real, the text itself.
  std::string ToText() const;

  bool operator==(const Value& other) const = default;

 private:
  Kind kind_ = Kind::Null;
  std::int64_t integer_ = 0;
  double real_ = 0.0;
  std::string text_;
};

// The values of a statement's `?` placeholders, in order.
using Values = std::vector<Value>;

}  // namespace platform::db
