#pragma once
// A small internet that a test makes for itself in network namespaces: a
// public namespace holding a bridge on 198.18.0.0/24 (a server there listens
// at 198.18.0.1; not a private net, so what crosses it is seen as crossing
// the internet, not a LAN) and sites, each a node's namespace on a private net
// 192.168.N.0/24 behind a NAT namespace of its own whose outside end, at
// 198.18.0.(N+1), joins the bridge. The NATs are nftables masquerade
// (address- and port-dependent: from outside only replies come in, from an
// address and port the node has sent to from that port) and, as a NAT
// router's input policy does, drop new datagrams from outside addressed to
// the NAT itself. Without that drop the first try of a peer to reach the NAT
// is taken by the NAT's own stack; its connection-table entry stays, the
// node's own try to that peer clashes with it and leaves from another port,
// one the peer's NAT never saw. Everything goes when the object does (through
// TestNamespaces). Needs root, `ip` and `nft`: NatUnavailable() says why not.
//
// A bridge rather than one routed link per NAT: a server bound to 0.0.0.0
// then answers every NAT from the one address the NAT's connection tracking
// saw the request go to.
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "tests/support/TestNamespaces.h"

namespace test_support {


// One site: the roles of its two namespaces and their addresses.
struct NatSite {
  std::string node;           // role of the node's namespace
  std::string nat;            // role of the NAT's namespace
  std::string nodeAddress;    // the node, 192.168.N.2
  std::string insideAddress;  // the NAT toward its node, 192.168.N.1
  std::string publicAddress;  // the NAT on the bridge, 198.18.0.(N+1)
  std::string outsideLink;    // the NAT's interface on the bridge
};

// Why NAT namespace tests cannot run here; empty when they can.
inline std::string NatUnavailable() {
  std::string why = NamespacesUnavailable();
  if (why.empty() && RunProgram({"nft", "--version"}) != 0) why = "needs the nft program (nftables)";
  return why;
}

class NatNamespaces {
 public:
  static constexpr const char* kPublic = "pub";
  static constexpr const char* kPublicNet = "198.18.0.";
  static constexpr const char* kServerAddress = "198.18.0.1";

  // Makes the public namespace and its bridge.
  bool Start(std::string* error) {
    return spaces_.Add(kPublic, error) && spaces_.IpIn(kPublic, {"link", "set", "lo", "up"}, error) &&
           spaces_.IpIn(kPublic, {"link", "add", "br0", "type", "bridge"}, error) &&
           spaces_.IpIn(kPublic, {"addr", "add", std::string(kServerAddress) + "/24", "dev", "br0"}, error) &&
           spaces_.IpIn(kPublic, {"link", "set", "br0", "up"}, error);
  }

  // A site `name` (its node's role; the NAT's is "nat-" + name) behind a NAT
  // of its own. Sites are numbered from 1 in the order they are added.
  bool AddSite(const std::string& name, NatSite* site, std::string* error) {
    const int n = ++sites_;
    const std::string net = "192.168." + std::to_string(n) + ".";
    site->node = name;
    site->nat = "nat-" + name;
    site->nodeAddress = net + "2";
    site->insideAddress = net + "1";
    site->publicAddress = kPublicNet + std::to_string(n + 1);
    if (!spaces_.Add(site->nat, error) || !spaces_.Add(site->node, error)) return false;
    const int outside = spaces_.LinksMade();
    site->outsideLink = spaces_.LinkEnd(outside, false);
    if (!spaces_.Link(kPublic, "", site->nat, site->publicAddress + "/24", error) ||
        !spaces_.IpIn(kPublic, {"link", "set", spaces_.LinkEnd(outside, true), "master", "br0"}, error) ||
        !spaces_.Link(site->nat, site->insideAddress + "/24", site->node, site->nodeAddress + "/24", error)) {
      return false;
    }
    for (const std::string& role : {site->nat, site->node}) {
      if (!spaces_.IpIn(role, {"link", "set", "lo", "up"}, error)) return false;
    }
    if (!spaces_.IpIn(site->nat, {"route", "add", "default", "via", kServerAddress}, error) ||
        !spaces_.IpIn(site->node, {"route", "add", "default", "via", site->insideAddress}, error) ||
        !In(site->nat, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}, error)) {
      return false;
    }
    const std::string rules =
        "add table ip nat; "
        "add chain ip nat post { type nat hook postrouting priority srcnat; policy accept; }; "
        "add rule ip nat post oifname \"" +
        site->outsideLink +
        "\" masquerade; "
        "add table ip filter; "
        "add chain ip filter input { type filter hook input priority 0; policy accept; }; "
        "add rule ip filter input iifname \"" +
        site->outsideLink + "\" ct state new drop";
    return Nft(site->nat, rules, error);
  }

