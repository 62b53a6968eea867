// LAN announcements: the dictionary text a node broadcasts (class 11) and
// what a receiver reads from one. Announcements come from anyone on the LAN:
// the text is read within the bytes received, and an announcement larger than
// one broadcast datagram carries is neither sent nor read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "outside/tamsel/ZyCmdPacket.h"

// The text and its NUL after the 9-byte head, within one datagram.
constexpr std::size_t kMaxAnnouncementPayload = 4082;

// The caller's dictionary text with "Prot" and "MacIP" set, encoded with its
// NUL into at most the text's length + 128 bytes; nothing when the text does
// not read as a dictionary or the result does not fit.
std::optional<std::string> EncodeAnnouncement(const char* text, uint16_t ownPort, const std::string& ownMacIP);

// The dictionary of a received announcement: `message` is the whole message
// from its head on, `length` its bytes. Nothing when it is shorter than the
// head and one byte, larger than an announcement or its text does not read.
std::optional<ZyCmdPacket> ParseAnnouncement(const char* message, std::size_t length);

// The node's own announcement, or a client's, is not a peer.
bool IsIgnoredAnnouncement(const ZyCmdPacket& packet, const std::string& ownMacIP);
