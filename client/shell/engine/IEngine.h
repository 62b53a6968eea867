#pragma once
// The recording and alarm engine as the main window sees it. The frame owns
// the window, its timers and its message hub; the engine owns what records and
// reacts: device events, alarm actions, recording files, schedules, disk space,
// cyclic deletion, the LAN auto-add and the threads behind them. The frame
// calls it on the user-interface thread only.
#include <span>

#include "client/controls/hosts/RecordControl.h"
#include "platform/ui/Window.h"

class IEngine : public CRecordControl {
 public:
  using UINT = ui::UINT;
  using WPARAM = ui::WPARAM;
  using LPARAM = ui::LPARAM;
  using LRESULT = ui::LRESULT;

  // A window timer the frame sets for the engine and hands back to OnTimer.
  struct Timer {
    ui::UINT id;
    ui::UINT periodMs;
  };

  // Creation's engine steps: the stores, the record day, the delete worker,
  // the pending deletes and the record drive. Before the timers are set.
  virtual void Start() = 0;
  // The engine's own services (the alarm-sound thread), after the log writer
  // and the alarm queue started.
  virtual void StartServices() = 0;
  // Stops and joins every thread Start and StartServices began (alarm sound,
  // LAN search, workers); what never started is not waited for. Called once
  // at destruction, after the alarm queue stopped and before the log writer
  // stops and the device registry goes.
  virtual void Stop() = 0;

  // Whether `message` is one of the engine's (device events, alarms, LAN
  // search, recording and polling messages).
  virtual bool HandlesMessage(ui::UINT message) const = 0;
  // Handles one of the engine's messages. The engine owns the payload of
  // WM_ALARM_EVENT and WM_LAN_SEARCH_REPLY from here on and frees it in every
  // case.
  virtual ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) = 0;
  // The timers the frame sets at creation, and their handler.
  virtual std::span<const Timer> Timers() const = 0;
  virtual void OnTimer(ui::UINT id) = 0;

  // Every running recording stops and starts again on the record drive.
  virtual void RestartRecords() = 0;
};
