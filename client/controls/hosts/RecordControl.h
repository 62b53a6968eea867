#pragma once
// The recording engine as the windows see it: recording by hand, the record
// schedules and the record drive. The main window implements it over the
// engine; the play windows' record button, the device tree and the options
// sheet call it.
#include "platform/ui/Window.h"

class CIDevice;

class CRecordControl {
 public:
  virtual ~CRecordControl() = default;
  // Starts normal recording of a connected channel that does not record, and
  // stops it where it does. 1 when recording now runs as asked, 0 when refused
  // (disk full, not connected, the device library failed).
  virtual int ToggleRecord(CIDevice* channel) = 0;
  // Whether the record schedule `scheduleId` records at the current local hour.
  virtual bool IsScheduleActive(int scheduleId) const = 0;

  // The letter of the drive recordings are written to now.
  virtual char GetRecordDrive() const = 0;
  virtual void SetRecordDrive(char letter) = 0;
  // The letter among AppConfig's RecDisk whose drive has the most free space;
  // 'D' when RecDisk holds none.
  virtual char ChooseRecordDrive() const = 0;
  // The window that takes WM_RESTART_RECORDS (every running recording stops
  // and starts again on the current record drive), or null.
  virtual ui::Window* RestartRecordsTarget() = 0;
};
