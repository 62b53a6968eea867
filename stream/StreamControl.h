// The stream's control datagrams and texts, shared by both halves.
//
// A control datagram is the prefix (seq 0, word (n + 14) << 4), a head (class
// RTS_EVENT, level 0, version 2, index 0, length n + 10, the stream's id in
// heads) and the compact command text with its NUL, scrambled over n + 1 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The fixed scrambling key of stream control texts and command payloads.
constexpr uint8_t kStreamScrambleKey = 0x5A;

// "ICMD" values of the control texts.
enum : int { STREAM_ICMD_ACK = 1, STREAM_ICMD_LOSS = 2, STREAM_ICMD_LASTSEQ = 29 };

// The window of both halves: slots of the resend store and of the receive
// window, indexed by seq % kStreamWindow.
constexpr int kStreamWindow = 250;

// Builds the control datagram carrying `text`; empty when the text is too long
// for a control message.
std::vector<char> BuildControlDatagram(const std::string& text, uint32_t idInHeads, uint16_t peerVersion);
