// The router's command lines, as an operator types them on p2psrv's standard
// input: "link A B [lan|nat]", "pipe D [R ...] O", "move PIPE D [R ...] O",
// "close PIPE", "nodes". Node ids and pipe ids are decimal. A line that is not
// one of these gives an error text naming what is wrong; parsing never reads
// past the line and accepts at most kMaxPath ids in a path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct P2PRouterCommand {
  enum class Kind { kNone, kLink, kPipe, kMove, kClose, kNodes };
  enum class LinkMode { kAuto, kLan, kNat };
  static constexpr std::size_t kMaxPath = 64;  // the nodes' own cap on a path

  Kind kind = Kind::kNone;  // kNone: an empty line (nothing to answer)
  LinkMode mode = LinkMode::kAuto;
  uint32_t pipe = 0;
  // link: {A, B}; pipe and move: the path from the destination to the origin.
  std::vector<uint32_t> ids;
};

// True with the command in `out`, or false with the reason in `error`.
bool ParseRouterCommand(std::string_view line, P2PRouterCommand& out, std::string& error);
