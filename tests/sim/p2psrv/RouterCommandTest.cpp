// The router's command lines: what each parses to, and the error of a bad one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/p2psrv/P2PRouterCommand.h"

namespace {

using Kind = P2PRouterCommand::Kind;
using Mode = P2PRouterCommand::LinkMode;

// Runs each line through the parser with a fresh command and compares every field, so a case also
// pins what a command leaves at its default: a pipe line, for example, must give mode kAuto and
// pipe 0.
TEST(RouterCommand, GoodLinesParseToTheirCommand) {
  struct Case {
    std::string line;
    Kind kind;
    Mode mode;
    // Filled by move and close only; a pipe line leaves it 0, as its number is not part of the
    // line.
    uint32_t pipe;
    // In the order typed, so a path keeps its destination first and its origin last.
    std::vector<uint32_t> ids;
  };
  // A blank line is a success of kind kNone, not an error. Tabs, repeated spaces and a trailing
  // carriage return only separate words, and 4294967295 is the largest id that fits uint32_t.
  const std::vector<Case> cases = {
      {"", Kind::kNone, Mode::kAuto, 0, {}},
      {"  \t\r", Kind::kNone, Mode::kAuto, 0, {}},
      {"nodes", Kind::kNodes, Mode::kAuto, 0, {}},
      {"link 65535 65536", Kind::kLink, Mode::kAuto, 0, {65535, 65536}},
      {" link\t65535  65536 nat\r", Kind::kLink, Mode::kNat, 0, {65535, 65536}},
      {"link 65535 65536 lan", Kind::kLink, Mode::kLan, 0, {65535, 65536}},
      {"pipe 65536 65535", Kind::kPipe, Mode::kAuto, 0, {65536, 65535}},
      {"pipe 65536 2 65535", Kind::kPipe, Mode::kAuto, 0, {65536, 2, 65535}},
      {"pipe 65536 2 65537 65535", Kind::kPipe, Mode::kAuto, 0, {65536, 2, 65537, 65535}},
      {"move 3 65536 65535", Kind::kMove, Mode::kAuto, 3, {65536, 65535}},
      {"close 65535", Kind::kClose, Mode::kAuto, 65535, {}},
      {"link 1 4294967295", Kind::kLink, Mode::kAuto, 0, {1, 4294967295u}},
  };
  for (const Case& c : cases) {
    P2PRouterCommand command;
    std::string error;
    // Fatal, so the fields are compared only after a successful parse.
    ASSERT_TRUE(ParseRouterCommand(c.line, command, error)) << c.line << ": " << error;
    EXPECT_EQ(command.kind, c.kind) << c.line;
    EXPECT_EQ(command.mode, c.mode) << c.line;
    EXPECT_EQ(command.pipe, c.pipe) << c.line;
    EXPECT_EQ(command.ids, c.ids) << c.line;
  }
}

TEST(RouterCommand, BadLinesGiveTheirError) {
  std::string longPath = "pipe";
  // 65 different nonzero ids, one over the limit of 64, so neither the repeated-node nor the
  // bad-id error can apply.
  for (int i = 1; i <= 65; ++i) longPath += " " + std::to_string(i);
  // 4294967296 would wrap to 0 in 32 bits, so it must be refused rather than cut down. 65536 is a
  // good node id but not a good pipe number for move.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"connect 1 2", "unknown command \"connect\" (link, pipe, move, close, nodes)"},
      {"nodes 1", "nodes takes nothing more"},
      {"link 1", "usage: link A B [lan|nat]"},
      {"link 1 2 3 4", "usage: link A B [lan|nat]"},
      {"link 1 2 wan", "the link's mode is lan or nat"},
      {"link 1 1", "a node cannot be linked to itself"},
      {"link 1 x", "\"x\" is not a node id"},
      {"link 0 2", "\"0\" is not a node id"},
      {"link -1 2", "\"-1\" is not a node id"},
      {"link 4294967296 2", "\"4294967296\" is not a node id"},
      {"link 1 2x", "\"2x\" is not a node id"},
      {"pipe 65536", "a path needs the destination and the origin"},
      {"pipe 65536 2 65536", "a node stands twice in the path"},
      {longPath, "a path has at most 64 nodes"},
      {"move 1 65536", "a path needs the destination and the origin"},
      {"move x 1 2", "usage: move PIPE D [R ...] O"},
      {"move 65536 1 2", "usage: move PIPE D [R ...] O"},
      {"close", "usage: close PIPE"},
      {"close 1 2", "usage: close PIPE"},
      {"close 0", "usage: close PIPE"},
  };
  for (const auto& [line, expected] : cases) {
    P2PRouterCommand command;
    std::string error;
    EXPECT_FALSE(ParseRouterCommand(line, command, error)) << line;
    // The whole text is compared, so rewording a parser message means changing its case here.
    EXPECT_EQ(error, expected) << line;
  }
}

}  // namespace
