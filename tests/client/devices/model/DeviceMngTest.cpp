// The device registry: its maps and lookups, the single-row reloads from the
// database, and its destruction while cameras stream.
#include "client/devices/model/DeviceMng.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/model/DevicePassword.h"
#include "client/devices/model/DeviceRecordRows.h"
#include "client/devices/model/NodeUid.h"
#include "platform/sys/TextLimit.h"
#include "tests/client/devices/model/AppDatabaseFixture.h"
#include "tests/client/devices/model/DeviceTestSupport.h"

namespace devices_testing {
namespace {

// Builds a minimal record whose parent is also its area. Each call draws a new uid and later uids
// are larger, so the order of the calls decides the order of the nodes in the registry's lists.
TDeviceRecord NodeRecord(int id, int parentId, const char* name) {
  TDeviceRecord record;
  record.ID = id;
  record.ParentID = parentId;
  record.AreaID = parentId;
  platform::sys::CopyToField(record.Name, sizeof record.Name, name);
  record.Ext[EXT_NODE_UID] = NextNodeUID();
  return record;
}

// A channel that counts its deletions.
class TrackedChannel : public CChannel {
 public:
  // Holds the counter by reference, so that a test can still read it after the registry has
  // deleted the node.
  TrackedChannel(const TDeviceRecord& record, int& deletions) : CChannel(record), deletions_(deletions) {}
  ~TrackedChannel() override { ++deletions_; }

 private:
  int& deletions_;
};

// A small tree: the root area 1 with area 2 below it; camera 10 (10.0.0.2)
// in area 2 with channels 100 and 101; camera 11 (10.0.0.3) in area 1 with
// channel 110. The registry owns the nodes; the pointers are for the tests.
struct SmallTree {
  // Owns every node added below. The plain pointers after it stay usable only until their node is
  // removed, so a test that needs a uid later reads it before the removal.
  CDeviceMng mng;
  int deletions = 0;
  CIDevice* root = nullptr;
  CIDevice* area = nullptr;
  CIDevice* camera10 = nullptr;
  CIDevice* camera11 = nullptr;
  CIDevice* ch100 = nullptr;
  CIDevice* ch101 = nullptr;
  CIDevice* ch110 = nullptr;

