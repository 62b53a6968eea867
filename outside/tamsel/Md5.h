// MD5 (RFC 1321), used only to derive the digest text under which device
// passwords travel. It is no protection against a determined attacker; the
// wire format of the peers requires it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

std::array<uint8_t, 16> Md5Digest(const void* data, std::size_t length);
std::string Md5Hex(const void* data, std::size_t length);

// Writes the digest text of `length` bytes of `data` into `output`: 32
// lowercase hexadecimal digits and a NUL (33 bytes; callers pass a 128-byte
// buffer). The result is 32, or -1 for a null output or negative length.
int MakeMD5Int64(const char* data, int length, char* output);
