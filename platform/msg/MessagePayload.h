#pragma once
// An owned heap record that travels with a posted message. The receiver may
// take it; whatever is not taken is freed when the delivery ends, and a
// message that is never delivered (dead target, closed queue) frees it too.
#include <memory>
#include <utility>

namespace platform::msg {

class MessagePayload {
 public:
  virtual ~MessagePayload() = default;
};

template <class T>
class TypedPayload final : public MessagePayload {
 public:
  explicit TypedPayload(std::unique_ptr<T> value) : value_(std::move(value)) {}
  T* Get() const { return value_.get(); }
  std::unique_ptr<T> Release() { return std::move(value_); }

 private:
  std::unique_ptr<T> value_;
};

using PayloadPtr = std::unique_ptr<MessagePayload>;

template <class T>
PayloadPtr MakePayload(std::unique_ptr<T> value) {
  return std::make_unique<TypedPayload<T>>(std::move(value));
}

template <class T, class... Args>
PayloadPtr MakePayload(Args&&... args) {
  return MakePayload(std::make_unique<T>(std::forward<Args>(args)...));
}

}  // namespace platform::msg
