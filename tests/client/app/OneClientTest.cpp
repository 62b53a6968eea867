// One client per app home: two starts at one instant, and a socket of
// someone else's on the name the clients use to bring the first window
// forward, still leave one client writing the home's database, files and
// record tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/UniqueFd.h"
#include "platform/ui/SingleInstance.h"
#include "tests/client/app/ProgramSupport.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

using platform::sys::UniqueFd;
using program_test::BackgroundVistrel;
using program_test::kLogSubLogin;

enum class Squatter { None, BoundOnly, ListeningSilently };

// A socket of the test on the abstract name of the clients' mark: bound
// only (a connection is refused), or listening without ever answering.
UniqueFd Squat(const std::string& name, Squatter squatter) {
  if (squatter == Squatter::None) return UniqueFd();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) return UniqueFd();
  if (squatter == Squatter::ListeningSilently && ::listen(fd.get(), 8) != 0) return UniqueFd();
  return fd;
}

// Whether the process has the FIFO open as its standard input.
bool WaitsOn(pid_t pid, const std::filesystem::path& fifo) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0", ec) == fifo;
}

TEST(OneClient, TwoStartsAtOneInstantOnOneHomeLeaveOneClient) {
  const struct {
    const char* what;
    Squatter squatter;
  } cases[] = {
      {"nothing else on the mark's name", Squatter::None},
      {"the name bound by someone else", Squatter::BoundOnly},
      {"the name taken by a listener that never answers", Squatter::ListeningSilently},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const program_test::OffscreenHome home;
    const std::filesystem::path& root = home.Root();
    const UniqueFd squatter = Squat(ui::SingleInstance::DefaultName(root), c.squatter);
    ASSERT_EQ(squatter.valid(), c.squatter != Squatter::None);

    // The barrier: each start waits for a line on the FIFO before it runs
    // the program; both lines go in at once when both wait.
    const std::filesystem::path barrier = home.Scratch() / "barrier";
    ASSERT_EQ(::mkfifo(barrier.c_str(), 0600), 0);
    const std::string waitThenRun = "read _ < \"$1\" && shift && exec \"$0\" \"$@\"";
    const std::vector<std::string> args = {barrier.string(), "--home", root.string(), "--sign-in", "admin"};
    std::array<std::unique_ptr<BackgroundVistrel>, 2> starts;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      starts[i] = std::make_unique<BackgroundVistrel>(waitThenRun, args,
                                                      home.Scratch() / ("start" + std::to_string(i) + ".log"));
      ASSERT_GT(starts[i]->Pid(), 0);
    }
    const UniqueFd go(::open(barrier.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(go.valid());
    ASSERT_TRUE(program_test::WaitFor(
        [&] { return WaitsOn(starts[0]->Pid(), barrier) && WaitsOn(starts[1]->Pid(), barrier); }));
    ASSERT_EQ(::write(go.get(), "go\ngo\n", 6), 6);

    // One of them ends, the other signs in; two sign-ins are two clients.
    ASSERT_TRUE(program_test::WaitFor([&] {
      return starts[0]->HasEnded() || starts[1]->HasEnded() || program_test::CountLogRows(root, kLogSubLogin) > 1;
    })) << starts[0]->Output() << starts[1]->Output();
    ASSERT_LE(program_test::CountLogRows(root, kLogSubLogin), 1) << "two clients signed in on one app home";
    const std::size_t ended = starts[0]->HasEnded() ? 0 : 1;
    BackgroundVistrel& loser = *starts[ended];
    BackgroundVistrel& winner = *starts[1 - ended];
    ASSERT_TRUE(program_test::WaitFor(
        [&] { return winner.HasEnded() || program_test::CountLogRows(root, kLogSubLogin) == 1; }))
        << winner.Output();
    EXPECT_FALSE(winner.HasEnded()) << "no client is left\n" << program_test::Describe(winner.End()) << "\n"
                                    << winner.Output();
    EXPECT_EQ(program_test::CountLogRows(root, kLogSubLogin), 1);
    EXPECT_TRUE(loser.End().exited && loser.End().status == 1) << program_test::Describe(loser.End());
    const std::string which = "another copy runs for " + root.string() + " (process " + std::to_string(winner.Pid()) + ")";
    EXPECT_NE(loser.Output().find(which), std::string::npos) << loser.Output();

    ASSERT_TRUE(winner.Signal(SIGTERM));
    ASSERT_TRUE(winner.Wait(std::chrono::seconds(120))) << winner.Output();
    EXPECT_TRUE(winner.End().exited && winner.End().status == 0) << program_test::Describe(winner.End());
  }
}

}  // namespace
