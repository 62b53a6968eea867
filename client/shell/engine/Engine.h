#pragma once
// CEngine: the recording engine of the main window. It starts and stops
// normal recording (by hand, by the weekly schedules, after the device
// library closes a file and at the day change), starts alarm recordings,
// names every record folder and file, chooses the record drive, watches the
// free space against the reserved space and, when every record drive is
// full, has the delete worker remove the oldest day of recordings.
//
// It also turns the device library's events into tree icons, window states,
// log rows and toasts, and runs the alarm chain: a motion or alarm-input
// event goes through the alarm queue's repeat filter and comes back as
// WM_ALARM_EVENT, where the channel's alarm scheme records, sounds, pops up
// and captures, and an Alarm row is written.
//
// Threads: every member runs on the user-interface thread; the threads it
// owns are the delete worker (DeleteWorker.h), started by Start, and the
// alarm sound (AlarmSound.h), started by StartServices, and the LAN search's
// receiver (CLanSearch), started by StartLanSearch, and the finishing of the
// record files a client left open (UnclosedRecordings.h), started by Start;
// Stop joins them all. The engine's own threads are named "vistrel-delete",
// "vistrel-clock" (the camera clock's worker), "vistrel-sound" and
// "vistrel-unclosed".
// Posted results come back through the context's window as messages handed
// to OnMessage.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "client/devices/logs/AlarmRecord.h"
#include "client/devices/files/RecordTree.h"
#include "client/shell/engine/UnclosedRecordings.h"
#include "client/shell/engine/IEngine.h"
#include "client/shell/engine/AlarmSound.h"
#include "client/shell/engine/ClockWorker.h"
#include "client/shell/engine/DeleteWorker.h"
#include "client/shell/engine/EngineContext.h"
#include "client/shell/engine/PendingDeletes.h"
#include "platform/db/Value.h"

class CIDevice;
class CLanSearch;
struct AppConfig;
struct LanSearchReply;

class CEngine : public IEngine {
 public:
  // The engine's timers: day change, schedules, disk space.
  static constexpr UINT kDayTimer = 108;
  static constexpr UINT kScheduleTimer = 110;
  static constexpr UINT kDiskTimer = 114;
  // The file of the pending deletes in the app root.
  static constexpr const char* kDeleteInfoFile = "DeleteInfo.xml";

  explicit CEngine(EngineContext context);
  ~CEngine() override;
  CEngine(const CEngine&) = delete;
  CEngine& operator=(const CEngine&) = delete;

  // The main window the engine posts to and restarts records through, when
  // the context could not name it (the program makes the engine before the
  // window): `handleOf` gives its handle at Start.
  void AttachFrame(ui::Window* frame, std::function<platform::msg::TargetHandle()> handleOf) {
    context_.frame = frame;
    frameHandle_ = std::move(handleOf);
  }

  // ---- IEngine ----
  void Start() override;
  void StartServices() override;
  void Stop() override;
  bool HandlesMessage(UINT message) const override;
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  std::span<const Timer> Timers() const override;
  void OnTimer(UINT id) override;
  void RestartRecords() override;

  // ---- CRecordControl ----
  int ToggleRecord(CIDevice* channel) override;
  bool IsScheduleActive(int scheduleId) const override;
  char GetRecordDrive() const override { return recordDrive_; }
  void SetRecordDrive(char letter) override { recordDrive_ = letter; }
  char ChooseRecordDrive() const override;
  ui::Window* RestartRecordsTarget() override { return context_.frame; }

