// The requests the TCP client sends through proxies and the reading of their
// answers: the HTTP CONNECT request and its status line, and the SOCKS5
// exchange (RFC 1928 with the user/password method of RFC 1929).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// "CONNECT <target>:<port> HTTP/1.1\r\nHost: <host address>:<port>\r\n..."
std::string BuildHttpConnect(std::string_view target, std::string_view hostAddress, uint16_t port);
// True when an answer head (up to "\r\n\r\n") has a status field beginning
// with 2: split at spaces, the second field.
bool HttpAnswerAccepted(std::string_view answer);

// {5, 2, 0, 2}: version 5, methods none and user/password.
std::vector<char> Socks5Greeting();
// {1, user length, user, password length, password}; empty when either is
// longer than 255 bytes.
std::vector<char> Socks5Authentication(std::string_view user, std::string_view password);
// {5, 1, 0, 3, host length, host, port (network order)}; empty when the host
// is empty or longer than 255 bytes.
std::vector<char> Socks5ConnectByName(std::string_view host, uint16_t port);
// The whole length of a connect reply from its first five bytes (version,
// reply, reserved, address type, first address byte); nothing for an
// unknown address type.
std::optional<std::size_t> Socks5ReplyLength(const uint8_t* firstFive);
