// Server packets and router texts a WAN manager refused because they came on
// a peer's connection, not the system node's: counted by kind. Each kind is
// logged the first time only, so that a peer sending them over and over
// cannot fill the log.
//
// Not locked: the manager counts and reads under its table lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>

struct RefusedCommands {
  enum class Kind : std::size_t {
    Registration,  // 334: a new id
    Refusal,       // 335: the registration refused, every endpoint deleted
    Order,         // a router text for this node, other than a pipe set-up step
    OtherText,     // a router text for another node
    OtherCode,     // a server packet of any other code
  };
  static constexpr std::size_t kKinds = 5;

  // Counts one of `kind`; true when it is the first of its kind.
  bool Add(Kind kind) { return ++counts[static_cast<std::size_t>(kind)] == 1; }
  uint64_t Of(Kind kind) const { return counts[static_cast<std::size_t>(kind)]; }
  uint64_t Total() const { return std::accumulate(counts.begin(), counts.end(), uint64_t{0}); }

  static const char* Name(Kind kind) {
    switch (kind) {
      case Kind::Registration:
        return "a registration (334)";
      case Kind::Refusal:
        return "a registration refusal (335)";
      case Kind::Order:
        return "a router order";
      case Kind::OtherText:
        return "a router text for another node";
      case Kind::OtherCode:
        return "a server packet";
    }
    return "a server packet";
  }

  std::array<uint64_t, kKinds> counts{};
};
