/*
 * Builds the engine and the main frame in two steps, since each needs the other: Make wires the
 * engine to a window side with no frame yet, and AttachFrame fills that in once the frame object
 * exists.
 */
#include "client/shell/mainframe/ProgramEngine.h"

#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppQueues.h"
#include "client/devices/app/AppServices.h"
#include "client/shell/MainWindowFactory.h"
#include "client/shell/mainframe/MainFrame.h"
#include "platform/sys/AppRoot.h"

CEngine& ProgramEngine::Make() {
  windows_ = std::make_unique<FrameEngineWindows>(nullptr);
  EngineContext context;
  context.registry = g_pDeviceMng;
  context.log = &g_OperationLog;
  context.alarms = &g_AlarmEventQueue;
  context.sound = &sound_;
  context.services = &GetAppServices();
  context.appRoot = platform::sys::AppRoot();
  context.windows = windows_.get();
  // Runs after every field is set, so the hook can replace any of them before the context is moved
  // into the engine.
  if (change_) change_(context);
  engine_ = std::make_unique<CEngine>(std::move(context));
  return *engine_;
}

// Needs Make first, as both pointers are dereferenced unchecked.
void ProgramEngine::AttachFrame(CMainFrame& frame) {
  windows_->SetFrame(&frame);
  windows_->SetDeviceTree(&frame.View().Tree());
  windows_->SetPreviewGrid(&frame.View().Grid());
  // The handle is fetched on call because the window is not created yet.
  engine_->AttachFrame(&frame, [&frame] { return frame.GetSafeHwnd(); });
}

void InstallMainFrameWithEngine(CVistrelApp& app, ProgramEngine& engine, MainFrameParts parts) {
  SetMainWindowFactory([&app, &engine, parts]() mutable -> std::unique_ptr<ui::Window> {
    // The frame holds the engine by pointer and the engine the frame: the
    // engine first, the frame given to it before its window is created.
    parts.engine = &engine.Make();
    auto frame = std::make_unique<CMainFrame>(app, parts);
    engine.AttachFrame(*frame);
    return frame;
  });
}
