#pragma once
// TControlPanelDlg: the control-panel page (child dialog 1714): seven bitmap
// buttons with a label under each that open the configuration dialogs, the
// user management, the log viewer, the batch IR-cut tool and the help file.
// What each button opens is a runner the main window hands in; an empty
// runner opens nothing. The guarded runners check the operator's right
// themselves and show IDS_NO_RIGHT without it.
// User-interface thread only.
#include <array>
#include <functional>
#include <string>

#include "client/controls/BitButtonNL.h"
#include "client/video/LiveChildDialog.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"

inline constexpr int IDD_DLG_CONTROL_PANEL = 1714;
inline constexpr int IDC_PANEL_OPTIONS = 1716;
inline constexpr int IDC_PANEL_USERS = 1717;
inline constexpr int IDC_PANEL_SCHEDULE = 1719;
inline constexpr int IDC_PANEL_SCHEME = 1547;
inline constexpr int IDC_PANEL_LOG = 1721;
inline constexpr int IDC_PANEL_BATCH = 1720;
inline constexpr int IDC_PANEL_HELP = 1722;
inline constexpr ui::COLORREF kControlPanelBackground = 0xCCCCCC;

const ui::DialogTemplate& ControlPanelTemplate();

// What the panel's buttons run, each with the panel as parent.
struct ControlPanelRunners {
  using Runner = std::function<void(ui::Window* parent)>;
  Runner options;   // 1716, RIGHT_OPTION
  Runner users;     // 1717
  Runner schedule;  // 1719, RIGHT_RECORDPLAN
  Runner scheme;    // 1547, RIGHT_ALARMSCHEME
  Runner logs;      // 1721
  Runner batch;     // 1720
};

// The help file of an app root: "Help.pdf" beside the program.
std::string HelpFilePath();

class TControlPanelDlg : public CLiveChildDialog {
 public:
  // One button: its id, its bitmap resource, its label's id and text key.
  struct ButtonSpec {
    int id;
    int bitmap;
    int labelId;
    const char* labelKey;
  };
  static const std::array<ButtonSpec, 7>& Buttons();

  TControlPanelDlg();
  ~TControlPanelDlg() override;

  void SetRunners(ControlPanelRunners runners) { runners_ = std::move(runners); }
  // The labels from [IDD_DLG_CONTROL_PANEL].
  void SetTexts();
  CBitButtonNL& Button(int index) { return buttons_[static_cast<std::size_t>(index)]; }

 protected:
  bool OnInitDialog() override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  const ui::Brush* OnCtlColor(ui::Dc& dc, ui::Window* control, ui::UINT controlType) override;

 private:
  void Run(const ControlPanelRunners::Runner& runner);
  void OnHelp();
  void Layout();

  std::array<CBitButtonNL, 7> buttons_;
  std::array<ui::Static, 7> labels_;
  ControlPanelRunners runners_;
  ui::Brush transparent_;
};