  // ---- recording ----
  // Alarm recording of the channel for `seconds`; 1 when a start was tried.
  int StartAlarmRecord(int channelUid, int seconds);
  // Starts or stops the channel's recording to match its schedule; only for
  // a connected channel.
  void ApplySchedule(CIDevice* channel);
  // Timer 110: ApplySchedule for every channel with a schedule.
  void CheckSchedules();
  // Timer 108: a new local day restarts every recording into its folder
  // (one that records there already goes on); one whose schedule does not
  // record in the new hour stops instead.
  void CheckDayChange();
  // WM_START_SCHEDULED_RECORDS: ToggleRecord on every recording channel.
  void StartScheduledRecords();
  // The device library started recording the channel into `file`.
  void OnDevRecordStarted(int channelUid, const std::string& file);
  // The device library closed `file` of the channel: the next file starts.
  void OnDevRecordStopped(int channelUid, const std::string& file);
  // The device library ended `file` of the channel early because it could
  // take no more (most often a full drive): the recording stops and says so,
  // the disk check runs at once, and the next file starts unless the drives
  // are full or the channel's previous file failed too.
  void OnDevRecordFailed(int channelUid, const std::string& file);
  // A recording waits for its drive: the operator is told which camera and
  // drive, as a row and a toast (the library reports it once an episode).
  void OnDevRecordBehind(int channelUid, const std::string& file);
  // The same for the channel's alarm recording, which ends there.
  void OnDevLinkRecordFailed(int channelUid);
  // The device library started (or ended, which also stops it here) the
  // channel's alarm recording.
  void OnDevLinkRecord(int channelUid, bool started);

  // ---- device events and alarms ----
  void OnDevConnected(int channelUid);
  // Connection events 1..3 of the device library (WM_DEV_CONNECT_STATUS2..4).
  void OnDevConnectStatus(UINT message, int channelUid);
  // A channel's snapshot result; channel 0 is a playback pane's snapshot.
  void OnCaptureResult(int channelUid, bool succeeded, const std::string& picture);
  void OnPlaybackCapture(const std::string& picture);
  // Motion start or end, alarm input: an alarm record into the queue when
  // the channel has the event's trigger scheme.
  void OnAlarmEvent(UINT message, int channelUid);
  // WM_ALARM_EVENT: the scheme's actions in order, then the Alarm row.
  void RunAlarmActions(const AlarmRecord& record);
  // The Alarm row of the record, at the engine's local time now. An alarm
  // alone has its row written at once; the rows of alarms handled while
  // WM_WRITE_ALARM_ROWS, posted after that write, is on its way (a burst,
  // arriving while the row was written) wait for it and are then written in
  // one transaction, so that a burst's later alarms do not each wait for a
  // committed insert before their actions run.
  void LogAlarm(const AlarmRecord& record);
  // WM_WRITE_ALARM_ROWS (and Stop): the waiting Alarm rows, in their order.
  void WriteWaitingAlarmRows();

  // ---- LAN auto-add and device poll ----
  // WM_START_LAN_SEARCH: the area (kept by its ID) receives the cameras
  // the search finds.
  void StartLanSearch(CIDevice* area);
  // WM_LAN_SEARCH_REPLY: an unknown camera of a sound reply is added with
  // its channels under the kept area.
  void AutoAddLanDevices(const LanSearchReply& reply);
  // WM_LAN_SEARCH_END (and Stop): the search stops, the tree opens.
  void OnLanSearchEnd();
  // WM_POLL_NEXT_DEVICE: the last polled camera's state, then the next.
  void PollNextDevice(bool answered);
  int LastPolledUid() const { return lastPolledUid_; }

  // ---- camera clock ----
  // Queues setting the camera's clock to the engine's local time, on the
  // clock worker; the answer is not used. False when not queued.
  bool SyncDeviceTime(const std::string& host, const std::string& loginName, const std::string& password,
                      int httpPort);

  // ---- disk space ----
  // Megabytes free on the drive, 0 when it cannot be asked.
  std::uint64_t GetFreeDiskMB(char letter) const;
  // Timer 114: move to a drive with room, or delete the oldest day.
  void CheckDiskSpace();
  // Queues the oldest day folder of the Normal trees (and the pending deletes
  // the scan reaches), then that day of every device. When only days that
  // must stay are left (a drive smaller than a day), the oldest closed
  // record files of those days go instead, on each record drive short of
  // room until what they hold makes up for it; never a file being recorded.
  void CyclicDelete();
  // Queues "<device folder><dayPart>" of every device on every record drive;
  // `dayPart` is a backslash and a day folder name.
  void DeleteDayFolder(const std::string& dayPart);

