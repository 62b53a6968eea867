#pragma once
// CChannelInfoDlg: one channel of a camera (template 168, texts of
// [IDD_DLG_CHINFO]): its name, the stream it shows, the alarm schemes of its
// motion and alarm-input events and its record schedule, as its ChannelMng
// row holds them. Its OK checks the name, writes the row, lets the tree that
// opened it reload the channel, applies a changed stream or record schedule
// to a channel whose connection is open, and closes the dialog; a refused
// save says why and leaves it open. User-interface thread only.
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"

class CDeviceTree;
class CIDevice;

inline constexpr int IDD_DLG_CHINFO = 168;
inline constexpr int IDC_CHINFO_STREAM = 1074;
inline constexpr int IDC_CHINFO_NAME = 1151;
inline constexpr int IDC_CHINFO_NUMBER = 1163;
inline constexpr int IDC_CHINFO_MOTION = 1309;
inline constexpr int IDC_CHINFO_ALARMIN = 1089;
inline constexpr int IDC_CHINFO_SCHEDULE = 1306;

const ui::DialogTemplate& ChannelInfoDlgTemplate();

class CChannelInfoDlg : public ui::Dialog {
 public:
  static constexpr int kNameChars = 32;
  static constexpr int kStoredRecords = 10;

  // `tree` (the opener's) shows the channel and outlives the dialog.
  explicit CChannelInfoDlg(CDeviceTree& tree);

  // The channel edited (the opener sets it).
  void SetChannel(CIDevice* channel) { channel_ = channel; }

  // Whether another channel of the same camera has exactly this name.
  bool IsDuplicateName(const std::string& name) const;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override;

 private:
  void InitTexts();
  void FillSchemeCombos();
  void LoadChannel();
  // True when the row was written.
  bool OnApply();
  // The entry whose item data is `id` becomes the selection (entry 0, none,
  // when no entry has it); the id of the selected entry.
  static void SelectById(ui::ComboBox* combo, int id);
  static int SelectedId(const ui::ComboBox* combo);
  // The template's combos.
  ui::ComboBox* Combo(int id) const { return Item<ui::ComboBox>(id); }

  std::string name_;
  std::string channelNumber_ = "1";
  int streamType_ = 0;
  std::string channelId_;
  int devId_ = 0;
  CDeviceTree& tree_;
  CIDevice* channel_ = nullptr;
};
