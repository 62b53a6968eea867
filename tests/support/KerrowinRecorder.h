/*
 * Takes a batch of orders from login to closed files and reports one result for all of them. Run
 * logs in once per order, waits until all are connected, starts the recordings, waits until all
 * have stopped, then closes the handles. Between these steps the library calls back with state
 * codes; the callback sets that order's flag under the mutex and wakes the waiting Run.
 */
#pragma once
// Recordings for tests, made as the program makes them: simulated cameras
// on loopback, logged in through the device library, which records each
// channel into an AVI file of the given seconds and closes it itself.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "outside/kerrowin/Kerrowin.h"
#include "sim/camsim/Camera.h"

namespace test_support {

struct RecordingOrder {
  const camsim::Camera* camera = nullptr;
  int channel = 1;
  int stream = KERROWIN_STREAM_MAIN;
  std::string path;  // folders are made
  int seconds = 4;
  bool alarm = false;
};

class KerrowinRecorder {
 public:
  // Records every order at once; true when each file was closed by the
  // library at the end of its seconds, else false with what went wrong.
  static bool Record(const std::vector<RecordingOrder>& orders, std::string* error) {
    KerrowinRecorder recorder(orders.size());
    return recorder.Run(orders, error);
  }

 private:
  explicit KerrowinRecorder(std::size_t count) : connected_(count, false), stopped_(count, false) {}

  // Travels through the library as an integer and leads the static callback back to its recorder
  // and to the flags of its order.
  struct Context {
    KerrowinRecorder* recorder;
    std::size_t index;
  };

  static int Callback(intptr_t context, int code, intptr_t, intptr_t) {
    auto* c = reinterpret_cast<Context*>(context);
    {
      std::lock_guard lock(c->recorder->mutex_);
      if (code == KERROWIN_STATE_CONNECTED) c->recorder->connected_[c->index] = true;
      if (code == KERROWIN_EVENT_RECORD_STOPPED || code == KERROWIN_EVENT_ALARM_RECORD_STOPPED) {
        c->recorder->stopped_[c->index] = true;
      }
    }
    c->recorder->changed_.notify_all();
    return 0;
  }

  // The flags have to be vectors guarded by mutex_, since the condition reads them under that
  // lock. Returns false when the time runs out first; with no orders it returns true at once.
  bool WaitAll(std::vector<bool>& flags, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (bool f : flags) {
        if (!f) return false;
      }
      return true;
    });
  }

  bool Run(const std::vector<RecordingOrder>& orders, std::string* error) {
    KerrowinInit();
    // Sized in full before the loop, because each login hands out the address of an element;
    // growing the vector later would move the elements and leave those addresses dangling.
    std::vector<Context> contexts(orders.size());
    std::vector<KerrowinHandle> handles;
    int longest = 0;
    bool ok = true;
    for (std::size_t i = 0; i < orders.size(); ++i) {
      contexts[i] = {this, i};
      const RecordingOrder& o = orders[i];
      TNetLoginInfo info;
      // The zeroed structure, with copies one byte shorter than each field, keeps every text
      // terminated.
      std::memset(&info, 0, sizeof info);
      std::strncpy(info.address, o.camera->Config().address.c_str(), sizeof info.address - 1);
      info.port = o.camera->DevicePort();
      info.streamType = o.stream;
      std::strncpy(info.loginName, "qelwo", sizeof info.loginName - 1);
      std::strncpy(info.password, "qelwo", sizeof info.password - 1);
      info.channelNo = static_cast<uint8_t>(o.channel);
      info.httpPort = o.camera->HttpPort();
      info.context = reinterpret_cast<intptr_t>(&contexts[i]);
      info.callback = &KerrowinRecorder::Callback;
      handles.push_back(KerrowinLogin(&info, 0));
      longest = std::max(longest, o.seconds);
    }
    if (!WaitAll(connected_, std::chrono::seconds(20))) {
      if (error) *error = "a camera did not connect";
      ok = false;
    }
    for (std::size_t i = 0; ok && i < orders.size(); ++i) {
      const RecordingOrder& o = orders[i];
      const int started = o.alarm ? KerrowinStartAlarmRecord(handles[i], o.path.c_str(), o.seconds)
                                  : KerrowinStartRecord(handles[i], o.path.c_str(), o.seconds);
      if (started != 1) {
        if (error) *error = "recording did not start: " + o.path;
        ok = false;
      }
    }
    // The recordings run side by side, so the longest one sets the limit: orders of 4 and 10
    // seconds give a wait of at most 30 seconds.
    if (ok && !WaitAll(stopped_, std::chrono::seconds(longest + 20))) {
      if (error) *error = "a recording did not end by itself";
      ok = false;
    }
    // Reached after a failure too, because errors clear ok instead of returning. The contexts are
    // still alive here, so a callback that comes during the close finds valid memory.
    for (KerrowinHandle h : handles) KerrowinClose(h);
    KerrowinUninit();
    return ok;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> connected_;
  std::vector<bool> stopped_;
};

}  // namespace test_support
