#pragma once
// "config\config.xml", the file behind AppConfig: each value is the text of
// its own element, in a fixed order under the root Config:
//
//   softConfig    AutoRun, PreviewWndSpliter, PreviewWndSave, ShowPicture, ping_interval
//   RecordConfig  ReservedSpace, PackaginTime, RecDisk
//   Path          Capture
//   Sounfile      md, alarmin
//   CloudConfig   Server
//   DeviceLogin   LoginName, LoginPsw
//
// LoginPsw holds the default camera password in the protected form of the
// camera passwords (machine scope); a value that does not unprotect is read
// as the plain password.
// The file is declared encoding="gb2312" (written in GB18030), with CR LF
// after the declaration and every element and no indentation, and is
// replaced whole and atomically on every save.
#include <filesystem>
#include <string>
#include <string_view>

#include "client/devices/app/AppServices.h"

// The values written when there is no config.xml yet: a split of 9, layout
// saving on, no picture window, a 30 s poll, 20-minute files on drive C with
// 10240 MB kept free, snapshots in "C:\VistrelPath\Capture", the app root's
// "Sound\Alarm1.wav" (a real path) for both alarm sounds, and the shipped
// cloud service and camera credential.
void SetFirstRunValues(AppConfig& config, const std::filesystem::path& appRoot);

enum class ConfigFileRead {
  Read,     // the file was read; what it lacks keeps its value
  Missing,  // there is no file, or a link to a file not made yet
  Damaged,  // there is a file, but it does not load (it was left as it is)
};

// Reads the elements the file has into `config`; a missing element keeps
// its field. Numbers are read as their leading decimal digits; texts are cut
// to their field less one byte on a character boundary. Each search goes
// forward from the element found before it at its level, so an element out
// of its place is missed.
ConfigFileRead LoadConfigFile(const std::filesystem::path& file, AppConfig& config);

// Sets the field of `element` (an element name of the file, such as
// "Server" or "LoginPsw") from its text as the file would hold it in plain
// form: a number's leading digits, a text cut to its field. False for a name
// the file does not have.
bool SetConfigValue(AppConfig& config, std::string_view element, std::string_view value);

// The document of `config`, as SaveConfigFile writes it (UTF-8 here).
std::string ConfigDocumentText(const AppConfig& config);

// Writes `config` to the file, replacing it whole; false (logged, the
// system's reason in *error) when it cannot be written, the old file then
// stays as it was.
bool SaveConfigFile(const std::filesystem::path& file, const AppConfig& config, std::string* error = nullptr);