  bool IsDiskFull() const { return diskFull_; }
  // Whether the files a killed client left open are still being looked for.
  bool IsSweepingUnclosedRecordings() const { return unclosed_.Running(); }
  const std::string& RecordDay() const { return recordDay_; }
  const PendingDeletes& Pending() const { return pending_; }
  // Whether the folder (of this machine) waits for the delete worker or is
  // being deleted.
  bool IsDeletePending(const std::filesystem::path& folder) const;

 private:
  enum class Refusal { Always, OncePerChannel };
  // Why a normal recording starts: asked for (by hand, the schedule, a
  // connection), or a recording that goes on in a new file (its file rolled,
  // the day changed, its file failed, its drive went or came back).
  enum class StartCause { Asked, GoesOn };
  // Why a normal recording stops, which its log row and toast say: asked
  // (by hand, the schedule), or its drive went away.
  enum class StopReason { Asked, DriveMissing };

  const AppConfig& Config() const;
  // Whether the letter is a drive of this machine: mapped to a folder that
  // exists and lies on the file system it lay on when the engine first found
  // it. A folder on another one now that is a plain folder of its parent's
  // file system is the empty mount point of a drive that went away, on the
  // disk below: the drive is missing. One that is a mount point again is the
  // drive back (a remount has a new device number), from then on its own.
  // A folder found on another file system that is there (one mounted on it
  // after the start, or a drive back) is noted for the disk check, which
  // moves the recordings still in the old one onto it.
  bool IsFixedDrive(char letter) const;
  // The mapped drive whose folder holds `file` (the innermost one); 0 none.
  char DriveOfFile(const std::string& file) const;
  // Disk check, first step: the recordings on a drive that is missing stop,
  // each told as a failed recording; they go on on another record drive with
  // room when there is one, else they wait for one (waitingForDrive_).
  void StopRecordingsOnMissingDrives();
  // Disk check, after the missing drives: the normal recordings on a drive
  // now on another file system than their file began on (one was mounted
  // on the drive's folder, most often a record disk mounted after the
  // start) start again on it at once; one warning names them and the files
  // recorded into the folder before, now hidden under the mount.
  void MoveRecordingsToNewFileSystems();
  // A recording of the channel (none: an alarm recording) started into
  // `file` on the record drive: which file system it is on, and the file
  // among those a mount on the drive's folder would hide.
  void NoteRecordingStarted(const CIDevice* channel, const std::string& file);
  // Disk check: the record drive that went missing, once it is back with
  // room, is the record drive again (new files go there, running ones when
  // they roll).
  void ReturnToRecordDriveWhenBack();
  // Disk check, once a record drive has room: the channels waiting for one
  // start recording again, unless they closed or their schedule ended.
  void ResumeRecordingsWaitingForADrive();
  // The record drive letters: RecDisk's in order, zero characters skipped.
  // A mapped one that is missing is waited for (said once while none is
  // there); only when RecDisk names no drive of the drive map at all, the one
  // drive recordings fall back to (said once in the log).
  std::vector<char> RecordLetters() const;
  std::string Text(const char* key) const;
  std::string TodayText() const;
  void LogAndToast(int type, int subType, const std::string& text) const;
  int StartNormalRecord(CIDevice* channel, Refusal refusal, StartCause cause = StartCause::Asked);
  // Says that the channel's recording is refused for want of space: in the
  // log once while the drives stay full, in the toast as `refusal` says.
  void RefuseForFullDisk(const CIDevice& channel, const std::string& label, Refusal refusal);
  int StopNormalRecord(CIDevice* channel, StopReason reason = StopReason::Asked);
  std::optional<std::filesystem::path> MapPath(const std::string& stored) const;
  // The record file a recording of `kind` started now gets, stored and
  // mapped: the first name of this second that no file has.
  NewRecordFile NextRecordFile(int kind, const CIDevice& camera, const CIDevice& channel) const;
  // Steps 1 and 2 of the disk check: whether the record drive, or else
  // another record drive (which becomes the record drive), has more than the
  // reserved space free; the disk-full flag clears when one has.
  bool FindRoom();
  // Whether room is being made on the record drives: the delete worker has
  // deletions queued or under way, or the cyclic deletion queued some now.
  bool MakingRoom();
  // ReservedSpace in megabytes, 0 for a value below 0.
  std::uint64_t ReservedMB() const;
  // The normal record files being recorded now (files of this machine).
  std::set<std::filesystem::path> OpenRecordFiles() const;
  // Day folders (of this machine) that must stay: the record day's and those
  // holding a file being recorded now.
  std::set<std::filesystem::path> ProtectedDayFolders() const;
  // The second rule of CyclicDelete: the oldest closed record files of the
  // days that must stay.
  void DeleteOldestClosedFiles();
  bool IsProtectedDay(const std::filesystem::path& dayFolder, const std::string& dayName,
                      const std::set<std::filesystem::path>& protectedFolders) const;
  void DropVanishedPendingDeletes();
  void QueueDelete(const std::filesystem::path& path, int kind = DeleteRequest::kFolderTree);
  void OnFolderDeleted(const std::string& folder);