  // A host `name` on the bridge itself, without a NAT (`site->nat` stays
  // empty): its node's address, public and its own, is 198.18.0.(N+1), N
  // counting the sites and hosts in the order they are added.
  bool AddHost(const std::string& name, NatSite* site, std::string* error) {
    const int n = ++sites_;
    site->node = name;
    site->nodeAddress = kPublicNet + std::to_string(n + 1);
    site->publicAddress = site->nodeAddress;
    if (!spaces_.Add(name, error)) return false;
    const int link = spaces_.LinksMade();
    site->outsideLink = spaces_.LinkEnd(link, false);
    return spaces_.Link(kPublic, "", name, site->nodeAddress + "/24", error) &&
           spaces_.IpIn(kPublic, {"link", "set", spaces_.LinkEnd(link, true), "master", "br0"}, error) &&
           spaces_.IpIn(name, {"link", "set", "lo", "up"}, error);
  }

  // From now on the bridge drops every IPv4 datagram from or to `address`
  // (an address or a prefix), between hosts and sites and to and from the
  // public namespace's own programs, without a word: no ICMP, no error for
  // the sender. A host powered off, a cable pulled.
  bool Silence(const std::string& address, std::string* error) {
    std::string rules = SilenceChains();
    for (const char* chain : {"inbound", "outbound", "passing"}) {
      rules += std::string("add rule bridge silent ") + chain + " ip saddr " + address + " drop; " +
               "add rule bridge silent " + chain + " ip daddr " + address + " drop; ";
    }
    rules.resize(rules.size() - 2);  // the last "; "
    return Nft(kPublic, rules, error);
  }

  // From now on the bridge drops, without a word, every IPv4 datagram
  // between the two addresses; both keep their other paths.
  bool SilenceBetween(const std::string& one, const std::string& other, std::string* error) {
    return Nft(kPublic,
               SilenceChains() + "add rule bridge silent passing ip saddr " + one + " ip daddr " + other + " drop; " +
                   "add rule bridge silent passing ip saddr " + other + " ip daddr " + one + " drop",
               error);
  }

  // The bridge carries again what Silence and SilenceBetween dropped.
  bool EndSilence(std::string* error) {
    if (!silencing_) return true;
    silencing_ = false;
    return Nft(kPublic, "delete table bridge silent", error);
  }

  // From now on the bridge drops, without a word, every UDP datagram from or
  // to `address`; its TCP passes.
  bool DropUdpOf(const std::string& address, std::string* error) {
    return Nft(kPublic,
               "add table bridge udpdrop; "
               "add chain bridge udpdrop passing { type filter hook forward priority 0; policy accept; }; "
               "add chain bridge udpdrop inbound { type filter hook input priority 0; policy accept; }; "
               "add chain bridge udpdrop outbound { type filter hook output priority 0; policy accept; }; "
               "add rule bridge udpdrop passing ip saddr " +
                   address + " meta l4proto udp drop; add rule bridge udpdrop passing ip daddr " + address +
                   " meta l4proto udp drop; add rule bridge udpdrop inbound ip saddr " + address +
                   " meta l4proto udp drop; add rule bridge udpdrop outbound ip daddr " + address +
                   " meta l4proto udp drop",
               error);
  }

