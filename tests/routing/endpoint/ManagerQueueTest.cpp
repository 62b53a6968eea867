// The WAN manager thread's queue: statuses, commands, level-0 data and
// acknowledgements go ahead of the sequenced pipe data (media) queued before
// them, each kind keeps its order, and a full queue drops only media.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorix/RTSHead.h"
#include "routing/endpoint/ManagerQueue.h"
#include "routing/PacketInfo.h"

namespace {

enum class Kind { Status, Command, Data, Ack };

// One item a transport hands up; its name travels in the item's EPID slot
// (an index into the names) so that the order of the pops can be read.
struct Item {
  std::string name;
  Kind kind = Kind::Data;
  uint8_t msgClass = RTS_MEDIA;
  uint8_t level = RTS_LEVEL_PFRAME;
  uint32_t pipe = 7;
  std::size_t bytes = 100;
};

class QueueDriver {
 public:
  explicit QueueDriver(std::size_t boundBytes) : m_bound(boundBytes) {}

  // Whether the queue took it.
  bool Push(const Item& item) {
    const uint32_t tag = static_cast<uint32_t>(m_names.size());
    m_names.push_back(item.name);
    if (item.kind == Kind::Status) {
      m_queue.PushControl(std::make_unique<ZyNodeMsg>(1, tag, 0x10001, 9));
      return true;
    }
    _RTSHead head;
    const uint8_t msgClass = item.kind == Kind::Command ? static_cast<uint8_t>(RTS_OCMD) : item.msgClass;
    head.SetKind(msgClass, item.level, kRTSProtocolVersion);
    head.SetIndex(item.kind == Kind::Command ? 0 : PipeIndex(1, item.kind == Kind::Data, 1));
    head.SetLength(static_cast<uint16_t>(item.bytes));
    head.SetID(item.pipe);
    const std::vector<char> data(item.bytes, 'x');
    auto make = [&] {
      return std::make_unique<ZyNodeMsg>(0, tag, item.level, head, data.data(), static_cast<uint16_t>(data.size()));
    };
    if (item.kind == Kind::Command) {
      m_queue.PushControl(make());
      return true;
    }
    bool made = false;
    const bool queued = m_queue.PushPipeMessage(head, item.bytes, m_bound, [&] {
      made = true;
      return make();
    });
    EXPECT_EQ(made, queued) << item.name << ": a message the bound dropped was copied, or one it took was not";
    return queued;
  }
  // The name of the next item, or "" when the queue is empty.
  std::string Pop() {
    std::unique_ptr<ZyNodeMsg> item = m_queue.Pop();
    return item ? m_names.at(item->GetEPID()) : std::string();
  }
  std::vector<std::string> PopAll() {
    std::vector<std::string> names;
    for (std::string name = Pop(); !name.empty(); name = Pop()) names.push_back(name);
    return names;
  }
  ManagerQueue& Queue() { return m_queue; }

 private:
  std::size_t m_bound;
  ManagerQueue m_queue;
  std::vector<std::string> m_names;
};

Item Media(const std::string& name, uint8_t level, uint32_t pipe = 7, uint8_t msgClass = RTS_MEDIA) {
  return {name, Kind::Data, msgClass, level, pipe};
}
Item LevelZero(const std::string& name, uint8_t msgClass = RTS_DATA, uint32_t pipe = 7) {
  return {name, Kind::Data, msgClass, RTS_LEVEL_NORMAL, pipe};
}
Item Ack(const std::string& name, uint32_t pipe = 7) { return {name, Kind::Ack, RTS_DATA, RTS_LEVEL_NORMAL, pipe}; }
Item Status(const std::string& name) { return {name, Kind::Status}; }
Item Command(const std::string& name) { return {name, Kind::Command, RTS_OCMD, 0}; }

TEST(ManagerQueueTest, WhatTheOriginsWaitForGoesAheadOfQueuedMediaAndEachKindKeepsItsOrder) {
  // A step pushes an item, or (no item) pops and expects `popped`.
  struct Step {
    Item push;
    std::string popped;
  };
  const auto pop = [](const std::string& name) { return Step{Item{}, name}; };
  const std::vector<Step> steps = {
      {Media("I-frame 1", RTS_LEVEL_IFRAME), ""},
      {Status("status 1"), ""},
      {Media("P-frame 2", RTS_LEVEL_PFRAME), ""},
      {LevelZero("data id 1"), ""},
      {Media("droppable data of pipe 8", RTS_LEVEL_DROPPABLE, 8, RTS_DATA), ""},
      {Command("command 1"), ""},
      {Ack("ack of data id 1"), ""},
      {Media("P-frame 3", RTS_LEVEL_PFRAME), ""},
      {LevelZero("level-0 media of pipe 9", RTS_MEDIA, 9), ""},
      {Status("status 2"), ""},
      {LevelZero("data id 2"), ""},
      pop("status 1"),
      pop("data id 1"),
      pop("command 1"),
      pop("ack of data id 1"),
      // What comes while the older ones wait still goes ahead of the media.
      {Media("P-frame 4", RTS_LEVEL_PFRAME), ""},
      {Ack("ack of data id 2"), ""},
      pop("level-0 media of pipe 9"),
      pop("status 2"),
      pop("data id 2"),
      pop("ack of data id 2"),
      pop("I-frame 1"),
      {Command("command 2"), ""},
      pop("command 2"),
      pop("P-frame 2"),
      pop("droppable data of pipe 8"),
      pop("P-frame 3"),
      pop("P-frame 4"),
      pop(""),
  };
  QueueDriver queue(1u << 20);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (!step.push.name.empty()) {
      EXPECT_TRUE(queue.Push(step.push)) << step.push.name;
    } else {
      EXPECT_EQ(queue.Pop(), step.popped) << "step " << i;
    }
  }
  EXPECT_EQ(queue.Queue().Read().queuedBytes, 0u);
}