  CIDevice* FindChannel(int uid) const;
  std::string MessageText(const char* key) const;

  EngineContext context_;
  std::function<platform::msg::TargetHandle()> frameHandle_;
  AlarmSound alarmSound_;
  char recordDrive_ = 'D';
  bool diskFull_ = false;
  mutable bool fallbackLogged_ = false;  // the fallback record drive was logged
  mutable bool waitingLogged_ = false;   // that no record drive is there was logged
  // The record drive when it was found missing, until it is back.
  std::optional<char> lostRecordDrive_;
  // Channel uids whose normal recording found no record drive with room to
  // go on or start in: the disk check starts them once one has.
  std::set<int> waitingForDrive_;
  // The file system of a drive's folder, and whether that is the file
  // system of the folder's parent: a plain folder of the disk below, as an
  // empty mount point is.
  struct DriveFileSystem {
    dev_t device = 0;
    bool ofTheDiskBelow = false;
  };
  // Record files started into a plain folder of the disk below, which a file
  // system mounted there hides: the first kNamedHiddenFiles, and how many.
  struct FilesBelowMountPoint {
    std::vector<std::string> named;
    std::size_t count = 0;
  };
  static constexpr std::size_t kNamedHiddenFiles = 50;
  // The file system of each drive's folder when first found or mounted
  // again, and the drives that are missing and have been said to be since.
  mutable std::map<char, DriveFileSystem> driveFileSystems_;
  mutable std::set<char> missingDrivesLogged_;
  // Drives found on another file system that is there, for the disk check:
  // whether the one before was the disk below (what went into the folder is
  // hidden now).
  mutable std::map<char, bool> changedFileSystems_;
  // Channel uid -> the drive and file system its current normal file began on.
  std::map<int, std::pair<char, dev_t>> recordingFileSystems_;
  std::map<char, FilesBelowMountPoint> filesBelowMountPoints_;
  std::string recordDay_;               // "%04d-%02d-%02d"
  std::set<int> refusedWhileFull_;      // channel uids logged as refused since the disk filled
  // Channel uids whose scheduled start the device library refused, logged
  // once; a start that succeeds or a connection event of the channel clears it.
  std::set<int> refusedStarts_;
  // Channel uids whose last file failed (not for want of space); a second
  // failure in a row is not restarted, or a drive that fails every file
  // would be retried at the camera's frame rate. A file that runs its time
  // or a start by hand clears it.
  std::set<int> failedRecordings_;
  PendingDeletes pending_;
  // Pending entries handed to the worker: folder of this machine -> stored text.
  std::vector<std::pair<std::filesystem::path, std::string>> pendingInWork_;
  std::unique_ptr<DeleteWorker> deleteWorker_;
  std::unique_ptr<ClockWorker> clockWorker_;
  UnclosedRecordingSweep unclosed_;
  bool started_ = false;
  std::unique_ptr<CLanSearch> lanSearch_;
  int lanAreaId_ = -1;     // AreaMng ID of the area the search fills; -1 none
  int lastPolledUid_ = 0;  // the camera polled last; 0 none
  // Alarm rows (their statement's values) waiting for WM_WRITE_ALARM_ROWS,
  // oldest first; `alarmRowsPosted_` while that message is on its way.
  std::vector<platform::db::Values> waitingAlarmRows_;
  bool alarmRowsPosted_ = false;
};
