#include "platform/sys/Autostart.h"

#include <string>
#include <system_error>

#include "platform/sys/AppRoot.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SystemPath.h"

namespace platform::sys {

namespace {

std::filesystem::path EntryFile(std::string_view name) {
  return AutostartFolder() / (SafePathComponent(name) + ".desktop");
}

// The escapes of a value of type string: backslash, newline, tab, CR.
std::string EscapeStringValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c; break;
    }
  }
  return out;
}

// One quoted argument of Exec: inside the double quotes '"', '`', '$' and '\'
// take a backslash, and '%' is doubled so it is no field code. The string
// escapes apply on top, so a backslash of the path ends up as four.
std::string QuoteExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return EscapeStringValue(quoted);
}

}  // namespace

std::filesystem::path AutostartFolder() { return UserConfigBase() / "autostart"; }

bool WriteAutostartEntry(std::string_view name, const std::filesystem::path& program,
                         const std::vector<std::string>& arguments) {
  std::error_code ec;
  std::filesystem::create_directories(AutostartFolder(), ec);
  if (ec) return false;
  std::filesystem::path absolute = std::filesystem::absolute(program, ec);
  if (ec) absolute = program;

  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=" + EscapeStringValue(name) + "\n";
  entry += "Exec=" + QuoteExecArgument(absolute.string());
  for (const std::string& argument : arguments) entry += " " + QuoteExecArgument(argument);
  entry += "\n";
  entry += "X-GNOME-Autostart-enabled=true\n";
  return WriteFileAtomically(EntryFile(name), entry);
}

bool RemoveAutostartEntry(std::string_view name) {
  std::error_code ec;
  std::filesystem::remove(EntryFile(name), ec);
  return !ec;
}

bool HasAutostartEntry(std::string_view name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(EntryFile(name), ec);
}

}  // namespace platform::sys
