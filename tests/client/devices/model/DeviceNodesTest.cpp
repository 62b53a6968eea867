// The node record, the getter and setter interface, and what a channel
// answers from its camera.
#include "client/devices/model/DeviceNodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "client/devices/model/DeviceRecord.h"
#include "client/devices/model/NodeUid.h"
#include "platform/sys/TextLimit.h"

namespace {

// Checks how camera, area and channel nodes read and change the TDeviceRecord they are built from.
// The first tests cover one record at a time: its defaults, setters that leave neighbouring fields
// alone, texts cut to fit, and copies that share nothing. The channel tests then join two records
// through SetParent: while a camera is attached, the address, ports, credentials, area and parent
// ID are read from it, and without one from the channel's own record. The helper gives its camera
// ID 7, area 3 and spare value 11, numbers the channel tests look for again.
TDeviceRecord CameraRecord(const char* ip, int port, int httpPort) {
  TDeviceRecord record;
  record.ID = 7;
  record.AreaID = 3;
  record.SpareA = 11;
  record.Port = port;
  record.HttpPort = httpPort;
  platform::sys::CopyToField(record.IP, sizeof record.IP, ip);
  platform::sys::CopyToField(record.LoginName, sizeof record.LoginName, "admin");
  platform::sys::CopyToField(record.LoginPsw, sizeof record.LoginPsw, "secret");
  record.Ext[EXT_NODE_UID] = NextNodeUID();
  return record;
}

TEST(DeviceRecord, StartsFromTheDefaults) {
  const TDeviceRecord r;
  EXPECT_EQ(r.Type, NODE_TYPE_CHANNEL);
  EXPECT_EQ(r.ProtocolType, 1);
  EXPECT_EQ(r.HttpPort, 80);
  EXPECT_EQ(r.Port, 554);
  EXPECT_EQ(r.Ext[EXT_PLAY_WND_INDEX], -1);
  EXPECT_EQ(r.Ext[EXT_POPUP_INDEX], -1);
  for (int v : {r.ID, r.ParentID, r.ChannelNo, r.ChannelNum, r.AreaID, r.SpareA, r.StreamType, r.RecScheduleID,
                r.SpareB}) {
    EXPECT_EQ(v, 0);
  }
  // Slots 2 and 5 are not in this list. The two slots checked above start at -1, so neither could
  // pass here. The streamed index names the slot that fails.
  for (int i : {0, 1, 3, 4, 6, 7, 8, 9}) EXPECT_EQ(r.Ext[i], 0) << i;
  EXPECT_STREQ(r.IP, "");
  EXPECT_STREQ(r.Name, "");
  EXPECT_STREQ(r.LoginName, "");
  EXPECT_STREQ(r.LoginPsw, "");
}

TEST(DeviceNode, SettersWriteOnlyTheirOwnField) {
  CIPCamera camera(CameraRecord("10.0.0.2", 8000, 80));
  camera.SetHttpPort(8080);
  EXPECT_EQ(camera.GetHttpPort(), 8080);
  EXPECT_EQ(camera.GetPort(), 8000);
  camera.SetPort(9000);
  // Checked again after SetPort, so that both orders are covered: neither port setter may touch
  // the other's field.
  EXPECT_EQ(camera.GetHttpPort(), 8080);

  EXPECT_EQ(camera.SetPopupIndex(3), 3);
  EXPECT_EQ(camera.GetPopupIndex(), 3);
  EXPECT_EQ(camera.GetPlayWndIndex(), -1);
  camera.SetMapIconID(12);
  EXPECT_EQ(camera.GetMapIconID(), 12);
  EXPECT_EQ(camera.GetExt(EXT_MAP_ICON_ID), 12);
  // An index outside the slots reads as 0, tried just below the first slot and at EXT_COUNT, one
  // past the last.
  EXPECT_EQ(camera.GetExt(-1), 0);
  EXPECT_EQ(camera.GetExt(EXT_COUNT), 0);
  EXPECT_EQ(camera.ReservedOp(1, 2), 1);

  // Handles and ticks are kept whole on 64 bits.
  const intptr_t item = std::numeric_limits<intptr_t>::max() - 5;
  camera.SetTreeItem(item);
  EXPECT_EQ(camera.GetTreeItem(), item);
  // Kept in 32 bits, this tick would lose its high part and come back as 17.
  const std::int64_t tick = (std::int64_t{1} << 40) + 17;
  camera.SetPollTick(tick);
  EXPECT_EQ(camera.GetPollTick(), tick);
}

TEST(DeviceNode, TextsAreCutToTheirFieldOnACharacterBoundary) {
  CDevArea area(TDeviceRecord{});
  std::string name;
  for (int i = 0; i < 50; ++i) name += "区";  // three bytes each: 150 bytes
  area.SetName(name);
  const std::string kept = area.GetName();
  EXPECT_EQ(kept.size(), 126u);  // 42 whole characters fit in 127 bytes
  EXPECT_EQ(kept, name.substr(0, 126));
  // With one-byte characters the cut falls at the field's limit: 31 of the 40 are kept.
  area.SetLoginPsw(std::string(40, 'p'));
  EXPECT_EQ(area.GetLoginPsw(), std::string(31, 'p'));
  area.SetIP("");
  EXPECT_EQ(area.GetIP(), "");
}

TEST(DeviceNode, ConstructorsSetTheTypeAndKeepTheRest) {
  TDeviceRecord record = CameraRecord("10.0.0.2", 8000, 80);
  // The record's own type must not survive: each constructor below puts its node type in place of
  // 99.
  record.Type = 99;
  const CIPCamera camera(record);
  const CDevArea area(record);
  const CChannel channel(record);
  const CChannel empty;
  EXPECT_TRUE(camera.IsCamera());
  EXPECT_FALSE(camera.IsChannel());
  EXPECT_TRUE(area.IsArea());
  EXPECT_FALSE(area.IsCamera());
  EXPECT_TRUE(channel.IsChannel());
  EXPECT_TRUE(empty.IsChannel());
  EXPECT_EQ(camera.GetNodeUID(), static_cast<int>(record.Ext[EXT_NODE_UID]));
  EXPECT_EQ(area.GetIP(), "10.0.0.2");
  EXPECT_EQ(camera.GetParent(), nullptr);
  EXPECT_EQ(empty.GetParent(), nullptr);
}

TEST(DeviceNode, CopyRecordToGivesAnIndependentCopy) {
  CIPCamera camera(CameraRecord("10.0.0.2", 8000, 80));
  camera.SetName("Gate");
  TDeviceRecord copy;
  camera.CopyRecordTo(copy);
  EXPECT_STREQ(copy.Name, "Gate");
  EXPECT_EQ(copy.Type, NODE_TYPE_CAMERA);
  // Writing to the copy must not reach the node, whose name is read back as "Gate".
  platform::sys::CopyToField(copy.Name, sizeof copy.Name, "Yard");
  EXPECT_EQ(camera.GetName(), "Gate");
  EXPECT_EQ(camera.GetRecord()->Port, 8000);
}

TEST(Channel, AnswersAddressPortsAndCredentialsFromItsCamera) {
  CIPCamera camera(CameraRecord("10.0.0.2", 8000, 8080));
  TDeviceRecord own;
  // The channel's own values differ from the camera's, so each answer shows which record it came
  // from: ID 40 against 7, for example, and the default port 554 against 8000.
  own.ID = 40;
  own.ParentID = 999;
  own.ChannelNo = 2;
  platform::sys::CopyToField(own.IP, sizeof own.IP, "192.168.9.9");
  platform::sys::CopyToField(own.Name, sizeof own.Name, "CH02");
  CChannel channel(own);
  ASSERT_EQ(channel.SetParent(&camera), 1);
  EXPECT_EQ(channel.GetParent(), &camera);
  EXPECT_EQ(channel.GetRecord()->ParentID, 7) << "SetParent takes the camera's ID";

  EXPECT_EQ(channel.GetIP(), "10.0.0.2");
  EXPECT_EQ(channel.GetPort(), 8000);
  EXPECT_EQ(channel.GetHttpPort(), 8080);
  EXPECT_EQ(channel.GetLoginName(), "admin");
  EXPECT_EQ(channel.GetLoginPsw(), "secret");
  EXPECT_EQ(channel.GetAreaID(), 3);
  EXPECT_EQ(channel.GetSpareA(), 11);
  EXPECT_EQ(channel.GetParentID(), 7);
  // Its own fields stay its own.
  EXPECT_EQ(channel.GetName(), "CH02");
  EXPECT_EQ(channel.GetChannelNo(), 2);
  EXPECT_EQ(channel.GetID(), 40);

  // An edit of the camera shows in the channel at once.
  camera.SetIP("10.0.0.3");
  camera.SetLoginPsw("changed");
  // The channel was attached before the edit, so this passes only if the getter reads the camera
  // on each call instead of a value taken in SetParent.
  EXPECT_EQ(channel.GetIP(), "10.0.0.3");
  EXPECT_EQ(channel.GetLoginPsw(), "changed");
  // The own address is hidden while a camera is attached, not overwritten.
  EXPECT_STREQ(channel.GetRecord()->IP, "192.168.9.9");
}

TEST(Channel, WithoutACameraAnswersFromItsOwnRecord) {
  TDeviceRecord own;
  own.ParentID = 5;
  own.AreaID = 4;
  own.Port = 6000;
  platform::sys::CopyToField(own.IP, sizeof own.IP, "192.168.9.9");
  CChannel channel(own);
  EXPECT_EQ(channel.GetIP(), "192.168.9.9");
  EXPECT_EQ(channel.GetPort(), 6000);
  EXPECT_EQ(channel.GetHttpPort(), 80);
  EXPECT_EQ(channel.GetAreaID(), 4);
  EXPECT_EQ(channel.GetParentID(), 5);
  EXPECT_EQ(channel.GetLoginName(), "");

  // Only a camera can be a channel's parent; forgetting it keeps ParentID.
  CDevArea area(TDeviceRecord{});
  // A refused parent returns 0 and leaves the channel without one, while null below is accepted
  // with 1.
  EXPECT_EQ(channel.SetParent(&area), 0);
  EXPECT_EQ(channel.GetParent(), nullptr);
  CIPCamera camera(CameraRecord("10.0.0.2", 8000, 80));
  ASSERT_EQ(channel.SetParent(&camera), 1);
  EXPECT_EQ(channel.SetParent(nullptr), 1);
  EXPECT_EQ(channel.GetParent(), nullptr);
  // This is the ID taken over from the camera; the 5 the record began with is gone, whereas the
  // own IP returns.
  EXPECT_EQ(channel.GetParentID(), 7);
  EXPECT_EQ(channel.GetIP(), "192.168.9.9");
}

}  // namespace
