#pragma once
// One window message: the system's own message number, two pointer-sized
// values and an optional owned payload.
#include <cstdint>
#include <memory>

#include "platform/msg/MessagePayload.h"

namespace platform::msg {

struct Message {
  unsigned id = 0;
  std::intptr_t wParam = 0;
  std::intptr_t lParam = 0;
  PayloadPtr payload;

  // The payload as a T, or null when there is none or it holds another type.
  template <class T>
  T* PayloadAs() const {
    auto* typed = dynamic_cast<TypedPayload<T>*>(payload.get());
    return typed ? typed->Get() : nullptr;
  }

  // Takes ownership of the payload when it holds a T; otherwise null and the
  // payload stays (and is freed with the message).
  template <class T>
  std::unique_ptr<T> TakePayload() {
    auto* typed = dynamic_cast<TypedPayload<T>*>(payload.get());
    if (typed == nullptr) return nullptr;
    std::unique_ptr<T> value = typed->Release();
    payload.reset();
    return value;
  }
};

}  // namespace platform::msg
