// The end of the desktop session as the client meets it on X11: a session
// manager (the test's own, speaking XSMP through libSM) asks the client to
// save for a shutdown, then to die. The client runs on a virtual X server
// (Xvfb); without one the test is skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/client/app/ProgramSupport.h"
#include "tests/platform/sys/TestSupport.h"

// Last: the X11 headers define macros (Bool, Status, True, False).
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

namespace {

using platform::sys::testing_support::ScopedEnv;
using platform::sys::testing_support::TempDir;
using program_test::BackgroundVistrel;
using program_test::kLogSubLogin;
using program_test::kLogSubLogout;
using program_test::VirtualScreen;

// The session manager: ICE on the local transport only, one client at a
// time, no authentication (the peer is a process of this machine that the
// test started). Single-threaded: the test pumps it.
class SessionManager {
 public:
  SessionManager() = default;
  ~SessionManager() {
    if (client_ != nullptr) SmsCleanUp(client_);
    for (IceConn connection : connections_) {
      IceSetShutdownNegotiation(connection, False);
      IceCloseConnection(connection);
    }
    if (listeners_ != nullptr) IceFreeListenObjs(count_, listeners_);
  }
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  bool Start(std::string& error) {
    char text[256] = {};
    if (!SmsInitialize("vistrel-test", "1", NewClient, this, AllowHost, sizeof text, text)) {
      error = std::string("SmsInitialize: ") + text;
      return false;
    }
    if (!IceListenForConnections(&count_, &listeners_, sizeof text, text)) {
      error = std::string("IceListenForConnections: ") + text;
      return false;
    }
    for (int i = 0; i < count_; ++i) {
      IceSetHostBasedAuthProc(listeners_[i], AllowHost);
      char* id = IceGetListenConnectionString(listeners_[i]);
      const std::string name = id != nullptr ? id : "";
      std::free(id);
      if (name.starts_with("local/") || name.starts_with("unix/")) {
        if (!networkIds_.empty()) networkIds_ += ",";
        networkIds_ += name;
      }
    }
    if (networkIds_.empty()) error = "no local ICE transport";
    return !networkIds_.empty();
  }
  // For SESSION_MANAGER: the local transport's addresses only.
  const std::string& NetworkIds() const { return networkIds_; }

  // Accepts and handles what comes within `ms` milliseconds.
  void Pump(int ms) {
    std::vector<pollfd> fds;
    for (int i = 0; i < count_; ++i) fds.push_back({IceGetListenConnectionNumber(listeners_[i]), POLLIN, 0});
    for (IceConn connection : connections_) fds.push_back({IceConnectionNumber(connection), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), ms) <= 0) return;
    std::vector<IceConn> gone;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      if (i < static_cast<std::size_t>(count_)) {
        IceAcceptStatus status;
        if (IceConn connection = IceAcceptConnection(listeners_[i], &status)) connections_.push_back(connection);
        continue;
      }
      IceConn connection = connections_[i - static_cast<std::size_t>(count_)];
      if (IceProcessMessages(connection, nullptr, nullptr) != IceProcessMessagesSuccess) gone.push_back(connection);
    }
    for (IceConn connection : gone) Drop(connection);
  }

  bool Registered() const { return registered_; }
  bool SavedForShutdown() const { return saveDone_; }
  bool Closed() const { return closed_; }
  // What a session manager sends every client when the session ends: save
  // the data (Qt's commitData) and the state, for a shutdown, without
  // asking the user.
  void AskToSaveForShutdown() { SmsSaveYourself(client_, SmSaveBoth, True, SmInteractStyleNone, False); }
  void AskToDie() { SmsDie(client_); }

 private:
  static Bool AllowHost(char*) { return True; }

  static Status NewClient(SmsConn client, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    auto* self = static_cast<SessionManager*>(data);
    self->client_ = client;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    callbacks->register_client = {Register, self};
    callbacks->interact_request = {[](SmsConn c, SmPointer, int) { SmsInteract(c); }, self};
    callbacks->interact_done = {[](SmsConn, SmPointer, Bool) {}, self};
    callbacks->save_yourself_request = {[](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}, self};
    callbacks->save_yourself_phase2_request = {[](SmsConn c, SmPointer) { SmsSaveYourselfPhase2(c); }, self};
    callbacks->save_yourself_done = {[](SmsConn, SmPointer d, Bool) { static_cast<SessionManager*>(d)->saveDone_ = true; },
                                     self};
    callbacks->close_connection = {CloseConnection, self};
    callbacks->set_properties = {[](SmsConn, SmPointer, int count, SmProp** properties) {
                                   for (int i = 0; i < count; ++i) SmFreeProperty(properties[i]);
                                   std::free(properties);
                                 },
                                 self};
    callbacks->delete_properties = {[](SmsConn, SmPointer, int count, char** names) {
                                      for (int i = 0; i < count; ++i) std::free(names[i]);
                                      std::free(names);
                                    },
                                    self};
    callbacks->get_properties = {[](SmsConn c, SmPointer) { SmsReturnProperties(c, 0, nullptr); }, self};
    return 1;
  }
  static Status Register(SmsConn client, SmPointer data, char* previousId) {
    std::free(previousId);
    char* id = SmsGenerateClientID(client);
    const Status replied = SmsRegisterClientReply(client, id);
    std::free(id);
    static_cast<SessionManager*>(data)->registered_ = replied != 0;
    return replied;
  }
  static void CloseConnection(SmsConn client, SmPointer data, int count, char** reasons) {
    auto* self = static_cast<SessionManager*>(data);
    SmFreeReasons(count, reasons);
    IceConn connection = SmsGetIceConnection(client);
    SmsCleanUp(client);
    self->client_ = nullptr;
    self->closed_ = true;
    self->Drop(connection);
  }
  void Drop(IceConn connection) {
    const auto it = std::find(connections_.begin(), connections_.end(), connection);
    if (it == connections_.end()) return;
    connections_.erase(it);
    IceSetShutdownNegotiation(connection, False);
    IceCloseConnection(connection);
  }

  int count_ = 0;
  IceListenObj* listeners_ = nullptr;
  std::string networkIds_;
  std::vector<IceConn> connections_;
  SmsConn client_ = nullptr;
  bool registered_ = false;
  bool saveDone_ = false;
  bool closed_ = false;
};

