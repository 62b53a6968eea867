/*
 * Builds proxy requests as byte strings and judges replies, without touching a socket. The
 * builders that put a length into one byte return an empty message when it would not fit, which
 * the caller must check before sending.
 */
#include "transport/tcp/ProxyExchange.h"

std::string BuildHttpConnect(std::string_view target, std::string_view hostAddress, uint16_t port) {
  const std::string portText = std::to_string(port);
  std::string request = "CONNECT ";
  request.append(target).append(":").append(portText).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(hostAddress).append(":").append(portText).append("\r\n");
  request.append("Accept:   */*\r\nProxy-Connection:Keep-Alive\r\n\r\n");
  return request;
}

bool HttpAnswerAccepted(std::string_view answer) {
  const std::size_t firstSpace = answer.find(' ');
  if (firstSpace == std::string_view::npos) return false;
  // For "HTTP/1.1 200 OK" the search stops at index 8, the loop skips to 9, and the '2' there
  // accepts; a run of spaces counts as one separator.
  std::size_t start = firstSpace;
  while (start < answer.size() && answer[start] == ' ') ++start;
  return start < answer.size() && answer[start] == '2';
}

std::vector<char> Socks5Greeting() { return {5, 2, 0, 2}; }

std::vector<char> Socks5Authentication(std::string_view user, std::string_view password) {
  if (user.size() > 255 || password.size() > 255) return {};
  std::vector<char> message;
  message.push_back(1);
  message.push_back(static_cast<char>(user.size()));
  message.insert(message.end(), user.begin(), user.end());
  message.push_back(static_cast<char>(password.size()));
  message.insert(message.end(), password.begin(), password.end());
  return message;
}

std::vector<char> Socks5ConnectByName(std::string_view host, uint16_t port) {
  if (host.empty() || host.size() > 255) return {};
  std::vector<char> message = {5, 1, 0, 3, static_cast<char>(host.size())};
  message.insert(message.end(), host.begin(), host.end());
  message.push_back(static_cast<char>(port >> 8));
  message.push_back(static_cast<char>(port & 0xFF));
  return message;
}

// The caller must have read five bytes, though only a name reply uses the fifth: a 9-byte name
// gives 4 + 1 + 9 + 2 = 16 in all.
std::optional<std::size_t> Socks5ReplyLength(const uint8_t* firstFive) {
  switch (firstFive[3]) {
    case 1:
      return 4 + 4 + 2;
    case 3:
      return 4 + 1 + static_cast<std::size_t>(firstFive[4]) + 2;
    case 4:
      return 4 + 16 + 2;
    default:
      return std::nullopt;
  }
}