  // Parents come before children because a channel needs its camera for SetParent. The order also
  // fixes the uids: camera 10, channels 100 and 101, camera 11, channel 110.
  SmallTree() {
    root = AddArea(NodeRecord(1, 0, "Root"));
    area = AddArea(NodeRecord(2, 1, "Hall"));
    camera10 = AddCamera(NodeRecord(10, 2, "Gate"), "10.0.0.2");
    ch100 = AddChannel(*camera10, NodeRecord(100, 0, "CH01"));
    ch101 = AddChannel(*camera10, NodeRecord(101, 0, "CH02"));
    camera11 = AddCamera(NodeRecord(11, 1, "Yard"), "10.0.0.3");
    ch110 = AddChannel(*camera11, NodeRecord(110, 0, "CH01"));
  }
  CIDevice* AddArea(const TDeviceRecord& record) {
    auto node = std::make_unique<CDevArea>(record);
    // The plain pointer is taken before the move, which leaves the unique_ptr empty. The two
    // helpers below do the same.
    CIDevice* raw = node.get();
    EXPECT_EQ(mng.AddArea(std::move(node)), 1);
    return raw;
  }
  CIDevice* AddCamera(const TDeviceRecord& record, const char* ip) {
    auto node = std::make_unique<CIPCamera>(record);
    node->SetIP(ip);
    CIDevice* raw = node.get();
    EXPECT_EQ(mng.AddDevice(std::move(node)), 1);
    return raw;
  }
  CIDevice* AddChannel(CIDevice& camera, const TDeviceRecord& record) {
    auto node = std::make_unique<TrackedChannel>(record, deletions);
    // The channel gets its parent, not an address of its own; the registry tests below rely on it
    // reporting whatever address the camera has at that moment.
    node->SetParent(&camera);
    CIDevice* raw = node.get();
    EXPECT_EQ(mng.AddDevice(std::move(node)), 1);
    return raw;
  }
};

// Turns a node list into database ids so that the content and order of a list can be compared in
// one line.
std::vector<int> Ids(const CDeviceMng::NodeList& list) {
  std::vector<int> ids;
  for (const CIDevice* node : list) ids.push_back(node->GetID());
  return ids;
}

TEST(DeviceMng, FindsNodesByUidIdMapIconAndAddress) {
  SmallTree tree;
  CDeviceMng& mng = tree.mng;
  EXPECT_EQ(mng.FindDevice(tree.ch101->GetNodeUID()), tree.ch101);
  EXPECT_EQ(mng.FindDevice(tree.camera11->GetNodeUID()), tree.camera11);
  // Looking up an area by its uid finds nothing, so code that has only a uid from an event cannot
  // reach an area through FindDevice.
  EXPECT_EQ(mng.FindDevice(tree.area->GetNodeUID()), nullptr) << "areas live in their own map";
  EXPECT_EQ(mng.FindDevice(99999), nullptr);

  EXPECT_EQ(mng.FindChannelByID(110), tree.ch110);
  // Cameras and channels share one map but take their ids from different tables, so a search by
  // channel id has to skip cameras; the same number may occur in both.
  EXPECT_EQ(mng.FindChannelByID(10), nullptr) << "10 is a camera's id";

  tree.ch101->SetMapIconID(5);
  EXPECT_EQ(mng.FindChannelByMapIcon(5), tree.ch101);
  EXPECT_EQ(mng.FindChannelByMapIcon(6), nullptr);
  // Channels without an icon hold 0. If 0 were searched for like any other value, the first
  // channel without an icon would be returned.
  EXPECT_EQ(mng.FindChannelByMapIcon(0), nullptr) << "0 is no icon";

  EXPECT_EQ(mng.IsIPExist("10.0.0.3"), 1);
  // The address is compared exactly, so a trailing blank makes it a different one; input has to be
  // trimmed before the call.
  EXPECT_EQ(mng.IsIPExist("10.0.0.3 "), 0);
  EXPECT_EQ(mng.IsIPExist("10.0.0.4"), 0);
  // A channel reports its camera's address.
  tree.camera11->SetIP("10.0.0.9");
  // The old address is gone at once, although channel 110 is still registered under this camera. A
  // channel that kept a copy would go on reporting it.
  EXPECT_EQ(mng.IsIPExist("10.0.0.3"), 0);
  EXPECT_EQ(mng.IsIPExist("10.0.0.9"), 1);

  EXPECT_EQ(mng.HasChildArea(1), 1);
  EXPECT_EQ(mng.HasChildArea(2), 0);

  EXPECT_EQ(mng.RenameNode(nullptr, "x"), 0);
  EXPECT_EQ(mng.RenameNode(tree.ch100, "Door"), 1);
  EXPECT_EQ(tree.ch100->GetName(), "Door");

  // By address only: a channel is one, a camera or an area is not, and the
  // address of a removed channel is no longer one (and is not read).
  EXPECT_TRUE(mng.IsRegisteredChannel(tree.ch110));
  EXPECT_FALSE(mng.IsRegisteredChannel(tree.camera11));
  EXPECT_FALSE(mng.IsRegisteredChannel(tree.area));
  EXPECT_FALSE(mng.IsRegisteredChannel(nullptr));
  // Kept as a void pointer because the node behind it is deleted on the next line. From then on
  // only the address itself may be compared.
  const void* gone = tree.ch101;
  mng.RemoveDevice(tree.ch101);
  EXPECT_FALSE(mng.IsRegisteredChannel(gone));
}

TEST(DeviceMng, AddRefusesWhatItCannotKeyAndKeepsTheFirstOfAUid) {
  SmallTree tree;
  CDeviceMng& mng = tree.mng;
  EXPECT_EQ(mng.AddDevice(nullptr), 0);
  EXPECT_EQ(mng.AddArea(nullptr), 0);
  // Each map takes only its own kind of node: an area is refused as a device here, and a camera as
  // an area below.
  EXPECT_EQ(mng.AddDevice(std::make_unique<CDevArea>(NodeRecord(3, 1, "Area"))), 0);
  EXPECT_EQ(mng.AddArea(std::make_unique<CIPCamera>(NodeRecord(12, 1, "Cam"))), 0);

  TDeviceRecord same = NodeRecord(999, 0, "Twin");
  // Gives the newcomer the uid of channel 100, which is already registered. The lookups at the end
  // show that the first node stays and that the second cannot be found under its id 999.
  same.Ext[EXT_NODE_UID] = tree.ch100->GetNodeUID();
  const int before = tree.deletions;
  EXPECT_EQ(mng.AddDevice(std::make_unique<TrackedChannel>(same, tree.deletions)), 0);
  // Ownership passes with the call even when the node is refused: it is deleted, so a caller must
  // not use a pointer it kept after a result of 0.
  EXPECT_EQ(tree.deletions, before + 1) << "the refused node is not kept";
  EXPECT_EQ(mng.FindDevice(tree.ch100->GetNodeUID()), tree.ch100);
  EXPECT_EQ(mng.FindChannelByID(999), nullptr);
}

TEST(DeviceMng, ListsAreInUidOrder) {
  SmallTree tree;
  CDeviceMng& mng = tree.mng;
  // Starts with a node already in the list so that the check below can show it being removed even
  // when nothing is found.
  CDeviceMng::NodeList list = {tree.root};
  EXPECT_EQ(mng.GetScheduledChannels(list), 0);
  EXPECT_TRUE(list.empty()) << "the list is emptied first";

  // The schedules are set on 110 first and then on 100, yet the list gives 100 first: the order
  // comes from the uids and not from the order of the changes.
  tree.ch110->SetRecScheduleID(3);
  tree.ch100->SetRecScheduleID(1);
  // The result is 1 for two channels, so it says whether something was found and is not a count.
  // The list's size gives the number.
  EXPECT_EQ(mng.GetScheduledChannels(list), 1);
  EXPECT_EQ(Ids(list), (std::vector<int>{100, 110}));

  EXPECT_EQ(mng.GetDevicesByType(NODE_TYPE_CAMERA, list), 1);
  EXPECT_EQ(Ids(list), (std::vector<int>{10, 11}));
  // The root and the hall exist, but this search goes through the device map only, where there are
  // no areas.
  EXPECT_EQ(mng.GetDevicesByType(NODE_TYPE_AREA, list), 0);

  // Record states are kept without a connection.
  tree.ch101->SetRecordState(6);
  EXPECT_EQ(mng.GetRecordingDevices(list), 1);
  EXPECT_EQ(Ids(list), (std::vector<int>{101}));
  EXPECT_EQ(mng.GetOpenDevices(list), 0);

  // Channels of an area are those of its cameras, appended.
  list.clear();
  EXPECT_EQ(mng.GetAreaChannels(2, list), 2);
  // Unlike the searches above, this one neither clears the list nor returns a flag: the result is
  // the size of the list after appending. The second call adds the same two channels again, 2 + 2
  // = 4.
  EXPECT_EQ(mng.GetAreaChannels(2, list), 4);
  EXPECT_EQ(Ids(list), (std::vector<int>{100, 101, 100, 101}));
  list.clear();
  // Only channel 110 is found. Channels 100 and 101 hang below area 2, and child areas are not
  // searched, although area 2 lies inside area 1.
  EXPECT_EQ(mng.GetAreaChannels(1, list), 1);
  // Area 7 does not exist and adds nothing; the 1 is the entry already in the list. A caller that
  // wants to know whether something was found must compare the size before and after.
  EXPECT_EQ(mng.GetAreaChannels(7, list), 1);
}

TEST(DeviceMng, RemoveDeletesOnlyARegisteredUidAndCamerasLeaveNoDanglingChannel) {
  SmallTree tree;
  CDeviceMng& mng = tree.mng;
  int strayDeletions = 0;
  {
    // The stray node lives on the stack and was never added, so the registry must not delete it. A
    // second deletion would follow at the end of this block.
    TrackedChannel stray(NodeRecord(555, 0, "Stray"), strayDeletions);
    mng.RemoveDevice(&stray);
    EXPECT_EQ(strayDeletions, 0);
  }
  mng.RemoveDevice(nullptr);
  EXPECT_EQ(tree.deletions, 0);

  // Read before the removal, because the node no longer exists afterwards.
  const int uid = tree.ch101->GetNodeUID();
  mng.RemoveDevice(tree.ch101);
  EXPECT_EQ(tree.deletions, 1);
  EXPECT_EQ(mng.FindDevice(uid), nullptr);

  // Areas are removed from their own map.
  mng.RemoveDevice(tree.area);
  EXPECT_EQ(mng.HasChildArea(1), 0);

  // The channel of a removed camera forgets it and answers from its record.
  mng.RemoveDevice(tree.camera10);
  // Removing a camera does not remove its channels. Channel 100 stays registered, but its parent
  // pointer is cleared so that it does not lead to the deleted camera; without a parent it reports
  // the empty address of its own record.
  EXPECT_EQ(tree.ch100->GetParent(), nullptr);
  EXPECT_EQ(tree.ch100->GetIP(), "");
  EXPECT_EQ(mng.IsIPExist("10.0.0.2"), 0);
  // The channel of the other camera must keep its parent: only children of the removed node are
  // detached.
  EXPECT_EQ(tree.ch110->GetParent(), tree.camera11);
}

// ---- records from rows, and single-row reloads ----

class DeviceRowsTest : public AppDatabaseTest {
 protected:
  int InsertArea(const char* name, int parent) {
    return DbInsertAndGetKey("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES (?, ?)", {name, parent});
  }
  // Stores the password in its protected form, as the loading code expects to unprotect it, and
  // the port as text. The default nType of 4 makes the row a camera; other values produce a row
  // that CameraRecordFromRow refuses.
  int InsertCamera(int areaId, const std::string& ip, int port, const std::string& password, int nType = 4) {
    const std::optional<std::string> stored = ProtectLoginPsw(password);
    EXPECT_TRUE(stored.has_value());
    return DbInsertAndGetKey(
        "INSERT INTO DevMng (AreaID, ServerName, DevIP, DevPort, HttpPort, nType, ChannelNum, DevModel, LoginName, "
        "LoginPsw) VALUES (?, ?, ?, ?, ?, ?, ?, '0', ?, ?)",
        {areaId, "IPC" + ip, ip, std::to_string(port), "80", nType, 2, "qelwo", stored.value_or("")});
  }
  int InsertChannel(int devId, int chNo, int streamType) {
    return DbInsertAndGetKey(
        "INSERT INTO ChannelMng (DevID, ChNo, ChName, ChType, ProtocolType, StreamType) VALUES (?, ?, ?, 0, 1, ?)",
        {devId, chNo, "CH0" + std::to_string(chNo), streamType});
  }
  DbRecordset Row(const char* table, const char* key, int value) {
    // Table and column names cannot be bound in SQL, so they are joined into the text and have to
    // be fixed names from the test; the value is bound.
    return DbOpenRecordset(std::string("SELECT * FROM ") + table + " WHERE " + key + " = ?", {value});
  }

