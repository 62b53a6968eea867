#pragma once
// The batch IR-cut tool (template 1732, [IDD_DLG_BATCH]): every camera of the
// device registry with a check box; the manual set sends the chosen IR-cut
// mode to each checked camera, one after another on a worker thread, and
// shows each camera's result as it arrives; the timed group stores the
// cameras' daily colour-mode window in "config\TaskConfig.xml".
//
// Threads: the user-interface thread owns the dialog; one worker per run
// (`std::thread`) sends the commands. The worker reads only the run's rows
// and mode, fixed before it starts and not changed while it runs (the set
// button does nothing meanwhile), and the cancel flag and event; it reports
// only by posting WM_BATCH_ITEM_DONE and WM_BATCH_DONE to the dialog's handle.
// The user-interface thread never waits for the worker except in StopWorker,
// which first cancels the request in flight, so the join waits for nothing
// else; closing the dialog (close box or Esc) stops a run that way.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/devices/net/CameraCommand.h"
#include "client/devices/model/DefaultDeviceLogin.h"
#include "client/devices/net/HttpSocket.h"
#include "client/devices/stores/StoreContext.h"
#include "client/devices/stores/TimingTaskStore.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListView.h"

class CDeviceMng;

inline constexpr int IDD_DLG_BATCH = 1732;
inline constexpr int IDC_LIST_DEVICES = 16165;
inline constexpr int IDC_STATIC_DEVICELIST = 16177;
inline constexpr int IDC_STATIC_MANUAL = 16175;
inline constexpr int IDC_STATIC_MODEL = 16176;
inline constexpr int IDC_COMBO_MODE = 16107;
inline constexpr int IDC_BTN_EXEC_IRCUT = 16161;
inline constexpr int IDC_PROGRESS_IRCUT = 16164;
inline constexpr int IDC_STATIC_TIMER = 16178;
inline constexpr int IDC_CHECK_TIMER = 1588;
inline constexpr int IDC_STATIC_COLOR = 16179;
inline constexpr int IDC_TIME_START = 16167;
inline constexpr int IDC_TIME_STOP = 16166;
inline constexpr int IDC_BTN_TIMER = 1006;

const ui::DialogTemplate& BatchCfgDlgTemplate();

// One checked camera of a run, copied on the user-interface thread.
struct BatchRunRow {
  std::string ip;       // list column 2
  std::string name;     // list column 1
  int httpPort = 0;     // list column 3
  int row = 0;          // list row index
  std::string loginName;  // the camera's own, or the default device login
  std::string password;   // unprotected, as the registry holds it
};

class CBatchCfgDlg : public ui::Dialog {
 public:
  // The section of the language file that holds the dialog's texts.
  static constexpr char kSection[] = "IDD_DLG_BATCH";

  explicit CBatchCfgDlg(ui::Window* parent = nullptr);
  ~CBatchCfgDlg() override;

  // Seams, set before the dialog runs: the registry whose cameras are listed
  // (default g_pDeviceMng), the timed-setting store (default the process's
  // record over ProcessStoreContext()), the credential of cameras without a
  // login name, and the time-outs of each camera.
  void SetDeviceRegistry(const CDeviceMng* registry) { registry_ = registry; }
  void SetTimingTask(const StoreContext& context, TimingTaskConfig& record);
  void SetDefaultLogin(DefaultDeviceLogin login) { defaultLogin_ = std::move(login); }
  void SetTimeouts(const CameraCommandTimeouts& timeouts) { timeouts_ = timeouts; }

  ui::ListView* List() const { return Item<ui::ListView>(IDC_LIST_DEVICES); }
  const std::vector<BatchRunRow>& RunRows() const { return rows_; }
  bool IsRunning() const { return worker_.joinable(); }

  // One camera: 0 when it answered 200, else its status code or the failed
  // step (CameraCommand.h). Runs on the worker.
  int SendIrCut(const BatchRunRow& row, int mode) const;

 protected:
  bool OnInitDialog() override;
  void OnDestroy() override;
  // The run: each row in order until cancelled, posting its result. On the worker.
  virtual void RunBatch();
  // 1 when a worker runs (or already ran), 0 when the thread cannot be made.
  int StartWorker();
  // Cancels the run and the request in flight, joins the worker and forgets it.
  void StopWorker();

 private:
  static void WorkerThreadProc(CBatchCfgDlg* dialog);
  void OnExecIrCut();
  void OnTimerSet();
  ui::LRESULT OnItemDone(ui::WPARAM row, ui::LPARAM result);
  ui::LRESULT OnBatchDone(ui::WPARAM, ui::LPARAM);
  void FillCameras();
  void ShowProgress(bool shown);

  const CDeviceMng* registry_;
  const StoreContext* taskContext_;
  TimingTaskConfig* taskRecord_;
  DefaultDeviceLogin defaultLogin_;
  CameraCommandTimeouts timeouts_ = kIrCutCommandTimeouts;

  // The current run: set on the user-interface thread before the worker
  // starts, then only read until it is joined.
  std::vector<BatchRunRow> rows_;
  int mode_ = 0;
  ui::HWND target_ = ui::kNoWindow;
  int done_ = 0;  // results shown so far (user-interface thread)

  std::thread worker_;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancel_{false};
  std::unique_ptr<HttpCancel> httpCancel_;  // one per run
};
