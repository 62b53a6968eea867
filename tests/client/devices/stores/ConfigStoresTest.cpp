/*
 * Runs the configuration stores against a temporary app root and checks both what they hold in
 * memory and the exact text they leave on disk. A context hands the stores their root folder and
 * language; they load from its "config" folder, take changes and save, and a fresh store then
 * reads the result back. Failing disks are simulated by a hook on file writes, and log lines are
 * captured to see that failures are reported. The timing tests also fix the process clock, because
 * times of day are turned into seconds of the current day. Tests that change process-wide state
 * put it back before they end.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "client/devices/stores/AlarmSchemeStore.h"
#include "client/devices/base/LanguageIds.h"
#include "client/devices/stores/LayoutStore.h"
#include "client/devices/stores/P2PAccountStore.h"
#include "client/devices/stores/StoreContext.h"
#include "client/devices/stores/StoreFile.h"
#include "client/devices/stores/StoreSchemeStore.h"
#include "client/devices/stores/TimingTaskStore.h"
#include "client/devices/xml/XmlDoc.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/Log.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

using platform::sys::testing_support::ReadBytes;
using platform::sys::testing_support::ScopedEnv;
using platform::sys::testing_support::TempDir;
using platform::sys::testing_support::WriteBytes;

// The files declare gb2312 while the helpers below convert with GB18030, which extends it. The
// line break belongs to the constant, so the expected texts continue directly with the root
// element.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n";

// Fixes the root and the language, so that the stores depend neither on the installed app root nor
// on the language setting of the machine.
class TestContext final : public StoreContext {
 public:
  TestContext(std::filesystem::path root, int language) : root_(std::move(root)), language_(language) {}
  int LanguageId() const override { return language_; }
  std::filesystem::path AppRoot() const override { return root_; }

 private:
  std::filesystem::path root_;
  int language_;
};

// A failing disk: the first write takes a few bytes, every later one fails.
platform::sys::FileWriteFunction DiskFullAfterAFewBytes() {
  // The count lives in the returned function, so each call of this helper gives a disk that starts
  // afresh. The first write succeeds but takes at most 10 bytes, so the saving code has to go on
  // after a short write and meets ENOSPC in the middle of the file.
  return [calls = 0](int fd, const void* data, std::size_t size) mutable -> ssize_t {
    if (calls++ == 0) return ::write(fd, data, std::min<std::size_t>(size, 10));
    errno = ENOSPC;
    return -1;
  };
}

// Looks for a part of a line, so the tests pin down the file name or the system's error text but
// not the wording around it.
bool AnyLineHolds(const platform::sys::ScopedLogCapture& log, const std::string& text) {
  for (const std::string& line : log.Lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// An app root with an empty "config" folder, as start-up leaves it, and a
// user configuration folder for the protected passwords.
class ConfigStores : public ::testing::Test {
 protected:
  // `xdg_` and `context_` take their paths from `home_` and `root_`, so they must stay declared
  // after them; members are built in the order of declaration, not of this list. Language 1033
  // gives the English default names.
  ConfigStores() : xdg_("XDG_CONFIG_HOME", (home_.path() / "xdg").string()), context_(root_.path(), 1033) {
    std::filesystem::create_directories(root_.path() / "config");
  }

  std::filesystem::path Config(const char* name) const { return root_.path() / "config" / name; }
  // The file as the program reads it (GB18030 on disk).
  std::string FileText(const char* name) const {
    // Bytes that do not convert give a marker text, so a comparison fails with something readable.
    return platform::sys::Utf8FromGb18030(ReadBytes(Config(name))).value_or("(not GB18030)");
  }
  void WriteFileText(const char* name, const std::string& text) const {
    WriteBytes(Config(name), platform::sys::Gb18030FromUtf8(text).value());
  }

  TempDir root_;
  TempDir home_;
  ScopedEnv xdg_;
  TestContext context_;
};

TEST_F(ConfigStores, FirstUseWritesTheDefaultsAtOnceInTheLanguageOfTheRun) {
  const struct {
    int language;
    const char* alarmName;
    const char* scheduleName;
  } cases[] = {{LANG_ID_CHINESE, "报警策略", "存储策略"}, {1033, "Alarm Scheme", "Store Scheme"}};
  for (const auto& c : cases) {
    // The folder is emptied for each language, since the second round would otherwise read the
    // files of the first and not write defaults.
    std::filesystem::remove_all(root_.path() / "config");
    std::filesystem::create_directories(root_.path() / "config");
    const TestContext context(root_.path(), c.language);

    AlarmSchemeStore alarms(context);
    EXPECT_TRUE(alarms.Load());
    const std::string alarmFile = FileText("alarmscheme.xml");
    // The comparison covers the first item whole and the start of the second, so the order of the
    // attributes and the line breaks are part of what is checked.
    EXPECT_TRUE(alarmFile.starts_with(std::string(kDeclaration) + "<Schemes>\r\n<Item ID=\"1\" Name=\"" +
                                      c.alarmName +
                                      "1\" Sound=\"1\" SoundDuration=\"5\" Record=\"1\" RecTime=\"10\" Preview=\"1\" "
                                      "Capture=\"1\"/>\r\n<Item ID=\"2\""))
        << alarmFile;
    EXPECT_TRUE(alarmFile.ends_with("Capture=\"1\"/>\r\n</Schemes>"));
    for (int id = 1; id <= 10; ++id) {
      AlarmScheme scheme;
      ASSERT_TRUE(alarms.Get(id, scheme));
      // Each default differs only in its ID and in the number behind its name: ID 3 in the English
      // run is "Alarm Scheme3", with the same sound, recording, preview and capture values as the
      // others.
      EXPECT_EQ(scheme, (AlarmScheme{id, c.alarmName + std::to_string(id), 1, 5, 1, 10, 1, 1}));
    }
    // An unknown ID must leave the caller's record alone, which the name set beforehand shows. The
    // IDs run from 1 to 10, so 0 and 11 are the nearest ones outside.
    AlarmScheme untouched;
    untouched.Name = "mine";
    EXPECT_FALSE(alarms.Get(0, untouched));
    EXPECT_FALSE(alarms.Get(11, untouched));
    EXPECT_EQ(untouched.Name, "mine");

    StoreSchemeStore schedules(context);
    EXPECT_TRUE(schedules.Load());
    StoreScheme schedule;
    ASSERT_TRUE(schedules.Get(10, schedule));
    EXPECT_EQ(schedule, (StoreScheme{10, c.scheduleName + std::string("10"), std::string(168, '0')}));
    EXPECT_TRUE(FileText("storescheme.xml")
                    .starts_with(std::string(kDeclaration) + "<Schedules>\r\n<Item ID=\"1\" Name=\"" +
                                 c.scheduleName + "1\" Scheme=\"" + std::string(168, '0') + "\"/>\r\n"));

    TimingTaskConfig record;
    // The first load writes the default file and reports success without reading it back into the
    // record.
    EXPECT_EQ(TimingTaskStore::Load(context, record), 1);
    EXPECT_EQ(FileText("TaskConfig.xml"), std::string(kDeclaration) +
                                              "<TimingTask>\r\n<ircut enable=\"0\" starttime=\"8:00\" "
                                              "stoptime=\"18:00\"/>\r\n</TimingTask>");
    EXPECT_EQ(record, TimingTaskConfig{}) << "the record stays zero until the next start";

    // Layouts and accounts have no defaults: with no file their load fails and must not create
    // one.
    LayoutStore layout(context);
    EXPECT_FALSE(layout.Load());
    P2PAccountStore accounts(context);
    EXPECT_FALSE(accounts.Load());
    EXPECT_FALSE(std::filesystem::exists(Config("Layout.xml")));
    EXPECT_FALSE(std::filesystem::exists(Config("p2paccount.xml")));
  }
}

TEST_F(ConfigStores, ASecondLoadReturnsWhatWasSaved) {
  // The name holds quotes, an ampersand, angle brackets and Chinese characters, so it comes back
  // equal only if both the XML escaping and the GB18030 conversion work in both directions.
  const AlarmScheme gate{3, "门口 \"Gate\" & <yard>", 0, 30, 1, 60, 0, 1};
  const StoreScheme nights{4, "夜间", std::string(84, '0') + std::string(84, '1')};
  {
    AlarmSchemeStore alarms(context_);
    alarms.Load();
    // `Update` writes the file itself. No save follows before the store goes out of scope, yet the
    // second load must find the change.
    EXPECT_TRUE(alarms.Update(3, gate));
    StoreSchemeStore schedules(context_);
    schedules.Load();
    EXPECT_TRUE(schedules.Update(4, nights));

    LayoutStore layout(context_);
    // The layout store collects its items in memory and writes them only with `Save`, unlike the
    // two scheme stores above.
    EXPECT_TRUE(layout.Clear());
    layout.Add({0, 5, 101});
    layout.Add({1, 7, 102});
    layout.Add({1, 9, 103});  // an Index already held keeps its item
    EXPECT_TRUE(layout.Save());
  }
  AlarmSchemeStore alarms(context_);
  alarms.Load();
  AlarmScheme scheme;
  ASSERT_TRUE(alarms.Get(3, scheme));
  EXPECT_EQ(scheme, gate);
  // The neighbour of the changed scheme still has its default name, so an update rewrites the file
  // without touching other items.
  ASSERT_TRUE(alarms.Get(4, scheme));
  EXPECT_EQ(scheme.Name, "Alarm Scheme4");

  StoreSchemeStore schedules(context_);
  schedules.Load();
  StoreScheme schedule;
  ASSERT_TRUE(schedules.Get(4, schedule));
  EXPECT_EQ(schedule, nights);

  LayoutStore layout(context_);
  ASSERT_TRUE(layout.Load());
  // Three adds leave two items: {1, 9, 103} repeats Index 1, so {1, 7, 102} stays.
  ASSERT_EQ(layout.GetCount(), 2);
  LayoutItem item;
  ASSERT_TRUE(layout.Get(0, item));
  EXPECT_EQ(item, (LayoutItem{0, 5, 101}));
  ASSERT_TRUE(layout.Get(1, item));
  EXPECT_EQ(item, (LayoutItem{1, 7, 102}));
  EXPECT_FALSE(layout.Get(2, item));

  // Cleared and saved without adds: an empty Layout element.
  EXPECT_TRUE(layout.Clear());
  EXPECT_TRUE(layout.Save());
  EXPECT_EQ(FileText("Layout.xml"), std::string(kDeclaration) + "<Layout></Layout>");
}

TEST_F(ConfigStores, UpdatesOfAnUnknownIdWriteNothing) {
  AlarmSchemeStore alarms(context_);
  alarms.Load();
  StoreSchemeStore schedules(context_);
  schedules.Load();
  const std::string alarmBytes = ReadBytes(Config("alarmscheme.xml"));
  const std::string scheduleBytes = ReadBytes(Config("storescheme.xml"));
  // With the files gone, any write shows as a file that exists again, even one with unchanged
  // content.
  std::filesystem::remove(Config("alarmscheme.xml"));
  std::filesystem::remove(Config("storescheme.xml"));
  EXPECT_FALSE(alarms.Update(11, AlarmScheme{}));
  EXPECT_FALSE(schedules.Update(0, StoreScheme{}));
  EXPECT_FALSE(std::filesystem::exists(Config("alarmscheme.xml")));
  EXPECT_FALSE(std::filesystem::exists(Config("storescheme.xml")));
}

TEST_F(ConfigStores, ReadsFilesAsTheyStand) {
  // Repeated IDs keep the first, a short Scheme stays short, numbers are read
  // from their leading digits, missing attributes give 0 or empty texts.
  WriteFileText("storescheme.xml", std::string(kDeclaration) +
                                       "<Schedules>\r\n<Item ID=\"2\" Name=\"first\" Scheme=\"0101\"/>\r\n"
                                       "<Item ID=\"2\" Name=\"second\"/>\r\n<Item ID=\" 7x\" Name=\"seven\"/>\r\n"
                                       "<Item Name=\"none\"/>\r\n</Schedules>");
  StoreSchemeStore schedules(context_);
  schedules.Load();
  StoreScheme schedule;
  // ID 2 occurs twice and the first item wins. The text " 7x" reads as 7, past the leading space
  // and up to the letter, and the item without an ID is found under 0.
  ASSERT_TRUE(schedules.Get(2, schedule));
  EXPECT_EQ(schedule, (StoreScheme{2, "first", "0101"}));
  ASSERT_TRUE(schedules.Get(7, schedule));
  EXPECT_EQ(schedule, (StoreScheme{7, "seven", ""}));
  ASSERT_TRUE(schedules.Get(0, schedule));
  EXPECT_EQ(schedule.Name, "none");
  EXPECT_FALSE(schedules.Get(1, schedule)) << "a readable file gets no defaults";
  // Saving writes what the store holds, and the second item with ID 2 was already left out while
  // loading.
  EXPECT_TRUE(schedules.Save());
  EXPECT_EQ(FileText("storescheme.xml").find("second"), std::string::npos) << "the save drops the repeated ID";

  // A file without its root loads nothing and is left alone.
  const std::string noRoot = std::string(kDeclaration) + "<Other><Item ID=\"1\"/></Other>";
  WriteFileText("alarmscheme.xml", noRoot);
  AlarmSchemeStore alarms(context_);
  alarms.Load();
  AlarmScheme scheme;
  // A well-formed file with another root is treated differently from a malformed one: the store
  // stays empty, gets no defaults and does not write.
  EXPECT_FALSE(alarms.Get(1, scheme));
  EXPECT_EQ(FileText("alarmscheme.xml"), noRoot);

  // A malformed file is replaced by the defaults, and that is logged.
  WriteFileText("alarmscheme.xml", std::string(kDeclaration) + "<Schemes><Item ID=\"1\">");
  platform::sys::ScopedLogCapture log;
  AlarmSchemeStore repaired(context_);
  repaired.Load();
  // The broken text held only ID 1, so finding ID 10 shows that the defaults were loaded.
  EXPECT_TRUE(repaired.Get(10, scheme));
  EXPECT_TRUE(AnyLineHolds(log, "alarmscheme.xml"));
}

// The operator's schedules and schemes are in a damaged file: the defaults
// take its place only once it is kept aside.
TEST_F(ConfigStores, ADamagedSchemeFileIsKeptAsideBeforeTheDefaultsReplaceIt) {
  // The text breaks off inside an attribute value. It serves both stores, since neither can parse
  // it, whatever its root element is called.
  const std::string damaged = std::string(kDeclaration) + "<Schedules><Item ID=\"1\" Name=\"Night\" Scheme=\"0";
  for (const char* name : {"storescheme.xml", "alarmscheme.xml"}) {
    SCOPED_TRACE(name);
    WriteBytes(Config(name), damaged);
    const bool schedules = std::string(name) == "storescheme.xml";
    // Each call builds a new store, so the second one reads the damaged file again and not the
    // defaults held from the first.
    auto load = [&] {
      if (schedules) {
        StoreSchemeStore store(context_);
        store.Load();
        StoreScheme record;
        EXPECT_TRUE(store.Get(10, record)) << "the defaults";
      } else {
        AlarmSchemeStore store(context_);
        store.Load();
        AlarmScheme record;
        EXPECT_TRUE(store.Get(10, record)) << "the defaults";
      }
    };
    load();
    const std::string aside = std::string(name) + ".damaged";
    EXPECT_EQ(ReadBytes(Config(aside.c_str())), damaged);
    // The damaged text has no item 10, so finding one shows that the file was really rewritten.
    EXPECT_NE(FileText(name).find("ID=\"10\""), std::string::npos) << "the defaults are written";
    // Damaged again: the next copy takes the next name, the first stays.
    WriteBytes(Config(name), damaged + "x");
    load();
    // The added "x" tells the two copies apart. The first must still hold its own bytes, or a
    // second accident would destroy what was saved from the first.
    EXPECT_EQ(ReadBytes(Config(aside.c_str())), damaged);
    EXPECT_EQ(ReadBytes(Config((aside + ".2").c_str())), damaged + "x");
  }
}

TEST_F(ConfigStores, AFailedSaveNeverLeavesATruncatedFile) {
  // All five files are first written on a working disk, so that there is something for the failing
  // saves to damage.
  AlarmSchemeStore alarms(context_);
  alarms.Load();
  StoreSchemeStore schedules(context_);
  schedules.Load();
  TimingTaskConfig task;
  TimingTaskStore::Load(context_, task);
  LayoutStore layout(context_);
  layout.Add({0, 1, 2});
  ASSERT_TRUE(layout.Save());
  P2PAccountStore accounts(context_);
  accounts.AddOrReplace({"someone", "", false, false, true});
  ASSERT_TRUE(accounts.Save());
  const std::vector<const char*> files = {"alarmscheme.xml", "storescheme.xml", "TaskConfig.xml", "Layout.xml",
                                          "p2paccount.xml"};
  std::vector<std::string> before;
  for (const char* file : files) before.push_back(ReadBytes(Config(file)));

  platform::sys::ScopedLogCapture log;
  AlarmScheme changed{2, "changed", 1, 1, 1, 1, 1, 1};
  // The scheme is read before the failing update, so the check at the end compares with what the
  // file held and not with the attempted change.
  const AlarmScheme oldScheme = [&] {
    AlarmScheme scheme;
    alarms.Get(2, scheme);
    return scheme;
  }();
  StoreScheme oldSchedule;
  ASSERT_TRUE(schedules.Get(2, oldSchedule));
  const TimingTaskConfig oldTask = task;
  {
    // Every save gets a hook of its own. One shared by several saves would have used up its
    // partial write, and the later ones would fail at their first write instead of in the middle.
    platform::sys::ScopedFileWriteHook hook(DiskFullAfterAFewBytes());
    std::string error;
    EXPECT_FALSE(alarms.Update(2, changed, &error)) << "the file was not written";
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  }
  {
    platform::sys::ScopedFileWriteHook hook(DiskFullAfterAFewBytes());
    std::string error;
    EXPECT_FALSE(schedules.Update(2, StoreScheme{2, "changed", std::string(168, '1')}, &error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  }
  {
    platform::sys::ScopedFileWriteHook hook(DiskFullAfterAFewBytes());
    std::string error;
    EXPECT_FALSE(TimingTaskStore::Save(context_, task, 1, "07:00", "19:00", &error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  }
  // The new times must reach the record only after the file is written; otherwise the program
  // would run on a schedule that is gone after the next start.
  EXPECT_EQ(task, oldTask) << "the record keeps what the file holds";
  {
    platform::sys::ScopedFileWriteHook hook(DiskFullAfterAFewBytes());
    // The item is added to memory first, so the save has new content to write; the file must still
    // keep the old layout.
    layout.Add({1, 3, 4});
    EXPECT_FALSE(layout.Save());
  }
  {
    platform::sys::ScopedFileWriteHook hook(DiskFullAfterAFewBytes());
    accounts.AddOrReplace({"other", "", false, false, true});
    EXPECT_FALSE(accounts.Save());
  }
  // The bytes are compared whole, so a file cut to its first ten bytes or a partly replaced one is
  // noticed. Each failure must also be logged with the name of its file.
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(ReadBytes(Config(files[i])), before[i]) << files[i];
    EXPECT_TRUE(AnyLineHolds(log, files[i])) << files[i] << " failure is logged";
  }
  EXPECT_TRUE(AnyLineHolds(log, "No space left on device"));
  // The check looks for names that start with a dot: a save that fails must also remove its
  // temporary file.
  for (const auto& entry : std::filesystem::directory_iterator(root_.path() / "config")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "temporary file left: " << entry.path();
  }

  AlarmScheme held;
  ASSERT_TRUE(alarms.Get(2, held));
  EXPECT_EQ(held, oldScheme) << "memory keeps what the file holds";
  StoreScheme heldSchedule;
  ASSERT_TRUE(schedules.Get(2, heldSchedule));
  EXPECT_EQ(heldSchedule, oldSchedule);
  AlarmSchemeStore reloaded(context_);
  reloaded.Load();
  ASSERT_TRUE(reloaded.Get(2, held));
  EXPECT_EQ(held.Name, "Alarm Scheme2") << "the old file reads back whole, not as defaults over a broken file";
}

// Names are compared with their case, so "a" and "A" are two accounts. The last call replaces "a"
// in its place, so it stays at position 0 and the count at 3. As the new default it also takes the
// default and the automatic login from "b", whose third field, the remembered password, stays set.
TEST_F(ConfigStores, AccountsAreReplacedByNameAndOnlyTheNewOneIsDefault) {
  P2PAccountStore accounts(context_);
  accounts.AddOrReplace({"a", "pa", true, true, true});
  accounts.AddOrReplace({"b", "pb", true, true, true});
  accounts.AddOrReplace({"A", "pA", false, false, false});
  accounts.AddOrReplace({"a", "new", false, true, true});
  ASSERT_EQ(accounts.GetCount(), 3);
  const std::vector<P2PAccount> expected = {
      {"a", "new", false, true, true}, {"b", "pb", true, false, false}, {"A", "pA", false, false, false}};
  for (int i = 0; i < 3; ++i) {
    P2PAccount account;
    ASSERT_TRUE(accounts.Get(i, account));
    EXPECT_EQ(account, expected[static_cast<std::size_t>(i)]);
  }
  // Positions run from 0 to 2 here, so -1 and 3 are the nearest ones outside.
  P2PAccount account;
  EXPECT_FALSE(accounts.Get(-1, account));
  EXPECT_FALSE(accounts.Get(3, account));
}

TEST_F(ConfigStores, RememberedPasswordsAreStoredProtectedAndPlainOnesStillRead) {
  // A file of an older installation: plain passwords.
  WriteFileText("p2paccount.xml", std::string(kDeclaration) +
                                      "<Account>\r\n<Item name=\"old\" password=\"plain secret\" remerber=\"1\" "
                                      "autologin=\"0\" default=\"1\"/>\r\n</Account>");
  {
    P2PAccountStore accounts(context_);
    ASSERT_TRUE(accounts.Load());
    P2PAccount account;
    ASSERT_TRUE(accounts.Get(0, account));
    EXPECT_EQ(account, (P2PAccount{"old", "plain secret", true, false, true}));
    // This account is not remembered, so its password must not reach the file. Being the new
    // default, it also takes that mark from "old", which the second load below shows.
    accounts.AddOrReplace({"forgotten", "not kept", false, false, true});
    ASSERT_TRUE(accounts.Save());
  }
  const std::string text = FileText("p2paccount.xml");
  EXPECT_EQ(text.find("plain secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("not kept"), std::string::npos) << text;
  // The prefix marks a protected password. The older file had none in front of its text, and it
  // was read as it stood.
  EXPECT_NE(text.find("name=\"old\" password=\"vp1:"), std::string::npos) << text;
  // The attribute name is spelled this way in the files, so a corrected spelling would no longer
  // match those already written.
  EXPECT_NE(text.find("name=\"forgotten\" password=\"\" remerber=\"0\" autologin=\"0\" default=\"1\""),
            std::string::npos)
      << text;

  // A new store has to recover the plain password from the protected text alone, since the first
  // store is gone.
  P2PAccountStore accounts(context_);
  ASSERT_TRUE(accounts.Load());
  P2PAccount account;
  ASSERT_TRUE(accounts.Get(0, account));
  EXPECT_EQ(account, (P2PAccount{"old", "plain secret", true, false, false}));
  ASSERT_TRUE(accounts.Get(1, account));
  EXPECT_EQ(account.password, "");
}

// The stored times are times of day, but the record holds seconds since 1970, so the day must be
// fixed for the expected numbers to hold. `clock_` is declared before `installed_`, which is built
// from it.
class TimingTask : public ConfigStores {
 protected:
  // 2024-05-06 12:00 in the tests' zone (UTC+8).
  TimingTask() : clock_(1714968000000), installed_(clock_) {}
  platform::sys::FakeClock clock_;
  platform::sys::ScopedProcessClock installed_;
};

TEST_F(TimingTask, SaveSetsTheRecordAndTheFileAndKeepsTheRest) {
  TimingTaskConfig record;
  // `Save` edits a file that is there and does not create one; after a failure the record must
  // stay zero.
  EXPECT_FALSE(TimingTaskStore::Save(context_, record, 1, "07:30", "19:05")) << "no file yet";
  EXPECT_FALSE(std::filesystem::exists(Config("TaskConfig.xml")));
  EXPECT_EQ(record, TimingTaskConfig{});

  WriteFileText("TaskConfig.xml", std::string(kDeclaration) +
                                      "<!-- kept -->\r\n<TimingTask>\r\n<ircut enable=\"0\" starttime=\"8:00\" "
                                      "stoptime=\"18:00\" extra=\"x\"/>\r\n<other/>\r\n</TimingTask>");
  EXPECT_EQ(TimingTaskStore::Load(context_, record), 1);
  // On the day of the fixed clock 8:00 at UTC+8 is midnight UTC, 1714953600. The stop at 18:00
  // lies ten hours, or 36000 seconds, later at 1714989600.
  EXPECT_EQ(record, (TimingTaskConfig{0, 1714953600, 1714989600}));

  EXPECT_TRUE(TimingTaskStore::Save(context_, record, 1, "07:30", "19:05"));
  // 07:30 is 1800 seconds before 8:00 and gives 1714951800; 19:05 is 39900 seconds after it and
  // gives 1714993500.
  EXPECT_EQ(record, (TimingTaskConfig{1, 1714951800, 1714993500}));
  // Only the three known values change. The comment, the extra attribute and the other element
  // have to survive, so the save cannot rebuild the file from the record.
  EXPECT_EQ(FileText("TaskConfig.xml"), std::string(kDeclaration) +
                                            "<!-- kept -->\r\n<TimingTask>\r\n<ircut enable=\"1\" starttime=\"07:30\" "
                                            "stoptime=\"19:05\" extra=\"x\"/>\r\n<other/>\r\n</TimingTask>");
}

TEST_F(TimingTask, ATextThatIsNoTimeChangesNothingAndTheSaveFails) {
  TimingTaskConfig record;
  TimingTaskStore::Load(context_, record);  // the default file
  const std::string file = ReadBytes(Config("TaskConfig.xml"));
  platform::sys::ScopedLogCapture log;
  // Hours go up to 23 and minutes up to 59, with nothing before or after them. Each text is tried
  // as the start and as the stop; in the second case the start is valid, so this also shows that
  // no half of the change is applied.
  for (const char* text : {"", "7", "7.30", "24:00", "7:60", "07:30x", " 7:30", "-1:00", "abc", "7:300", "123:00"}) {
    EXPECT_FALSE(TimingTaskStore::Save(context_, record, 1, text, "19:00")) << text;
    EXPECT_FALSE(TimingTaskStore::Save(context_, record, 1, "07:00", text)) << text;
  }
  EXPECT_EQ(record, TimingTaskConfig{});
  EXPECT_EQ(ReadBytes(Config("TaskConfig.xml")), file);

  // A file with a time that does not read leaves the record as it was.
  WriteFileText("TaskConfig.xml",
                std::string(kDeclaration) +
                    "<TimingTask><ircut enable=\"1\" starttime=\"8h\" stoptime=\"18:00\"/></TimingTask>");
  // Values other than zero tell an untouched record from a cleared one. The file also says
  // enable="1", but the record keeps its 0: one unreadable time holds back the whole record,
  // although the load still returns 1.
  record = {0, 5, 6};
  EXPECT_EQ(TimingTaskStore::Load(context_, record), 1);
  EXPECT_EQ(record, (TimingTaskConfig{0, 5, 6}));
  EXPECT_TRUE(AnyLineHolds(log, "TaskConfig.xml"));

  // Without the root nothing loads or saves, and the file stays.
  const std::string noRoot = std::string(kDeclaration) + "<Other/>";
  WriteFileText("TaskConfig.xml", noRoot);
  // A missing root gives 0, unlike the unreadable time above, and the save has no element to
  // change.
  EXPECT_EQ(TimingTaskStore::Load(context_, record), 0);
  EXPECT_FALSE(TimingTaskStore::Save(context_, record, 1, "07:00", "19:00"));
  EXPECT_EQ(FileText("TaskConfig.xml"), noRoot);
}

TEST(StoreContext, TheProcessStoresFollowTheInstalledContext) {
  // The app root belongs to the whole process, so it is kept here and put back at the end. The
  // checks between are expectations, not assertions, so a failing one does not skip that step.
  const std::filesystem::path saved = platform::sys::AppRoot();
  platform::sys::SetAppRoot("/tmp/vistrel-app-root");
  EXPECT_EQ(ProcessStoreContext().AppRoot(), "/tmp/vistrel-app-root");
  // The path is written with backslashes and a leading one, and still has to come out below the
  // root with forward slashes.
  EXPECT_EQ(ProcessStoreContext().FilePath("\\config\\Layout.xml"), "/tmp/vistrel-app-root/config/Layout.xml");
  EXPECT_EQ(ProcessStoreContext().LanguageId(), LANG_ID_CHINESE) << "no Language.ini there";
  const TestContext mine("/elsewhere", 1033);
  SetProcessStoreContext(&mine);
  EXPECT_EQ(ProcessStoreContext().AppRoot(), "/elsewhere");
  EXPECT_EQ(ProcessStoreContext().LanguageId(), 1033);
  // `mine` is a local that was installed by its address, so it must be taken out before the test
  // returns.
  SetProcessStoreContext(nullptr);
  platform::sys::SetAppRoot(saved);
}

}  // namespace

namespace {

// The first copy gets the plain suffix and the later ones count from 2. The file is moved, not
// copied, so each round finds its name free to write again.
TEST(KeepDamagedFileAside, RenamesToAFreeNameAndNeverReplacesOne) {
  platform::sys::testing_support::TempDir dir;
  const std::filesystem::path file = dir.path() / "config.xml";
  platform::sys::ScopedLogCapture log;
  const struct {
    std::string bytes;
    const char* aside;
  } cases[] = {{"first", "config.xml.damaged"}, {"second", "config.xml.damaged.2"}, {"third", "config.xml.damaged.3"}};
  for (const auto& c : cases) {
    platform::sys::testing_support::WriteBytes(file, c.bytes);
    EXPECT_EQ(KeepDamagedFileAside(file), dir.path() / c.aside);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  // The copies are read only after all rounds, which shows that no later one replaced an earlier
  // one.
  for (const auto& c : cases) EXPECT_EQ(platform::sys::testing_support::ReadBytes(dir.path() / c.aside), c.bytes);
  EXPECT_TRUE(AnyLineHolds(log, "config.xml.damaged.2"));

  // What cannot be put aside stays where it is (a folder in the file's
  // place: not even root may link it).
  std::filesystem::create_directory(file);
  // An empty result tells the caller that nothing was moved, so it must not write over what still
  // stands there. The name ".damaged.4" would have been next and must not be left behind by the
  // failed attempt.
  EXPECT_EQ(KeepDamagedFileAside(file), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(file));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.xml.damaged.4"));
}

}  // namespace
