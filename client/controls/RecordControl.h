#pragma once
// The recording engine as the windows see it: recording by hand and the
// record schedules. The main window implements it over the engine; the play
// windows' record button and the device tree call it.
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
};
