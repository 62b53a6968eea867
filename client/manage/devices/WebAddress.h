#pragma once
// The address of a camera's web page, "http://host:port", handed to the
// desktop to open. The host is the camera's stored address text, which an
// operator or a LAN reply wrote: only a dotted IPv4 address or a host name
// (letters, digits, '-' and '.') becomes part of an address, so that a
// stored text cannot make the desktop open anything but that camera's page.
#include <optional>
#include <string>
#include <string_view>

// Nothing for a host text that is empty or holds any other character.
std::optional<std::string> CameraWebAddress(std::string_view host, int httpPort);
