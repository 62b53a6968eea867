/*
 * Puts a plain function interface over a packet held in a heap-allocated handle. The functions
 * check their pointers, then pass the work to the packet, and both encoders share WriteText for
 * the copy into the caller's buffer. A handle lives from DictCreate until DictDestroy.
 */
#include "outside/tamsel/Dict.h"

#include <cstring>
#include <string>

#include "outside/tamsel/ZyCmdPacket.h"

// The header only declares this type, so callers hold a pointer and do not depend on the packet's
// layout.
struct TamselDict {
  ZyCmdPacket packet;
};

namespace {

int WriteText(char* buffer, int size, const std::string& text) {
  if (buffer == nullptr || size <= 0) return -1;
  // The NUL counts towards size: a text of 5 bytes needs a size of 6, and with 5 the result is -1
  // and an empty text, not a cut one.
  if (text.size() + 1 > static_cast<std::size_t>(size)) {
    buffer[0] = '\0';
    return -1;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return static_cast<int>(text.size());
}

}  // namespace

TamselDict* DictCreate(const char* text, int length) {
  if (length < 0 || (text == nullptr && length != 0)) return nullptr;
  auto dict = new TamselDict;
  // Length 0 skips the parser and leaves the new packet as it is; a text that fails to parse must
  // free the handle here, as the caller gets only null.
  if (length > 0 && !dict->packet.ParseFrom(text, static_cast<std::size_t>(length))) {
    delete dict;
    return nullptr;
  }
  return dict;
}

int DictSetStr(TamselDict* dict, const char* key, const char* value) {
  if (dict == nullptr || key == nullptr) return -1;
  dict->packet.SetParam(key, value);
  return 0;
}

int DictSetInt(TamselDict* dict, const char* key, int value) {
  if (dict == nullptr || key == nullptr) return -1;
  dict->packet.SetParam(key, value);
  return 0;
}

const char* DictGetStr(TamselDict* dict, const char* key) {
  if (dict == nullptr || key == nullptr) return nullptr;
  const std::string* value = dict->packet.FindParam(key);
  // Points into the packet's own string, so the caller must not free it.
  return value != nullptr ? value->c_str() : nullptr;
}

int DictGetInt(TamselDict* dict, const char* key) {
  if (dict == nullptr || key == nullptr) return 0;
  return dict->packet.GetParam(key).GetInt();
}

int DictDeleteKey(TamselDict* dict, const char* key) {
  if (dict == nullptr || key == nullptr) return -1;
  return dict->packet.RemoveParam(key) ? 0 : -1;
}

int DictEncode(char* buffer, int size, TamselDict* dict) {
  if (dict == nullptr) return -1;
  return WriteText(buffer, size, dict->packet.PacketToString());
}

int DictEncodeOld(char* buffer, int size, TamselDict* dict) {
  if (dict == nullptr) return -1;
  return WriteText(buffer, size, dict->packet.PacketToCompactString());
}

bool DictIsEmpty(TamselDict* dict) { return dict == nullptr || dict->packet.IsEmpty(); }

// Deleting null does nothing, so a failed DictCreate needs no check here.
void DictDestroy(TamselDict* dict) { delete dict; }