  // What the host `site` sends out on the bridge leaves at `rate` (a tc rate,
  // "12kbit"), the rest waiting in a queue of up to 30 s: a congested uplink,
  // where every segment waits seconds to go and all of it arrives.
  bool SlowUplink(const NatSite& site, const std::string& rate, std::string* error) {
    return In(
        site.node,
        {"tc", "qdisc", "add", "dev", site.outsideLink, "root", "tbf", "rate", rate, "burst", "1600", "latency", "30s"},
        error);
  }

  // Drops every UDP datagram the site's node sends out through its NAT.
  bool BlockUdp(const NatSite& site, std::string* error) {
    return Nft(site.nat,
               "add table inet block; "
               "add chain inet block forward { type filter hook forward priority 0; policy accept; }; "
               "add rule inet block forward iifname != \"" +
                   site.outsideLink + "\" meta l4proto udp drop",
               error);
  }

  // Counts, on the bridge, the UDP datagrams that go from one site's NAT to
  // another's: traffic between two nodes that passes no server.
  bool CountBetween(const NatSite& from, const NatSite& to, std::string* error) {
    std::string rules;
    if (!counting_) {
      rules =
          "add table bridge count; "
          "add chain bridge count forward { type filter hook forward priority 0; policy accept; }; ";
      counting_ = true;
    }
    rules += "add rule bridge count forward ip saddr " + from.publicAddress + " ip daddr " + to.publicAddress +
             " meta l4proto udp counter";
    return Nft(kPublic, rules, error);
  }

  // The datagrams counted so far from `from` to `to` (CountBetween), or -1.
  long Counted(const NatSite& from, const NatSite& to) {
    std::string listing;
    if (RunProgram({"ip", "netns", "exec", spaces_.Name(kPublic), "nft", "list", "chain", "bridge", "count", "forward"},
                   &listing) != 0) {
      return -1;
    }
    const std::string rule = "ip saddr " + from.publicAddress + " ip daddr " + to.publicAddress;
    const std::size_t at = listing.find(rule);
    if (at == std::string::npos) return -1;
    const std::size_t packets = listing.find("packets ", at);
    if (packets == std::string::npos) return -1;
    return std::atol(listing.c_str() + packets + 8);
  }

  // nft in a role's namespace with `commands` (';' between them).
  bool Nft(const std::string& role, const std::string& commands, std::string* error) {
    return In(role, {"nft", commands}, error);
  }

  // The words that run a program in a role's namespace.
  std::vector<std::string> Exec(const std::string& role) const { return {"ip", "netns", "exec", spaces_.Name(role)}; }

  TestNamespaces& Spaces() { return spaces_; }

 private:
  bool In(const std::string& role, std::vector<std::string> args, std::string* error) {
    const std::vector<std::string> prefix = Exec(role);
    args.insert(args.begin(), prefix.begin(), prefix.end());
    std::string output;
    if (RunProgram(args, &output) == 0) return true;
    if (error) {
      *error = "failed:";
      for (const std::string& arg : args) *error += " " + arg;
      *error += ": " + output;
    }
    return false;
  }

  // The bridge's drop chains, made by the first silence.
  std::string SilenceChains() {
    if (silencing_) return {};
    silencing_ = true;
    std::string rules = "add table bridge silent; ";
    for (const auto& [chain, hook] : {std::pair<const char*, const char*>{"inbound", "input"}, {"outbound", "output"},
                                      {"passing", "forward"}}) {
      rules += std::string("add chain bridge silent ") + chain + " { type filter hook " + hook +
               " priority 0; policy accept; }; ";
    }
    return rules;
  }

  TestNamespaces spaces_;
  int sites_ = 0;
  bool counting_ = false;
  bool silencing_ = false;
};

}  // namespace test_support
