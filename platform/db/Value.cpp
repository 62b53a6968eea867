/*
 * Makes values from C strings and turns any kind into text, switching on the stored kind.
 */
#include "platform/db/Value.h"

#include <charconv>

namespace platform::db {

Value::Value(const char* text) {
  if (text != nullptr) {
    kind_ = Kind::Text;
    text_ = text;
  }
}

const std::string& Value::text() const {
  // Static, so the returned reference outlives the call.
  static const std::string empty;
  return kind_ == Kind::Text ? text_ : empty;
}

std::string Value::ToText() const {
  switch (kind_) {
    case Kind::Null:
      return {};
    case Kind::Integer:
      return std::to_string(integer_);
    case Kind::Real: {
      char buffer[64];
      // The shortest form of a double takes at most 24 characters, so the buffer always suffices;
      // no terminator is written.
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, real_);
      return std::string(buffer, result.ptr);
    }
    case Kind::Text:
      return text_;
  }
  return {};
}

}  // namespace platform::db
