#pragma once
// The alarm-scheme dialog (template 276, [IDD_DLG_SCHEME]): the ten schemes of
// AlarmSchemeStore in a list and the chosen one's name, sound and its
// duration, alarm recording and its length, pop-up video and snapshot; the
// save button writes the chosen scheme at once. Enter and Esc do not close it,
// the close box does. Run modally from the control panel. User-interface
// thread only.
#include <string>
#include <string_view>
#include <vector>

#include "client/devices/stores/AlarmSchemeStore.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListView.h"

inline constexpr int IDD_DLG_SCHEME = 276;
inline constexpr int IDC_LIST_SCHEME = 1296;
inline constexpr int IDC_BTN_SCHEME_MODIFY = 1292;
inline constexpr int IDC_STATIC_SCHEME_NAME = 1298;
inline constexpr int IDC_EDIT_SCHEME_NAME = 1151;
inline constexpr int IDC_CHECK_SOUND = 1275;
inline constexpr int IDC_STATIC_RINGTIME = 1377;
inline constexpr int IDC_COMBO_RINGTIME = 1301;
inline constexpr int IDC_STATIC_SECOND_RING = 1378;
inline constexpr int IDC_CHECK_REC = 1232;
inline constexpr int IDC_STATIC_RECORDTIME = 1380;
inline constexpr int IDC_COMBO_RECTIME = 1092;
inline constexpr int IDC_STATIC_SECOND_REC = 1382;
inline constexpr int IDC_CHECK_POP = 1302;
inline constexpr int IDC_CHECK_CAPTURE = 1274;
inline constexpr int kSchemeNameChars = 32;

const ui::DialogTemplate& SchemeDlgTemplate();

// The entries of a duration list text: each piece up to a ",", then the rest
// after the last "," (an empty entry when the text ends with ",").
std::vector<std::string> DurationPieces(std::string_view text);
// The entry whose decimal value is `seconds`, every piece compared, the last
// one included; 0 (the first entry) when none is.
int DurationIndex(std::string_view text, int seconds);

// Fills a drop-down list with the entries of the text, in order.
void FillDurationCombo(ui::ComboBox& combo, std::string_view text);
// Selects the entry of `seconds` in a list filled from the same text.
void SelectDuration(ui::ComboBox& combo, std::string_view text, int seconds);

class CSchemeDlg : public ui::Dialog {
 public:
  // The section of the language file that holds the dialog's texts.
  static constexpr char kSection[] = "IDD_DLG_SCHEME";

  explicit CSchemeDlg(ui::Window* parent = nullptr, AlarmSchemeStore& store = AlarmSchemeStore::GetInstance());

  ui::ListView* List() const { return Item<ui::ListView>(IDC_LIST_SCHEME); }
  int SelectedRow() const { return selectedRow_; }

  // Enter and Esc are swallowed before the dialog sees them.
  bool PreTranslateMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

 protected:
  bool OnInitDialog() override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  void OnListClick(ui::NMHDR* header, ui::LRESULT* result);
  void OnSave();
  void OnSoundClicked();
  void OnRecordClicked();
  // The list at (5, 5), 250 pixels wide and 60 shorter than the client area.
  void PlaceList(int clientHeight);
  void FillList();
  void LoadScheme();
  // Each duration list is usable exactly while its check is set.
  void EnableDurations();
  // The decimal value of a combo's selected entry; `fallback` without one.
  int SelectedSeconds(int comboId, int fallback) const;

  AlarmSchemeStore& store_;
  std::string name_;
  int sound_ = 0;
  int record_ = 0;
  int preview_ = 0;
  int selectedRow_ = -1;
  int capture_ = 0;
};
