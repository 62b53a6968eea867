/*
 * Turns one typed line into a P2PRouterCommand, or into a text saying what is wrong with it. The
 * line is cut into words, the first word picks the branch, and the ids behind it all pass the same
 * number check. Only the form is judged: whether a node or a pipe exists is not asked here. After
 * a failure `out` may be partly filled.
 */
#include "sim/p2psrv/P2PRouterCommand.h"

#include <charconv>
#include <set>

namespace {

// The words are views into `line`, not copies, so they are good only while the caller's text
// lives.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r' || line[at] == '\n')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' && line[end] != '\n') ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

bool Id(std::string_view word, uint32_t& out) {
  // Ten digits hold the largest id, 4294967295. Reading into 64 bits lets 9999999999 be parsed and
  // then refused by its range instead of overflowing; 0 and a word with a tail such as 12x are
  // refused too.
  if (word.empty() || word.size() > 10) return false;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size() || value == 0 || value > 0xFFFFFFFFu) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

bool Ids(const std::vector<std::string_view>& words, std::size_t from, std::vector<uint32_t>& out,
         std::string& error) {
  for (std::size_t i = from; i < words.size(); ++i) {
    uint32_t id = 0;
    if (!Id(words[i], id)) {
      error = "\"" + std::string(words[i].substr(0, 32)) + "\" is not a node id";
      return false;
    }
    out.push_back(id);
  }
  return true;
}

bool Path(const std::vector<std::string_view>& words, std::size_t from, P2PRouterCommand& out, std::string& error) {
  if (words.size() < from + 2) {
    error = "a path needs the destination and the origin";
    return false;
  }
  // The check above keeps this subtraction from wrapping below zero.
  if (words.size() - from > P2PRouterCommand::kMaxPath) {
    error = "a path has at most " + std::to_string(P2PRouterCommand::kMaxPath) + " nodes";
    return false;
  }
  if (!Ids(words, from, out.ids, error)) return false;
  // The set drops repeats: 5 7 5 leaves two members against three ids.
  if (std::set<uint32_t>(out.ids.begin(), out.ids.end()).size() != out.ids.size()) {
    error = "a node stands twice in the path";
    return false;
  }
  return true;
}

}  // namespace

bool ParseRouterCommand(std::string_view line, P2PRouterCommand& out, std::string& error) {
  // Ids appends, so a reused `out` must lose the ids of the line before.
  out = P2PRouterCommand{};
  const std::vector<std::string_view> words = Words(line);
  if (words.empty()) return true;
  const std::string_view verb = words[0];
  if (verb == "nodes") {
    if (words.size() != 1) {
      error = "nodes takes nothing more";
      return false;
    }
    out.kind = P2PRouterCommand::Kind::kNodes;
    return true;
  }
  if (verb == "link") {
    out.kind = P2PRouterCommand::Kind::kLink;
    if (words.size() != 3 && words.size() != 4) {
      error = "usage: link A B [lan|nat]";
      return false;
    }
    if (words.size() == 4) {
      if (words[3] == "lan") {
        out.mode = P2PRouterCommand::LinkMode::kLan;
      } else if (words[3] == "nat") {
        out.mode = P2PRouterCommand::LinkMode::kNat;
      } else {
        error = "the link's mode is lan or nat";
        return false;
      }
    }
    // The mode word is left out, since Ids would refuse it as a number: link 5 7 nat gives {5, 7}.
    std::vector<std::string_view> pair(words.begin(), words.begin() + 3);
    if (!Ids(pair, 1, out.ids, error)) return false;
    if (out.ids[0] == out.ids[1]) {
      error = "a node cannot be linked to itself";
      return false;
    }
    return true;
  }
  if (verb == "pipe") {
    out.kind = P2PRouterCommand::Kind::kPipe;
    return Path(words, 1, out, error);
  }
  if (verb == "move" || verb == "close") {
    out.kind = verb == "move" ? P2PRouterCommand::Kind::kMove : P2PRouterCommand::Kind::kClose;
    // Id lets 32 bits through, so a pipe id is held to 16 here: 70000 gets the usage text.
    if (words.size() < 2 || !Id(words[1], out.pipe) || out.pipe > 0xFFFF) {
      error = std::string("usage: ") + (verb == "move" ? "move PIPE D [R ...] O" : "close PIPE");
      return false;
    }
    if (verb == "close") {
      if (words.size() != 2) {
        error = "usage: close PIPE";
        return false;
      }
      return true;
    }
    return Path(words, 2, out, error);
  }
  error = "unknown command \"" + std::string(verb.substr(0, 32)) + "\" (link, pipe, move, close, nodes)";
  return false;
}
