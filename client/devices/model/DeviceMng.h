#pragma once
// CDeviceMng: the one registry of the device tree's nodes. Every area, camera
// and channel node lives here from the moment the device tree or a dialog
// adds it until it is removed or the registry is destroyed; every window
// finds nodes here by node uid, database id, map icon or address, and holds
// pointers only.
//
// Locks: `deviceMutex_` guards `devices_` (cameras and channels) and
// `areaMutex_` guards `areas_` (areas); each is taken alone and only for the
// map work itself. No lock is held while a node is deleted (a node's deletion
// closes its device-library connection, which waits for the library's
// callback threads, and a draw hook there may be looking a node up), nor
// while the database is read (its error report may show a message box), so no
// thread can wait for a registry lock held by a thread that waits for it.
//
// Lookups and lists give pointers that stay valid until the node is removed
// or the registry destroyed, both on the user-interface thread, which is
// where callers use them. Lists are in ascending node uid order, the order of
// creation.
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "client/devices/model/IDevice.h"

class CDeviceMng {
 public:
  using NodeList = std::vector<CIDevice*>;

  CDeviceMng() = default;
  // Deletes every node, closing every connection.
  ~CDeviceMng();
  CDeviceMng(const CDeviceMng&) = delete;
  CDeviceMng& operator=(const CDeviceMng&) = delete;

  // Registers an area under its node uid and owns it from then on; 1. 0 for
  // none, for a node that is not an area, and for a uid already registered
  // (the registered node stays; the given one is deleted).
  int AddArea(std::unique_ptr<CIDevice> area);
  // The same for a camera or channel.
  int AddDevice(std::unique_ptr<CIDevice> node);
  // Deletes the registered node of this node's uid, an area from the areas,
  // any other node from the cameras and channels; nothing when the uid is not
  // registered. Channels of a removed camera forget it.
  void RemoveDevice(CIDevice* node);

  // The camera or channel of this uid, or none (areas are not found here).
  CIDevice* FindDevice(int uid) const;
  // Whether `node` is the address of a registered channel. The address is
  // compared, never followed, so a pointer to a node deleted meanwhile (one
  // a posted message carried) is answered false without being read.
  bool IsRegisteredChannel(const void* node) const;
  // The first channel whose ID is this ChannelID, or none.
  CIDevice* FindChannelByID(int channelId) const;
  // The first node whose map icon id is this IconID, or none (also for 0,
  // which means no icon).
  CIDevice* FindChannelByMapIcon(int iconId) const;
  // 1 when a camera or channel reports exactly this address text, else 0.
  int IsIPExist(std::string_view ip) const;
  // 1 when an area has this AreaID as its parent, else 0.
  int HasChildArea(int areaId) const;
  // Renames the node; 0 for none, else 1.
  int RenameNode(CIDevice* node, std::string_view name);

  // Each of these empties the list, then appends the cameras and channels
  // that qualify; 1 when the list is not empty afterwards, else 0.
  int GetScheduledChannels(NodeList& list) const;  // a record schedule is set
  int GetRecordingDevices(NodeList& list) const;   // the record state is nonzero
  int GetOpenDevices(NodeList& list) const;        // a connection is open
  int GetDevicesByType(int type, NodeList& list) const;
  // Appends, without emptying the list, every channel of the area; the
  // list's length.
  int GetAreaChannels(int areaId, NodeList& list) const;

  // Reads the channel's ChannelMng row again into the node: name, stream
  // type, protocol type, record schedule and the two alarm schemes. The node;
  // the node unchanged when the row is gone; none for no channel or after a
  // database error (which has been reported).
  CIDevice* ReloadChannel(CIDevice* channel);
  // The same with the camera's DevMng row: name, address, device and HTTP
  // ports, login name and password. Its channels answer with the new values
  // at once; open connections keep the ones they logged in with.
  CIDevice* ReloadDevice(CIDevice* camera);

 private:
  using NodeMap = std::map<int, std::unique_ptr<CIDevice>>;

  static int Insert(std::mutex& mutex, NodeMap& map, std::unique_ptr<CIDevice> node);
  // Deletes the nodes, channels before the cameras they point at.
  static void DeleteNodes(NodeMap nodes);
  template <class Predicate>
  int Collect(NodeList& list, Predicate predicate) const;
  template <class Predicate>
  CIDevice* FindFirst(Predicate predicate) const;

  mutable std::mutex deviceMutex_;
  NodeMap devices_;  // guarded by deviceMutex_
  mutable std::mutex areaMutex_;
  NodeMap areas_;  // guarded by areaMutex_
};
