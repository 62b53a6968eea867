// The dictionary functions of the cloud library: a handle over a ZyCmdPacket,
// with the same text forms. Every function accepts a null handle and then does
// nothing (results: -1, 0 or null as listed). A dictionary has no lock: one
// thread at a time uses it.
#pragma once

struct TamselDict;

// A new dictionary parsed from `length` bytes of `text` (stopping at a NUL);
// (null, 0) or length 0 gives an empty one; null when the text does not parse
// or the arguments are inconsistent. Free it with DictDestroy.
TamselDict* DictCreate(const char* text, int length);
// 0, or -1 for a null handle or key. A null value sets the empty text.
int DictSetStr(TamselDict* dict, const char* key, const char* value);
int DictSetInt(TamselDict* dict, const char* key, int value);
// The value text, or null when the key is missing; valid until the dictionary
// is next changed or destroyed.
const char* DictGetStr(TamselDict* dict, const char* key);
// The value as a number, 0 when missing or not a number.
int DictGetInt(TamselDict* dict, const char* key);
// 0 when the key was removed, -1 when it was not there.
int DictDeleteKey(TamselDict* dict, const char* key);
// Write the normal (DictEncode) or compact (DictEncodeOld) text form and a NUL
// into `buffer`; the result is the text length, or -1 when the text and its NUL
// do not fit in `size` bytes (the buffer then holds the empty text).
int DictEncode(char* buffer, int size, TamselDict* dict);
int DictEncodeOld(char* buffer, int size, TamselDict* dict);
bool DictIsEmpty(TamselDict* dict);
void DictDestroy(TamselDict* dict);
