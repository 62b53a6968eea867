#pragma once
// The program's engine with what it stands on: the application's registry,
// log, alarm queue and settings, the looping WAV player for the alarm sound
// and the window side over the main window. InstallMainFrameWithEngine makes
// the main window's factory build the engine (once the registry exists, at
// the frame's making) and hand it to the frame.
#include <functional>
#include <memory>
#include <utility>

#include "client/shell/engine/Engine.h"
#include "client/shell/mainframe/FrameEngineWindows.h"
#include "client/shell/mainframe/MainFrame.h"
#include "platform/media/SoundOut.h"

class CVistrelApp;

class ProgramEngine {
 public:
  // What the program's context gets changed by last, for tests that run the
  // whole program over a fake free-space source; empty in the program.
  using ContextChange = std::function<void(EngineContext&)>;
  explicit ProgramEngine(ContextChange change = {}) : change_(std::move(change)) {}
  ProgramEngine(const ProgramEngine&) = delete;
  ProgramEngine& operator=(const ProgramEngine&) = delete;

  // The engine over the application's parts (the registry made); the frame
  // it serves is attached next, before the frame's window is created.
  CEngine& Make();
  void AttachFrame(CMainFrame& frame);
  CEngine* Engine() const { return engine_.get(); }

 private:
  ContextChange change_;
  platform::media::WavLoopPlayer sound_;
  std::unique_ptr<FrameEngineWindows> windows_;
  std::unique_ptr<CEngine> engine_;
};

// Installs the main window's factory: a CMainFrame with the engine and the
// other `parts`. `engine` outlives the main window.
void InstallMainFrameWithEngine(CVistrelApp& app, ProgramEngine& engine, MainFrameParts parts = {});
