// In-place payload scrambling of control texts and command payloads. This is
// obfuscation, not security: the key is a fixed constant known to every node.
// The keystream byte at a position depends only on the key and the position,
// so scrambling twice restores the bytes, and descrambling a longer buffer
// than was scrambled leaves the first bytes right. The protocol version is
// accepted for the peer's sake; every version so far uses the same keystream
// (FORMATS.md).
#pragma once

#include <cstdint>

void EncodeBuf(char* data, int length, uint8_t key, uint16_t version);
void DecodeBuf(char* data, int length, uint8_t key, uint16_t version);
