// The shipped language files: the same sections and keys in each, and the
// shared texts every window relies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "client/devices/base/IniFile.h"
#include "platform/sys/Encoding.h"
#include "tests/support/BuildPaths.h"

namespace {

// Checks the language files from two sides. SectionsAndKeys reads each file line by line and keeps
// only names, while CIniFile looks up the texts for those names, so the keys found by the first
// drive the lookups in the second. The tests share no state and can run in any order.
const std::filesystem::path kLangFolder = std::filesystem::path(test_support::kSourceDir) / "data" / "lang";
const char* const kFiles[] = {"Lang_CN.ini", "Lang_EN.ini", "Lang_Portuguese.ini"};

// Section name -> key names, read line by line (the files are ours and plain).
std::map<std::string, std::set<std::string>> SectionsAndKeys(const std::filesystem::path& file) {
  std::map<std::string, std::set<std::string>> result;
  std::ifstream in(file);
  std::string line, section;
  while (std::getline(in, line)) {
    // getline removes only the line feed. With a carriage return left on, a header would not end
    // in ']' and its keys would land in the section before it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // This test comes after the carriage return is gone, so a blank CRLF line is skipped too and
    // front() and back() never see an empty string.
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      // Creates the entry even when no key follows, so an empty section still counts in the
      // comparison.
      result[section];
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) result[section].insert(line.substr(0, eq));
  }
  return result;
}

TEST(LanguageFiles, HoldTheSameSectionsAndKeys) {
  const auto reference = SectionsAndKeys(kLangFolder / kFiles[0]);
  // A file that cannot be opened gives an empty map. If all of them failed that way, the
  // comparisons below would pass.
  ASSERT_FALSE(reference.empty());
  for (const char* name : kFiles) {
    EXPECT_EQ(SectionsAndKeys(kLangFolder / name), reference) << name;
  }
}

TEST(LanguageFiles, AreUtf8AndGiveEveryKeyAText) {
  for (const char* name : kFiles) {
    std::ifstream in(kLangFolder / name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_TRUE(platform::sys::IsValidUtf8(content.str())) << name;

    CIniFile ini;
    ini.SetFile((kLangFolder / name).c_str());
    for (const auto& [section, keys] : SectionsAndKeys(kLangFolder / name)) {
      for (const std::string& key : keys) {
        // SectionsAndKeys drops the values, so a key with nothing after its '=' passes the
        // comparison test and shows up only here.
        EXPECT_FALSE(ini.GetString(section, key).empty()) << name << " [" << section << "] " << key;
      }
    }
  }
}

TEST(LanguageFiles, HoldTheSharedSections) {
  const auto sections = SectionsAndKeys(kLangFolder / "Lang_EN.ini");
  const std::map<std::string, std::set<std::string>> required = {
      {"SYS_STRING", {"MB_CAPTION_TIPS", "MB_OK", "MB_CANCEL", "MB_YES", "MB_NO", "MB_SUCCESS", "MB_FAILED"}},
      {"TIP_STRING", {"IDS_AUDIO", "IDS_CAPTURE", "IDS_FAST", "IDS_PAUSE", "IDS_PLAY", "IDS_SEARCH", "IDS_SLOW",
                      "IDS_STOP"}},
      {"LOG_MSG_STRING",
       {"IDS_LOGIN", "IDS_LOGOUT", "IDS_SEND_PREVIEW", "IDS_PREVIEW_FAILE", "IDS_SEND_RECORD", "IDS_RECORD_SUCCESS",
        "IDS_RECORD_FAILED_01", "IDS_RECORD_FAILED02", "IDS_STOP_NORMAL_RECORD", "IDS_LINK_RECORD",
        "IDS_LINK_RECORD_SUCCESS", "IDS_LINK_RECORD_FAILE", "IDS_LINK_RECORD_STOP", "IDS_CAPTURE_SUCCESS",
        "IDS_CAPTURE_FAILED"}},
      {"MSG_STRING", {"IDS_NO_RIGHT", "IDS_UNAUTHORIZED", "web端口为空", "数据回调失败", "IDS_NAME_EMPTY",
                      "IDS_PASSWORD_EMPTYE", "IDS_USER_NOT_EXIST", "IDS_PSW_ERROR", "IDS_USERNAME_EMPTYE",
                      "IDS_MESSAGE"}},
      // The login dialog (the caption only names it in the task bar) and the exit dialog.
      {"IDD_DLG_LOGIN", {"TITLE", "IDC_STATIC_TITLE", "IDC_STATIC_NAME", "IDC_STATIC_PSW", "IDC_CHECK_REMEMBER_PSW",
                         "IDC_CHECK_AUTO", "IDOK", "IDCANCEL"}},
      {"IDD_DLG_EXIT", {"IDC_STATIC_TITLE", "IDC_STATIC_NAME", "IDC_STATIC_PSW", "IDOK", "IDCANCEL"}},
  };
  for (const auto& [section, keys] : required) {
    // Stops the test on a missing section, because at() below would throw.
    ASSERT_TRUE(sections.count(section)) << section;
    for (const std::string& key : keys) EXPECT_TRUE(sections.at(section).count(key)) << section << " " << key;
  }
}

}  // namespace
