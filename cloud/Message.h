#pragma once
// A received message decoded into a Tamsel dictionary, destroyed with its
// scope. A missing key reads as 0, a null text or the empty text.
#include <string>

#include "outside/tamsel/Dict.h"

namespace drovane {

class Message {
 public:
  Message(const char* text, int length) : dict_(DictCreate(text, length)) {}
  ~Message() { DictDestroy(dict_); }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  bool ok() const { return dict_ != nullptr; }
  TamselDict* get() const { return dict_; }
  int Int(const char* key) const { return DictGetInt(dict_, key); }
  int Int(const std::string& key) const { return Int(key.c_str()); }
  const char* Str(const char* key) const { return DictGetStr(dict_, key); }
  const char* Str(const std::string& key) const { return Str(key.c_str()); }
  std::string Text(const char* key) const {
    const char* value = Str(key);
    return value ? value : "";
  }
  std::string Text(const std::string& key) const { return Text(key.c_str()); }
  bool Has(const char* key) const { return Str(key) != nullptr; }
  bool Has(const std::string& key) const { return Has(key.c_str()); }

 private:
  TamselDict* dict_;
};

}  // namespace drovane
