#pragma once
// A temporary app root for a benchmark of the client's windows: the folder,
// an empty database file opened with the schema, and the device registry
// with the tree's images, all undone at the end of the scope.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceMng.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/AtomicFile.h"

namespace bench {

class BenchAppRoot {
 public:
  // `name` goes into the folder's name, /tmp/vistrel-bench-NAME-XXXXXX.
  explicit BenchAppRoot(const std::string& name) {
    std::string pattern = "/tmp/vistrel-bench-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    platform::sys::SetAppRoot(root_);
    std::filesystem::create_directories(root_ / "config");
    opened_ = platform::sys::WriteFileAtomically(AppDatabaseFile(), "") && OpenAppDatabase();
  }
  ~BenchAppRoot() {
    if (registered_) SetRegistryGlobals(nullptr, nullptr);
    AppDatabase().Close();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  BenchAppRoot(const BenchAppRoot&) = delete;
  BenchAppRoot& operator=(const BenchAppRoot&) = delete;

  // True when the folder was made and its database opened.
  bool Opened() const { return opened_; }
  const std::filesystem::path& Root() const { return root_; }

  // The registry the tree fills, published with the tree's images; it is
  // taken back before the database closes.
  CDeviceMng& Registry() {
    if (!registered_) {
      SetRegistryGlobals(&registry_, nullptr);
      BuildTreeImageList();
      registered_ = true;
    }
    return registry_;
  }

 private:
  std::filesystem::path root_;
  bool opened_ = false;
  bool registered_ = false;
  CDeviceMng registry_;
};

}  // namespace bench
