// p2psrv and example nodes, each in a network namespace of the test's own on
// one bridge (tests/support/NatNamespaces.h), where the test may then drop a
// host's datagrams without a word. p2psrv listens for UDP and TCP on one port
// number, where a node's port ladder tries TCP when UDP does not answer.
// Needs root, `ip` and `nft`; skips otherwise.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/linkapi/NodeHarness.h"
#include "tests/support/NatNamespaces.h"

namespace linkapi_test {

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// p2psrv at 198.18.0.1 on the bridge of the public namespace, and nodes on
// the bridge beside it.
class BridgeNodes : public ::testing::Test {
 protected:
  // The public namespace is the test's own: the port is free.
  static constexpr int kServerPort = 7000;

  void SetUp() override {
    const std::string why = test_support::NatUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    std::string error;
    ASSERT_TRUE(m_net.Start(&error)) << error;
    m_server = std::make_unique<Server>(m_net.Exec(test_support::NatNamespaces::kPublic),
                                        test_support::NatNamespaces::kServerAddress);
    ASSERT_TRUE(m_server->Start(kServerPort, kServerPort)) << "p2psrv did not start";
  }

  void TearDown() override {
    if (!HasFailure() || !m_server) return;
    std::printf("--- p2psrv:%s\n", Tail(m_server->Lines(), 30).c_str());
  }

  // A host on the bridge.
  void AddHost(const std::string& name, test_support::NatSite& host) {
    std::string error;
    ASSERT_TRUE(m_net.AddHost(name, &host, &error)) << error;
  }

  // The example node of a host on the bridge, with `more` arguments.
  std::unique_ptr<Program> StartNodeOn(const std::string& name, const std::vector<std::string>& more = {}) {
    return StartNodeAt(m_server->Address(), name, m_net.Exec(name), more);
  }

  // A host on the bridge and its node, registered.
  void AddNode(const std::string& name, Node& node, test_support::NatSite& host,
               const std::vector<std::string>& more = {}) {
    ASSERT_NO_FATAL_FAILURE(AddHost(name, host));
    Register(*m_server, node, StartNodeOn(name, more), name);
  }

  test_support::NatNamespaces m_net;  // first, so that the programs end before the namespaces go
  std::unique_ptr<Server> m_server;
};

}  // namespace linkapi_test