TEST(ManagerQueueTest, AFullQueueDropsOnlyMediaAndHandsOutEverythingItTookInOrder) {
  constexpr std::size_t kBound = 1000;
  constexpr std::size_t kFrame = 300;
  QueueDriver queue(kBound);
  std::vector<std::string> dropped;
  const auto push = [&](Item item) {
    item.bytes = kFrame;
    if (!queue.Push(item)) dropped.push_back(item.name);
  };
  push(Media("I-frame 1", RTS_LEVEL_IFRAME));
  push(Media("P-frame 2", RTS_LEVEL_PFRAME));
  push(Media("P-frame 3", RTS_LEVEL_PFRAME));
  // 900 of 1000 bytes held: from here on the queue is full.
  push(Media("P-frame 4", RTS_LEVEL_PFRAME));
  push(LevelZero("data id 1"));
  push(Command("command"));
  push(Media("droppable of pipe 8", RTS_LEVEL_DROPPABLE, 8, RTS_DATA));
  push(Ack("ack of data id 1"));
  push(Status("status"));
  push(LevelZero("data id 2"));
  push(Media("I-frame of pipe 9", RTS_LEVEL_IFRAME, 9));
  EXPECT_EQ(dropped, (std::vector<std::string>{"P-frame 4", "droppable of pipe 8", "I-frame of pipe 9"}));

  const ManagerQueueBound::Statistics full = queue.Queue().Read();
  EXPECT_EQ(full.droppedMedia, 3u);
  EXPECT_EQ(full.queuedOverBound, 3u);  // the two level-0 messages and the acknowledgement
  EXPECT_EQ(full.queuedBytes, 6u * kFrame);
  EXPECT_EQ(queue.PopAll(), (std::vector<std::string>{"data id 1", "command", "ack of data id 1", "status",
                                                      "data id 2", "I-frame 1", "P-frame 2", "P-frame 3"}));
  EXPECT_EQ(queue.Queue().Read().queuedBytes, 0u);

  // Room again: media is taken, and P-frames of the pipe that lost one only
  // from its next key frame on.
  push(Media("P-frame 5", RTS_LEVEL_PFRAME));
  push(Media("I-frame 6", RTS_LEVEL_IFRAME));
  push(Media("P-frame 7", RTS_LEVEL_PFRAME));
  push(Media("P-frame of pipe 9", RTS_LEVEL_PFRAME, 9));
  EXPECT_EQ(dropped.size(), 5u);
  EXPECT_EQ(queue.PopAll(), (std::vector<std::string>{"I-frame 6", "P-frame 7"}));
}

TEST(ManagerQueueTest, ClearingGivesBackWhatTheBoundCounted) {
  QueueDriver queue(1000);
  for (const Item& item : {Media("I-frame", RTS_LEVEL_IFRAME), LevelZero("data id 1"), Status("status")}) {
    ASSERT_TRUE(queue.Push(item)) << item.name;
  }
  EXPECT_EQ(queue.Queue().Read().queuedBytes, 200u);
  queue.Queue().Clear();
  EXPECT_EQ(queue.Queue().Read().queuedBytes, 0u);
  EXPECT_EQ(queue.Pop(), "");
}

}  // namespace
