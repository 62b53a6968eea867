#pragma once
// Recognising the folders of the recording tree that cyclic deletion walks.
#include <string_view>

// A device folder "<name>(<key>)": the text between the last "(" and the last
// ")" is a dotted IPv4 quad, or "<quad>_<port>" with a decimal port.
bool IsDeviceFolderName(std::string_view name);
