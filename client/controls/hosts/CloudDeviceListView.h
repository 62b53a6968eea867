#pragma once
// What other windows may read of the cloud device list: the cloud devices its
// tree shows, top to bottom, each by node uid and alias. The cloud device
// list page implements it; the record-file search dialog fills its cloud tree
// from it. Readers keep only the uids and look each device up again in the
// cloud device map when they use it, since a cloud event or a reload may
// replace the devices meanwhile. User-interface thread only.
#include <string>
#include <vector>

class CCloudDeviceListView {
 public:
  struct Item {
    int uid = 0;        // the device's node uid (CP2PDeviceMng::FindByUID)
    std::string alias;  // the text the list shows
  };

  virtual ~CCloudDeviceListView() = default;
  // The root-level items of the list's tree, in its order.
  virtual std::vector<Item> CloudDeviceItems() const = 0;
};