  // Loads the camera row and its channels as the device tree does.
  CIDevice* LoadCamera(CDeviceMng& mng, int devId, int areaId, std::vector<CIDevice*>& channels) {
    // The camera must be registered and its node known before the channels are read, because each
    // channel's record is built from the row together with the camera it belongs to.
    const std::optional<TDeviceRecord> record = CameraRecordFromRow(Row("DevMng", "DevID", devId), areaId);
    EXPECT_TRUE(record.has_value());
    if (!record) return nullptr;
    auto camera = std::make_unique<CIPCamera>(*record);
    CIDevice* cameraNode = camera.get();
    EXPECT_EQ(mng.AddDevice(std::move(camera)), 1);
    // Sorted by ChannelID, so channels[0] is the one the test inserted first.
    for (DbRecordset rows = DbOpenRecordset("SELECT * FROM ChannelMng WHERE DevID = ? ORDER BY ChannelID", {devId});
         !rows.IsEOF(); rows.MoveNext()) {
      auto channel = std::make_unique<CChannel>(ChannelRecordFromRow(rows, *cameraNode));
      channel->SetParent(cameraNode);
      // Stored before the move below, after which the registry owns the channel and this vector
      // only refers to it.
      channels.push_back(channel.get());
      EXPECT_EQ(mng.AddDevice(std::move(channel)), 1);
    }
    return cameraNode;
  }
};

TEST_F(DeviceRowsTest, RecordsFromRowsFillWhatEachColumnMeans) {
  const int root = InsertArea("Root", 0);
  const int area = InsertArea("Hall", root);
  const int devId = InsertCamera(area, "10.0.0.2", 8000, "s3cret");
  const int nvr = InsertCamera(area, "10.0.0.5", 8000, "x", 5);
  const int channelId = InsertChannel(devId, 2, 1);
  // There is no WHERE clause, which is fine here because the table holds just one channel. The
  // values 4, 2 and 3 differ so that mixed-up columns would show.
  ASSERT_TRUE(DbExecute("UPDATE ChannelMng SET RecScheduleID = 4, TriggerID_md = 2, TriggerID_input = 3"));

  const TDeviceRecord areaRecord = AreaRecordFromRow(Row("AreaMng", "AreaID", area));
  EXPECT_EQ(areaRecord.Type, NODE_TYPE_AREA);
  EXPECT_EQ(areaRecord.ID, area);
  EXPECT_EQ(areaRecord.ParentID, root);
  EXPECT_STREQ(areaRecord.Name, "Hall");

  EXPECT_FALSE(CameraRecordFromRow(Row("DevMng", "DevID", nvr), area).has_value()) << "only nType 4 is a camera";
  const std::optional<TDeviceRecord> camera = CameraRecordFromRow(Row("DevMng", "DevID", devId), area);
  ASSERT_TRUE(camera.has_value());
  EXPECT_EQ(camera->Type, NODE_TYPE_CAMERA);
  EXPECT_EQ(camera->ID, devId);
  EXPECT_EQ(camera->ParentID, area);
  EXPECT_EQ(camera->AreaID, area);
  EXPECT_EQ(camera->ChannelNum, 2);
  EXPECT_STREQ(camera->IP, "10.0.0.2");
  EXPECT_STREQ(camera->Name, "IPC10.0.0.2");
  EXPECT_EQ(camera->Port, 8000);
  EXPECT_EQ(camera->HttpPort, 80);
  EXPECT_STREQ(camera->LoginName, "qelwo");
  // The row holds the protected form written by InsertCamera, so getting the plain text here
  // checks the round trip through both directions.
  EXPECT_STREQ(camera->LoginPsw, "s3cret") << "unprotected";
  EXPECT_GT(camera->Ext[EXT_NODE_UID], areaRecord.Ext[EXT_NODE_UID]) << "a new uid each";

  // The channel's row names only its device. The area comes from the camera node, which is why the
  // node is built first and why the AreaID check below expects the camera's area.
  const CIPCamera cameraNode(*camera);
  const TDeviceRecord channel = ChannelRecordFromRow(Row("ChannelMng", "ChannelID", channelId), cameraNode);
  EXPECT_EQ(channel.Type, NODE_TYPE_CHANNEL);
  EXPECT_EQ(channel.ID, channelId);
  EXPECT_EQ(channel.ParentID, devId);
  EXPECT_EQ(channel.AreaID, area);
  EXPECT_EQ(channel.ChannelNo, 2);
  EXPECT_STREQ(channel.Name, "CH02");
  EXPECT_EQ(channel.StreamType, 1);
  EXPECT_EQ(channel.ProtocolType, 1);
  EXPECT_EQ(channel.RecScheduleID, 4);
  EXPECT_EQ(channel.Ext[EXT_MOTION_SCHEME], 2);
  EXPECT_EQ(channel.Ext[EXT_INPUT_SCHEME], 3);
  EXPECT_STREQ(channel.IP, "") << "a channel takes its address from the camera";
}

TEST_F(DeviceRowsTest, ReloadChannelReadsItsRowAgain) {
  CDeviceMng mng;
  const int devId = InsertCamera(1, "10.0.0.2", 8000, "qelwo");
  InsertChannel(devId, 1, 1);
  std::vector<CIDevice*> channels;
  ASSERT_NE(LoadCamera(mng, devId, 1, channels), nullptr);
  ASSERT_EQ(channels.size(), 1u);
  CIDevice* channel = channels[0];
  // The window index has no column in the row. It is set to 4 here so that a reload which rebuilt
  // the whole record would be noticed.
  channel->SetPlayWndIndex(4);

  ASSERT_TRUE(DbExecute(
      "UPDATE ChannelMng SET ChName = ?, StreamType = 0, ProtocolType = 2, RecScheduleID = 7, TriggerID_md = 8, "
      "TriggerID_input = 9 WHERE ChannelID = ?",
      {"Door's", channel->GetID()}));
  // Returns the same pointer: the node is updated in place, so pointers held elsewhere stay valid
  // and the uid does not change hands.
  EXPECT_EQ(mng.ReloadChannel(channel), channel);
  EXPECT_EQ(channel->GetName(), "Door's");
  EXPECT_EQ(channel->GetStreamType(), 0);
  EXPECT_EQ(channel->GetProtocolType(), 2);
  EXPECT_EQ(channel->GetRecScheduleID(), 7);
  EXPECT_EQ(channel->GetExt(EXT_MOTION_SCHEME), 8);
  EXPECT_EQ(channel->GetExt(EXT_INPUT_SCHEME), 9);
  EXPECT_EQ(channel->GetPlayWndIndex(), 4) << "what the row does not hold stays";

  // A deleted row leaves the channel as it is.
  ASSERT_TRUE(DbExecute("DELETE FROM ChannelMng"));
  // A missing row is no failure: the node comes back with its old values. A null result is left
  // for a wrong argument or, as shown at the end, a database error.
  EXPECT_EQ(mng.ReloadChannel(channel), channel);
  EXPECT_EQ(channel->GetName(), "Door's");

  EXPECT_EQ(mng.ReloadChannel(nullptr), nullptr);
  // The two reload functions check the kind of node they are given, since camera and channel rows
  // live in different tables and their ids could coincide.
  EXPECT_EQ(mng.ReloadChannel(channel->GetParent()), nullptr) << "a camera is not a channel";
  EXPECT_EQ(mng.ReloadDevice(channel), nullptr) << "a channel is not a camera";

  // A database error has been reported; the node stays as it was.
  ASSERT_TRUE(DbExecute("DROP TABLE ChannelMng"));
  // With the table gone the query itself fails, which gives null plus an error report, while the
  // channel keeps the name from the last good reload.
  EXPECT_EQ(mng.ReloadChannel(channel), nullptr);
  EXPECT_FALSE(Errors().empty());
  EXPECT_EQ(channel->GetName(), "Door's");
}

// The device library and a simulated camera, besides the database.
class DeviceReloadTest : public DeviceRowsTest {
 protected:
  // Belongs to this derived fixture so that the row tests above run without starting the device
  // library.
  DeviceLibrarySession session_;
};

TEST_F(DeviceReloadTest, AReloadAfterADevMngEditShowsInTheCamerasChannels) {
  auto camera = StartCamera(SmallCamera("127.0.0.31", 2));
  TestSink sink1(32, 24), sink2(32, 24);
  CDeviceMng mng;
  // The row names a port nothing listens on and a password the camera refuses.
  const int devId = InsertCamera(1, "127.0.0.31", 1, "wrong");
  InsertChannel(devId, 1, 1);
  InsertChannel(devId, 2, 1);
  std::vector<CIDevice*> channels;
  CIDevice* cameraNode = LoadCamera(mng, devId, 1, channels);
  ASSERT_NE(cameraNode, nullptr);
  ASSERT_EQ(channels.size(), 2u);
  ASSERT_EQ(channels[0]->OpenVideo(&sink1), 1);
  // The failed login is awaited before the row is edited, so that the first attempt certainly used
  // the old port and password.
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(channels[0]->GetNodeUID(), KERROWIN_STATE_FAILED));

