#pragma once
// The run command's driver: it acts on the running client only through the
// program's own windows, as an operator would. It adds the cameras the
// database lacks with the device tree's add-device command on the root area
// (the form filled and its add button pressed through the framework's modal
// hook), opens each channel that no window plays yet (the saved layout may
// have opened it) in a free window of its own as a tree double-click does,
// and, with a shots folder, waits for every play window to show
// frames, writes pictures of the main window and leaves through the real
// exit flow. Only the run command makes one; a normal start never does.
// User-interface thread only.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Window.h"

class CMainFrame;
class CIDevice;

// A camera of --add-camera ADDRESS:PORT:HTTPPORT.
struct RunJobCamera {
  std::string address;
  int port = 0;
  int httpPort = 0;
};
// Nothing for a text that is not address:port:httpport with ports 1..65535.
std::optional<RunJobCamera> ParseRunJobCamera(std::string_view text);

struct RunJobOptions {
  std::vector<RunJobCamera> addCameras;
  bool playAll = false;
  std::filesystem::path shots;  // empty: the client stays up
  std::string exitPassword;     // for the exit dialog when leaving
  std::chrono::milliseconds videoWait = std::chrono::seconds(30);
};

class RunJobDriver : public ui::Window {
 public:
  RunJobDriver(CMainFrame& frame, RunJobOptions options);
  ~RunJobDriver() override;

  // Runs the job's steps from the message loop on.
  bool Start();
  // 0 when every opened channel showed live video (or nothing was to be
  // shown), 1 otherwise.
  int ExitCode() const { return exitCode_; }
  // Whether the job with a shots folder got to its pictures and the exit.
  bool Finished() const { return finished_; }
  const std::vector<std::string>& ShotsWritten() const { return shotsWritten_; }

 protected:
  void OnTimer(ui::UINT id) override;

 private:
  void AddCameras();
  bool AddCamera(const RunJobCamera& camera);
  bool MoveCamera(CIDevice& node, const RunJobCamera& camera);
  void PlayAll();
  bool AllPlaying(std::vector<std::string>* silent) const;
  void FinishWithShots();
  void PressPageButton(int id);
  void WriteShot(const std::string& name);
  void LeaveThroughExit();

  CMainFrame& frame_;
  RunJobOptions options_;
  std::vector<CIDevice*> opened_;
  std::chrono::steady_clock::time_point waitStart_;
  std::vector<std::string> shotsWritten_;
  int exitCode_ = 0;
  bool finished_ = false;
};
