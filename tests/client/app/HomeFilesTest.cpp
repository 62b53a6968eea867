// The files of the app home as a start finds them and a run leaves them: a
// language file that never ends, a damaged config.xml beside a saved layout,
// and the stores written under a umask that would share them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/client/app/ProgramSupport.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

using platform::sys::testing_support::ReadBytes;
using platform::sys::testing_support::WriteBytes;
using program_test::BackgroundVistrel;
using program_test::OffscreenHome;

// The resident memory of a process in bytes, 0 when it cannot be read.
std::uint64_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// The text of the sign-in row, in the language the client ran in.
std::string SignInText(const std::filesystem::path& root) {
  for (const program_test::LogRow& row : program_test::ReadLog(root)) {
    if (row.subType == program_test::kLogSubLogin) return row.detail;
  }
  return "(no sign-in row)";
}

// A file that never ends: a link to /dev/zero, or a FIFO nobody writes.
enum class Make { LinkToZero, Fifo };

bool MakeEndless(const std::filesystem::path& file, Make make) {
  std::filesystem::remove(file);
  if (make == Make::Fifo) return ::mkfifo(file.c_str(), 0600) == 0;
  std::error_code ec;
  std::filesystem::create_symlink("/dev/zero", file, ec);
  return !ec;
}

// The client started in `home` to sign in and leave, waited for with an eye
// on its memory; its output once it ended well, else nothing (the failure
// added).
std::optional<std::string> SignInAndLeave(const OffscreenHome& home) {
  // Far above what the client takes, far below what reading /dev/zero
  // without end takes within the wait.
  constexpr std::uint64_t kMemoryLimit = 3ull << 30;
  BackgroundVistrel client(
      {"--home", home.Root().string(), "--sign-in", "admin", "--shots", (home.Scratch() / "shots").string()},
      home.Scratch() / "client.log");
  if (client.Pid() <= 0) {
    ADD_FAILURE() << "the client did not start";
    return std::nullopt;
  }
  std::uint64_t memory = 0;
  const bool ended = program_test::WaitFor(
      [&] {
        memory = std::max(memory, ResidentBytes(client.Pid()));
        return client.HasEnded() || memory > kMemoryLimit;
      },
      std::chrono::seconds(180));
  if (!ended || !client.HasEnded()) {
    ADD_FAILURE() << "the start did not end; it holds " << (memory >> 20) << " MiB\n" << client.Output();
    return std::nullopt;
  }
  EXPECT_TRUE(client.End().exited && client.End().status == 0) << program_test::Describe(client.End()) << "\n"
                                                               << client.Output();
  return client.Output();
}

