#pragma once
// A driver process of the registration benchmarks: `count` real nodes
// (P2PRegisteringNode, a WAN UDP transport each) that register at once with
// the p2psrv at 127.0.0.1:`port` when the parent says so. Many nodes in a
// few driver processes keep the benchmark's own process out of the figures.
//
// Lines, on standard input and output:
//   driver: "ready" once every node has started ("error ..." and exit 1 if one does not)
//   parent: "go"
//   driver: "lat MICROSECONDS" for each node registered, then "done FAILED"
//           (one deadline of 60 s for all: a node still connecting then
//           counts as failed)
//   parent: "stop" (or closes the pipe)
//   driver: "lost LOST" (nodes that lost their session before the stop),
//           then the nodes leave (each sends its quit) and the driver ends.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "outside/tamsel/Log.h"
#include "sim/p2psrv/P2PRegisteringNode.h"

namespace bench {

inline int RunRegisteringDriver(uint16_t port, int count) {
  LOG_SetLevel(LOG_ERROR);
  std::vector<std::unique_ptr<P2PRegisteringNode>> nodes;
  for (int i = 0; i < count; ++i) {
    nodes.push_back(std::make_unique<P2PRegisteringNode>());
    if (!nodes.back()->Start()) {
      std::printf("error node %d did not start\n", i);
      std::fflush(stdout);
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  if (!std::getline(std::cin, line) || line != "go") return 1;
  for (auto& node : nodes) node->Register("127.0.0.1", port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int failed = 0;
  for (auto& node : nodes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (node->WaitFor(P2PRegisteringNode::State::kRegistered, static_cast<int>(std::max<int64_t>(0, left.count())))) {
      std::printf("lat %lld\n", static_cast<long long>(node->GetRegistrationTime().count()));
    } else {
      ++failed;
    }
  }
  std::printf("done %d\n", failed);
  std::fflush(stdout);
  std::getline(std::cin, line);  // "stop", or the end of the pipe
  int lost = 0;
  for (auto& node : nodes) lost += node->GetState() == P2PRegisteringNode::State::kLost ? 1 : 0;
  std::printf("lost %d\n", lost);
  std::fflush(stdout);
  nodes.clear();
  return 0;
}

}  // namespace bench
