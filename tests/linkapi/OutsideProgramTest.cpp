// libOstrevo.so and the example node as outside programs see them: the
// library's dynamic symbols are the 21 functions, the header builds as C and
// C++ on its own, the example needs only libOstrevo.so and the C and C++
// runtimes and builds from the header alone, two example nodes register
// with a p2psrv program on loopback, and a node whose server's name does not
// resolve registers at its fallback.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "linkapi/Ostrevo.h"
#include "tests/linkapi/NodeHarness.h"
#include "tests/linkapi/ProgramLines.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/ElfFile.h"
#include "tests/support/TestNamespaces.h"

// Tests the library and the example node from outside by three means: reading their ELF files,
// running the compilers on copies, and matching the lines that child programs print. The C-linkage
// functions declared here let the C++ tests compare what C sees of the header with what C++ sees.
// The tests share only constants, and each one that needs a server starts its own. WaitLine
// consumes a program's output as it reads, so successive waits on one program must follow the
// order in which it prints.
extern "C" int OstrevoHostInfoSizeInC(void);
extern "C" int OstrevoPacketInfoIdOffsetInC(void);
extern "C" NetWANCallback OstrevoCallbackInC(void);

namespace {

using linkapi_test::Has;
using linkapi_test::Program;
using linkapi_test::Starts;
namespace fs = std::filesystem;

const std::string kBin = test_support::kAppRoot;

using Elf = test_support::ElfFile;

TEST(OutsideProgram, TheLibraryExportsExactlyTheTwentyOneFunctions) {
  const Elf library(kBin + "/libOstrevo.so");
  ASSERT_TRUE(library.ok);
  // Comparing whole sets fails both ways: on a missing function and on an extra symbol that leaks
  // out of the library.
  EXPECT_EQ(library.DefinedDynamicSymbols(),
            (std::set<std::string>{"NetOpen", "NetClose", "NetInit", "NetUnInit", "InitWAN", "UnInitWAN", "InitLAN",
                                   "UnInitLAN", "AddLocalHostInfo", "SetMonPortInfoList", "ConRemoteHostInfo",
                                   "NetWrite", "AddLANEP", "RemLANEP", "LANNetWrite", "GetLANEPNodeInfo",
                                   "LANConRemoteHostInfo", "LANReFlash", "NetBindPipe", "NetUnBindPipe",
                                   "GetZYNETPacetketSize"}));
}

TEST(OutsideProgram, TheHeaderHasOneLayoutInCAndCxx) {
  // The literal pins the size itself; the next check alone would still pass if C and C++ changed
  // together.
  EXPECT_EQ(OstrevoHostInfoSizeInC(), 772);
  EXPECT_EQ(static_cast<std::size_t>(OstrevoHostInfoSizeInC()), sizeof(_ZYHOSTInfo));
  EXPECT_EQ(OstrevoPacketInfoIdOffsetInC(), 4);
  EXPECT_EQ(sizeof(_ZYPacketInfo), 12u);
  NetWANCallback fromC = OstrevoCallbackInC();
  EXPECT_NE(fromC, nullptr);
}

TEST(OutsideProgram, TheExampleNeedsOnlyTheLibraryAndTheRuntimes) {
  const Elf node(kBin + "/ostrevo_node");
  ASSERT_TRUE(node.ok);
  // An upper bound, not a required list: a runtime may be absent, and the two sanitizer runtimes
  // are there for instrumented builds. Only libOstrevo.so must be present, which the last check
  // demands.
  const std::set<std::string> allowed = {"libOstrevo.so", "libstdc++.so.6", "libm.so.6", "libgcc_s.so.1",
                                         "libc.so.6", "libasan.so.8", "libubsan.so.1"};
  for (const std::string& needed : node.Needed()) EXPECT_TRUE(allowed.count(needed)) << needed;
  EXPECT_TRUE(node.Needed().count("libOstrevo.so"));
}

// Copies the header and the example into a folder of their own and builds
// them there with nothing else of the tree.
TEST(OutsideProgram, TheExampleBuildsFromTheHeaderAlone) {
  // The process id keeps test runs at the same time apart; the removal that follows clears
  // leftovers of an earlier run that had the same id.
  const fs::path dir = fs::temp_directory_path() / ("ostrevo-outside-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // The subfolder keeps the include path "linkapi/Ostrevo.h" valid with only this folder given to
  // -I.
  fs::create_directories(dir / "linkapi");
  fs::copy_file(std::string(test_support::kSourceDir) + "/linkapi/Ostrevo.h", dir / "linkapi/Ostrevo.h");
  fs::copy_file(std::string(test_support::kSourceDir) + "/sim/ostrevo_node/main.cpp", dir / "main.cpp");
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the compiler reads it.
  std::ofstream(dir / "c_caller.c") << "#include \"linkapi/Ostrevo.h\"\nint main(void) { return NetBindPipe(); }\n";
  const std::vector<std::string> sanitize = {OSTREVO_SANITIZE_FLAGS};
  std::string output;
  // One command compiles and links, so the sanitizer flags added below reach both steps. With
  // -Werror any warning from the header or the example fails the test, and the rpath lets the
  // result find the library at run time without environment settings.
  std::vector<std::string> cxx = {OSTREVO_CXX, "-std=c++17", "-Wall", "-Wextra", "-Werror", "-I", dir.string(),
                                  (dir / "main.cpp").string(), "-o", (dir / "node").string(), "-L", kBin,
                                  "-lOstrevo", "-Wl,-rpath," + kBin};
  cxx.insert(cxx.end(), sanitize.begin(), sanitize.end());
  EXPECT_EQ(test_support::RunProgram(cxx, &output), 0) << output;
  std::vector<std::string> cc = {OSTREVO_CC, "-std=c11", "-Wall", "-Wextra", "-Werror", "-pedantic", "-I", dir.string(),
                                 (dir / "c_caller.c").string(), "-o", (dir / "c_caller").string(), "-L", kBin,
                                 "-lOstrevo", "-Wl,-rpath," + kBin};
  cc.insert(cc.end(), sanitize.begin(), sanitize.end());
  EXPECT_EQ(test_support::RunProgram(cc, &output), 0) << output;
  // The program's exit status is what NetBindPipe returned, so this expects a call from C to
  // return 0.
  EXPECT_EQ(test_support::RunProgram({(dir / "c_caller").string()}, &output), 0) << output;
  fs::remove_all(dir);
}

TEST(OutsideProgram, TwoExampleNodesRegisterWithTheServer) {
  linkapi_test::Server server;
  ASSERT_TRUE(server.Start()) << "p2psrv did not start";
  const std::string address = server.Address();
  // Program can be neither copied nor moved, hence the pointers. Declared after the server, the
  // nodes are destroyed before it.
  std::vector<std::unique_ptr<Program>> nodes;
  for (const char* name : {"alpha", "beta"}) {
    // The arguments after "--" are the node's commands, separated by ";". No shell is involved, so
    // the semicolons need no quoting.
    nodes.push_back(std::make_unique<Program>(std::vector<std::string>{
        kBin + "/ostrevo_node", "--server", address, "--name", name, "--", "wait", "9", "15000", ";", "registered",
        "15000", ";", "close"}));
  }
  for (auto& node : nodes) {
    EXPECT_FALSE(node->WaitLine([](const std::string& l) { return l == "wan 0 9 0"; }, 20000).empty()) << "no (0, 9)";
    // On a timeout this is empty, and the ServerIP check below then fails, so it needs no check of
    // its own.
    const std::string registered =
        node->WaitLine([](const std::string& l) { return Starts(l, "wan 0 3 ") && Has(l, " code=334 "); }, 20000);
    EXPECT_TRUE(Has(registered, "ServerIP=127.0.0.1")) << registered;
    EXPECT_FALSE(node->WaitLine([](const std::string& l) { return l == "closed"; }, 20000).empty());
    EXPECT_EQ(node->Wait(), 0);
  }
  int registrations = 0;
  // Each match starts a new wait of 2000 ms, and the loop ends when one finds nothing. Two
  // registrations give two matches and an empty third wait; a surplus registration would make the
  // count 3.
  while (!server.Lines().WaitLine([](const std::string& l) { return Has(l, " registered ") && Has(l, " 127.0.0.1:"); }, 2000)
              .empty()) {
    ++registrations;
  }
  EXPECT_EQ(registrations, 2);
}

// The node's server is a name that does not resolve; with a fallback on the
// server's host it registers there (p2psrv on a port the ladder never
// tries), without one its ladder fails.
TEST(OutsideProgram, ANodeWhoseServerDoesNotResolveRegistersAtItsFallback) {
  linkapi_test::Server server;
  ASSERT_TRUE(server.Start()) << "p2psrv did not start";
  const std::string fallback = server.Address();
  // The top-level domain .invalid is reserved and never resolves in public DNS, so the test does
  // not depend on some host being down.
  Program node({kBin + "/ostrevo_node", "--server", "p2p.no-such-server.invalid:9000", "--fallback-server", fallback,
                "--name", "fallen", "--", "registered", "20000", ";", "close"});
  // The limit here is larger than the 20000 in the node's own command.
  const std::string registered =
      node.WaitLine([](const std::string& l) { return Starts(l, "wan 0 3 ") && Has(l, " code=334 "); }, 25000);
  EXPECT_FALSE(registered.empty()) << "no registration at the fallback";
  EXPECT_FALSE(node.WaitLine([](const std::string& l) { return l == "closed"; }, 20000).empty());
  EXPECT_EQ(node.Wait(), 0);
  // The server's own output confirms the registration, besides what the node reports.
  EXPECT_FALSE(server.Lines().WaitLine([](const std::string& l) { return Has(l, " registered ") && Has(l, " 127.0.0.1:"); },
                               5000)
                   .empty());

  // The first server is still running, but this node is given no fallback and so has no address
  // for it.
  Program alone({kBin + "/ostrevo_node", "--server", "p2p.no-such-server.invalid:9000", "--", "wait", "6", "60000",
                 ";", "close"});
  EXPECT_FALSE(alone.WaitLine([](const std::string& l) { return l == "wan 0 6 0"; }, 65000).empty());
  // Exit status 0 is expected here too: the failed ladder is the very event that the node's wait
  // command asks for.
  EXPECT_EQ(alone.Wait(), 0);
}

}  // namespace
