// libDrovane.so as its callers see it: its dynamic symbols are exactly the
// 42 calls of the library, nothing of its inside or of the libraries it is
// built from.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/BuildPaths.h"
#include "tests/support/ElfFile.h"

namespace {

TEST(DrovaneExports, TheLibraryExportsExactlyItsFortyTwoCalls) {
  const test_support::ElfFile library(std::string(test_support::kAppRoot) + "/libDrovane.so");
  ASSERT_TRUE(library.ok);
  const std::set<std::string> calls = {
      "wkzInitModel",       "wkzUnInitModel",      "zy_InitVideo",       "zy_InitAudio",
      "InitAlarmInfo",      "InitSdFile",          "zy_InitSdData",      "InitGetWifiSid",
      "wkzLogin",           "wkzLogOut",           "DoRegistrationUser", "SysUpdatePasswd",
      "zy_RegionMonServer", "zy_GetItem",          "DoWanAddDev",        "DoWanAddMyDev",
      "DoWanDeleteDev",     "DoWanUpdateDevName",  "DoMonUpdatePasswd",  "DoSetAccessPswd",
      "wkzWANCalling",      "wkzWANDevidCalling",  "wkzWANCloseCall",    "wkzLANCalling",
      "wkzLANCloseCall",    "zy_AudioData",        "wkzSetWANInfo",      "wkzSetLANInfo",
      "DoLocalMonSetAlarmRng", "zy_InitLAN",       "zy_LanRefresh",      "zy_UnInitLAN",
      "GetLanSysInfo",      "SetLanDevIP",         "DoLanGetWifiSid",    "SetLanWifi",
      "DoMonSDReadData",    "DoLanReadSdData",     "DoMonDowSdData",     "DoLanDowSdData",
      "DoLocalMonFormatSD", "DoLocalMonSetSdParam",
  };
  ASSERT_EQ(calls.size(), 42u);
  EXPECT_EQ(library.DefinedDynamicSymbols(), calls);
}

}  // namespace