// The session asks the signed-in client to save for its end: the client
// saves what its exit saves and runs on. Then the session ends: the client
// closes as the exit dialog's OK closes it, without the dialog, logs the
// sign-out and ends with status 0.
TEST(SessionEnd, TheSessionsSaveAndDieCloseTheClientWithoutTheExitDialog) {
  VirtualScreen screen;
  if (screen.Display().empty()) GTEST_SKIP() << "needs a virtual X server (Debian's xvfb)";
  TempDir scratch;
  const std::filesystem::path root = scratch.path() / "app";
  program_test::LayOutAppRoot(root);
  SessionManager manager;
  std::string error;
  ASSERT_TRUE(manager.Start(error)) << error;
  ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  ScopedEnv display("DISPLAY", screen.Display());
  ScopedEnv session("SESSION_MANAGER", manager.NetworkIds());
  ScopedEnv iceAuthority("ICEAUTHORITY", (scratch.path() / "ice-authority").string());
  ScopedEnv xdg("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
  ScopedEnv password("VISTREL_PASSWORD", "admin");
  // On X11 Qt reaches the session bus through libdbus, which keeps a buffer
  // to the end; the leak check stays on for everything else.
  const std::filesystem::path suppressions = scratch.path() / "leaks.supp";
  platform::sys::testing_support::WriteBytes(suppressions, "leak:libdbus-1.so\n");
  ScopedEnv leaks("LSAN_OPTIONS", "suppressions=" + suppressions.string() + ":print_suppressions=0");
  BackgroundVistrel client({"--home", root.string(), "--sign-in", "admin"}, scratch.path() / "client.log");
  ASSERT_GT(client.Pid(), 0);
  const auto pumpUntil = [&](const std::function<bool()>& done) {
    return program_test::WaitFor([&] {
      manager.Pump(100);
      return client.HasEnded() || done();
    });
  };
  ASSERT_TRUE(pumpUntil([&] { return manager.Registered() && program_test::CountLogRows(root, kLogSubLogin) == 1; }))
      << "the client did not register with the session and sign in\n"
      << client.Output();
  ASSERT_FALSE(client.HasEnded()) << client.Output();

  const std::filesystem::path layout = root / "config" / "Layout.xml";
  ASSERT_FALSE(std::filesystem::exists(layout)) << "the layout is written by a save only";
  manager.AskToSaveForShutdown();
  ASSERT_TRUE(pumpUntil([&] { return manager.SavedForShutdown(); })) << client.Output();
  EXPECT_TRUE(std::filesystem::exists(layout)) << "what the exit saves was saved";
  EXPECT_FALSE(client.HasEnded()) << "a save is no end: another program may cancel the shutdown";

  manager.AskToDie();
  // Until the client ends.
  ASSERT_TRUE(pumpUntil([] { return false; })) << "the client did not end: does its exit dialog wait?\n"
                                              << client.Output();
  EXPECT_TRUE(client.End().exited && client.End().status == 0)
      << program_test::Describe(client.End()) << "\n" << client.Output();
  EXPECT_EQ(program_test::CountLogRows(root, kLogSubLogout), 1) << "the sign-out in the log";
}

}  // namespace