// Language.ini, or the language file it selects, linked to /dev/zero or
// made a FIFO nobody writes: the start reads neither for ever but warns,
// takes the default as for a missing file, signs in and leaves.
TEST(HomeFiles, ALanguageFileThatNeverEndsLeavesTheDefaultLanguage) {
  const struct {
    const char* what;
    const char* languageIni;  // written first, when not null
    const char* file;         // then made into the endless file
    Make make;
    const char* signInText;
  } cases[] = {
      {"Language.ini is a FIFO", nullptr, "Language.ini", Make::Fifo, "用户登录"},
      {"Language.ini links to /dev/zero", nullptr, "Language.ini", Make::LinkToZero, "用户登录"},
      // The texts are then those of a missing language file: empty.
      {"the English file links to /dev/zero", "[SelectedLanguage]\nLanguageID=1033\n", "lang/Lang_EN.ini",
       Make::LinkToZero, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const OffscreenHome home;
    const std::filesystem::path& root = home.Root();
    if (c.languageIni != nullptr) WriteBytes(root / "Language.ini", c.languageIni);
    const std::filesystem::path endless = root / c.file;
    ASSERT_TRUE(MakeEndless(endless, c.make));
    const std::optional<std::string> output = SignInAndLeave(home);
    if (!output) continue;
    EXPECT_EQ(SignInText(root), c.signInText);
    EXPECT_NE(output->find(endless.string()), std::string::npos) << "a warning names the file\n" << *output;
  }
}

// A store of the app home linked to /dev/zero or made a FIFO nobody writes:
// the start neither reads it for ever nor waits on it, but warns, takes the
// built-in values and signs in; the store is never lost: it stays where it
// was or, once the client writes that store, is kept aside beside it. Each
// store and kind is a test of its own: one start of the client each, which
// on a loaded machine takes a minute or more.
struct EndlessStore {
  const char* name;  // of the test
  const char* file;
  Make make;
};

void PrintTo(const EndlessStore& store, std::ostream* out) { *out << store.name; }

class AStoreThatNeverEnds : public ::testing::TestWithParam<EndlessStore> {};

TEST_P(AStoreThatNeverEnds, LeavesTheBuiltInValues) {
  const EndlessStore& c = GetParam();
  const OffscreenHome home;
  const std::filesystem::path& root = home.Root();
  std::filesystem::create_directories(root / "config");
  const std::filesystem::path endless = root / "config" / c.file;
  ASSERT_TRUE(MakeEndless(endless, c.make));
  const std::optional<std::string> output = SignInAndLeave(home);
  if (!output) return;
  // The built-in settings: the sign-in in the default language.
  EXPECT_EQ(SignInText(root), "用户登录");
  EXPECT_NE(output->find(endless.string()), std::string::npos) << "a warning names the file\n" << *output;
  std::filesystem::path original = endless;
  std::error_code ec;
  const auto kind = [&](const std::filesystem::path& file) { return std::filesystem::symlink_status(file, ec).type(); };
  const std::filesystem::file_type made =
      c.make == Make::Fifo ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink;
  if (kind(endless) != made) {
    original += ".damaged";
    EXPECT_NE(kind(endless), std::filesystem::file_type::fifo) << "what stands there now is a store of the client's";
  }
  EXPECT_EQ(kind(original), made) << original;
  if (c.make == Make::LinkToZero && kind(original) == made) {
    EXPECT_EQ(std::filesystem::read_symlink(original), "/dev/zero");
  }
}

INSTANTIATE_TEST_SUITE_P(HomeFiles, AStoreThatNeverEnds,
                         ::testing::Values(EndlessStore{"ConfigLinkedToZero", "config.xml", Make::LinkToZero},
                                           EndlessStore{"ConfigAsAFifo", "config.xml", Make::Fifo},
                                           EndlessStore{"StoreSchemeLinkedToZero", "storescheme.xml", Make::LinkToZero},
                                           EndlessStore{"StoreSchemeAsAFifo", "storescheme.xml", Make::Fifo},
                                           EndlessStore{"LayoutLinkedToZero", "Layout.xml", Make::LinkToZero},
                                           EndlessStore{"LayoutAsAFifo", "Layout.xml", Make::Fifo}),
                         [](const ::testing::TestParamInfo<EndlessStore>& info) { return info.param.name; });

// A damaged config.xml is kept aside and the built-in settings stand, among
// them "the grid does not save its layout": that is no choice of the
// operator's, so the layout he saved stays as it was.
TEST(HomeFiles, TheSavedLayoutOutlivesADamagedConfigFile) {
  const OffscreenHome home;
  const std::filesystem::path& root = home.Root();
  std::filesystem::create_directories(root / "config");
  const std::string damaged = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Config><softConfig>\xff\xfe";
  WriteBytes(root / "config" / "config.xml", damaged);
  const std::string layout =
      "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Layout>\r\n<Item Index=\"0\" WndIndex=\"3\" ChannelID=\"7\"/>\r\n"
      "</Layout>";
  WriteBytes(root / "config" / "Layout.xml", layout);
  const program_test::ProgramRun run =
      program_test::Vistrel({"--home", root.string(), "--sign-in", "admin", "--shots", (home.Scratch() / "shots").string()});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadBytes(root / "config" / "config.xml.damaged"), damaged);
  EXPECT_EQ(ReadBytes(root / "config" / "Layout.xml"), layout);
}

// Under umask 000 the stores of the app home are still the operator's
// alone, as the keys are.
TEST(HomeFiles, TheStoresOfTheAppHomeArePrivateWhateverTheUmask) {
  const OffscreenHome home;
  const std::filesystem::path& root = home.Root();
  std::string output;
  const int status = test_support::RunProgram({"sh", "-c", "umask 000 && exec \"$0\" \"$@\"", program_test::kProgram,
                                               "--home", root.string(), "--sign-in", "admin", "--shots",
                                               (home.Scratch() / "shots").string()},
                                              &output);
  ASSERT_EQ(status, 0) << output;
  for (const char* name : {"config.xml", "drives.xml", "Layout.xml", "TaskConfig.xml", "User.xml", "alarmscheme.xml",
                           "storescheme.xml", "machine.key"}) {
    struct stat st {};
    ASSERT_EQ(::stat((root / "config" / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}

}  // namespace