  const std::optional<std::string> stored = ProtectLoginPsw("qelwo");
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(DbExecute("UPDATE DevMng SET ServerName = ?, DevPort = ?, HttpPort = ?, LoginPsw = ? WHERE DevID = ?",
                        {"Gate", std::to_string(camera->DevicePort()), std::to_string(camera->HttpPort()), *stored,
                         devId}));
  // Only the camera node is reloaded. The loop below then finds the new port and password in both
  // channels, since they ask their parent for them.
  EXPECT_EQ(mng.ReloadDevice(cameraNode), cameraNode);
  EXPECT_EQ(cameraNode->GetName(), "Gate");
  for (CIDevice* channel : channels) {
    EXPECT_EQ(channel->GetPort(), camera->DevicePort());
    EXPECT_EQ(channel->GetHttpPort(), camera->HttpPort());
    EXPECT_EQ(channel->GetLoginPsw(), "qelwo");
  }
  EXPECT_EQ(camera->LoginsAccepted(), 0) << "the open connection keeps what it logged in with";

  // The next logins use the new values.
  channels[0]->CloseVideo();
  ASSERT_EQ(channels[0]->OpenVideo(&sink1), 1);
  ASSERT_EQ(channels[1]->OpenVideo(&sink2), 1);
  EXPECT_TRUE(DeviceEventRecorder::Instance().WaitFor(channels[0]->GetNodeUID(), KERROWIN_STATE_CONNECTED));
  EXPECT_TRUE(DeviceEventRecorder::Instance().WaitFor(channels[1]->GetNodeUID(), KERROWIN_STATE_CONNECTED));
  EXPECT_NE(sink2.WaitFrames(1), nullptr);
}

// ---- destruction while cameras stream ----

// Draw hooks of every connection look nodes up in the registry, as the live
// windows' hook does; each node's destructor waits for such a lookup to
// finish while it is being deleted, which it can only when the registry
// holds no lock then.
struct DeletionProbe {
  // Null makes the hook return at once. Atomic because the test thread writes it while hooks may
  // be reading it on other threads.
  std::atomic<CDeviceMng*> registry{nullptr};
  std::mutex mutex;
  std::condition_variable changed;
  int lookups = 0;              // guarded by mutex
  int deletions = 0;            // guarded by mutex
  int lookupsWhileDeleting = 0;  // guarded by mutex
};
// The draw callback is a plain function and cannot capture anything, so it reaches the probe
// through this pointer. It has to be set before the first hook is installed.
DeletionProbe* g_probe = nullptr;

void LookupHook(KerrowinHandle, KerrowinDrawSurface*, intptr_t nodeUid) {
  CDeviceMng* registry = g_probe->registry.load();
  if (registry == nullptr) return;
  // The lookup comes before the count and runs outside the probe's mutex. If the registry held a
  // lock, the hook would stop here and the count would not rise, which is exactly what the
  // destructor below watches for.
  registry->FindDevice(static_cast<int>(nodeUid));
  {
    std::lock_guard lock(g_probe->mutex);
    ++g_probe->lookups;
  }
  g_probe->changed.notify_all();
}

class ProbeChannel : public CChannel {
 public:
  explicit ProbeChannel(const TDeviceRecord& record) : CChannel(record) {}
  // This body runs before the destructor of CChannel, so the channel's own connection can still
  // deliver frames, even for the last of the four. Waiting releases the mutex, which lets hooks
  // raise the count. If none does within 5 seconds, lookupsWhileDeleting stays as it is and the
  // test fails on the final count instead of hanging for ever.
  ~ProbeChannel() override {
    std::unique_lock lock(g_probe->mutex);
    const int before = g_probe->lookups;
    if (g_probe->changed.wait_for(lock, 5s, [&] { return g_probe->lookups > before; })) {
      ++g_probe->lookupsWhileDeleting;
    }
    ++g_probe->deletions;
  }
};

class DeviceMngStreamingTest : public ::testing::Test {
 protected:
  DeviceLibrarySession session_;
};

TEST_F(DeviceMngStreamingTest, DestroyingTheRegistryClosesEveryConnectionWhileFramesArrive) {
  camsim::CameraConfig config = SmallCamera("127.0.0.32", 4);
  // At 25 frames a second each stream brings a picture about every 40 ms, so a hook call falls
  // well within the 5 seconds that each destructor waits.
  config.frameRate = 25;
  auto camera = StartCamera(config);
  // Sinks and probe are declared before the registry and so outlive it on every way out of the
  // test; open channels draw into the first and their hooks use the second.
  std::vector<std::unique_ptr<TestSink>> sinks;
  DeletionProbe probe;
  g_probe = &probe;
  auto mng = std::make_unique<CDeviceMng>();
  probe.registry = mng.get();

  auto cameraNode = std::make_unique<CIPCamera>(CameraRecordFor(*camera));
  CIPCamera* cameraRaw = cameraNode.get();
  ASSERT_EQ(mng->AddDevice(std::move(cameraNode)), 1);
  for (int channelNo = 1; channelNo <= 4; ++channelNo) {
    auto channel = std::make_unique<ProbeChannel>(ChannelRecord(channelNo));
    channel->SetParent(cameraRaw);
    sinks.push_back(std::make_unique<TestSink>(16, 12));
    // The channel is opened and hooked before it is registered, so early hook calls may look up a
    // uid that is not there yet. FindDevice answers null for those, and the hook ignores the
    // result.
    ASSERT_EQ(channel->OpenVideo(sinks.back().get()), 1);
    ASSERT_NE(channel->SetDrawCallback(&LookupHook, 0), 0);
    ASSERT_EQ(mng->AddDevice(std::move(channel)), 1);
  }
  // Every stream must be delivering pictures before the registry is destroyed, or the destructors
  // would wait for hook calls that are not yet coming.
  for (const auto& sink : sinks) ASSERT_NE(sink->WaitFrames(2), nullptr);
  ASSERT_TRUE(camera->WaitUntil([&] { return camera->Sessions() == 4; }, 10s));
  CDeviceMng::NodeList open;
  // The result is again a found flag, 1 for four open channels; the size on the next line is the
  // number. The camera node is not in the list, as it has no connection of its own.
  EXPECT_EQ(mng->GetOpenDevices(open), 1);
  EXPECT_EQ(open.size(), 4u);

  // The probe keeps pointing to the registry while its destructor runs, because the lookups during
  // the deletion are what is being tested. The pointer is cleared only after all channels are
  // gone.
  mng.reset();
  probe.registry = nullptr;
  EXPECT_TRUE(camera->WaitUntil([&] { return camera->Sessions() == 0; }, 10s));
  std::lock_guard lock(probe.mutex);
  EXPECT_EQ(probe.deletions, 4);
  // Must equal the number of deletions: each of the four destructors saw a lookup finish while it
  // was waiting. A smaller number means that a lock was held during at least one deletion.
  EXPECT_EQ(probe.lookupsWhileDeleting, 4) << "a draw hook could not look up a node while nodes were deleted";
  g_probe = nullptr;
}

}  // namespace
}  // namespace devices_testing
