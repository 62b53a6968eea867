#pragma once
// The record-file search: finds the AVI files of one camera or cloud device,
// one recording kind and one time range in the recording tree (RecordTree.h)
// of the requested drives, on a thread of its own, so that the window that
// asked stays responsive. Each file found goes to a callback as one
// TSearchFileHit; the start and the end of a search are posted to a target
// window as WM_SEARCH_FILE_BEGIN and WM_SEARCH_FILE_END.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "client/devices/stores/DriveMap.h"
#include "platform/msg/MessageTarget.h"

// The search order, copied by value into the engine when a search starts.
// Initialised: a camera, empty key, normal recordings, exact match, no drive
// letters, no target window, request id -1.
struct TSearchFileRequest {
  int cloudDevice = 0;         // 0 a camera, 1 a cloud device
  char deviceKey[256] = {};    // the key in the device folder's parentheses (CameraRecordKey, CloudRecordKey)
  int kind = 1;                // 1 normal, 2 alarm recordings; other values search nothing
  int channel = 0;             // camera requests: the channel to keep, 0 every channel
  int reserved1 = 0;           // not read
  // Seconds since 1970-01-01 UTC, inclusive: a file is found when the span
  // from its start (RecordStart.h) to its last write reaches into the range.
  std::int64_t startTime = 0;
  std::int64_t endTime = 0;    // seconds since 1970-01-01 UTC, inclusive
  char driveLetters[64] = {};  // searched in this order; only 'C'..'Z' count, others are skipped
  int exactMatch = 1;          // camera requests: 1 the key must equal the folder's, 0 be part of it
  int requestId = -1;          // echoed in both messages and every hit
  // Receives the begin and end messages; 0 none.
  platform::msg::TargetHandle targetWindow = platform::msg::kNoTarget;
  int reserved2 = 0;  // not read
};
static_assert(std::is_trivially_copyable_v<TSearchFileRequest>);

// One file found; valid only during the callback.
struct TSearchFileHit {
  char fileName[128];          // name with extension, cut to 127 bytes on a UTF-8 boundary
  char reserved1[260];         // empty
  char fullPath[260];          // the file's path on disk (a longer one is not reported)
  int kind;                    // the request's kind
  int reserved2[2];            // 0
  std::int64_t creationTime;   // seconds since 1970-01-01 UTC: its recording's start (RecordStart.h)
  std::int64_t lastWriteTime;  // seconds since 1970-01-01 UTC
  std::uint32_t size;          // file length in bytes, low 32 bits
  int requestId;               // the request's id
  std::uint64_t size64;        // the whole file length in bytes (files over 4 GiB)
};
static_assert(std::is_trivially_copyable_v<TSearchFileHit>);

// Runs on the search thread, once per file found. It must not wait for the
// thread that stops or destroys the engine (that thread waits for the search
// to end): hand results to a window by posting.
using SearchFileCallback = void (*)(const TSearchFileHit* hit, std::intptr_t user);

// Thread: Start starts one search thread, which walks the tree, calls the
// callback for each hit, posts the end message and ends. Stop sets the cancel
// flag, which the thread reads before every folder entry, and joins the
// thread, so no callback runs after Stop returns; the destructor stops. A
// search thread that ended by itself is joined at the next Start or Stop.
//
// Start, Stop and the destructor are called on the owner's thread; Stop may
// also be called from the callback (it then only asks the search to end).
// SetCallback may be called from any thread: `callbackMutex_` guards the
// callback and its user value, which the search thread copies for each file.
// The request and the search's own state belong to the search thread while
// `running_` is set; Start writes them only before the thread starts.
class TSearchFile {
 public:
  TSearchFile() = default;
  virtual ~TSearchFile();
  TSearchFile(const TSearchFile&) = delete;
  TSearchFile& operator=(const TSearchFile&) = delete;

  // Copies the request and starts the search thread. 0, or -1 when a search
  // is still running or the thread cannot be created (nothing happens then:
  // no message, no hit).
  virtual int Start(const TSearchFileRequest& request);

  // Stores both. No hit is delivered unless both are set (a null user value
  // suppresses every hit).
  virtual void SetCallback(SearchFileCallback callback, std::intptr_t user);

  // Ends a running search at its next entry and waits for its thread; the end
  // message is still posted. Does nothing when no search runs.
  virtual void Stop();

  // 1 from Start until the search thread has posted its end message.
  int IsRunning() const { return running_.load(); }

 private:
  static void ThreadProc(TSearchFile* self);
  void Run();
  void SearchNormal(char drive);
  void SearchAlarm(char drive);
  void SearchTree(char drive, int kind);
  void ScanDeviceFolders(const std::filesystem::path& treeRoot);
  void ScanDateFolders(const std::filesystem::path& deviceFolder);
  void ScanFiles(const std::filesystem::path& dayFolder);
  bool DeviceFolderMatches(const std::string& folderName) const;
  bool DayFolderMatches(const std::string& folderName) const;
  void Report(const std::filesystem::path& file, const std::string& name);
  // Reads the channel and time of day of a camera file name; true when all four were read.
  static bool ParseFileName(const std::string& name, int& channel, int& hour, int& minute, int& second);
  bool Cancelled() const { return cancel_.load() != 0; }

  std::mutex callbackMutex_;
  SearchFileCallback callback_ = nullptr;  // guarded by callbackMutex_
  std::intptr_t user_ = 0;                 // guarded by callbackMutex_
  std::atomic<int> cancel_{0};
  TSearchFileRequest request_;
  std::thread thread_;
  std::atomic<int> running_{0};

  // The search thread's own, set at the start of Run.
  DriveMap drives_;
  std::string firstDay_;  // day folders between these texts (inclusive) are searched
  std::string lastDay_;
};
