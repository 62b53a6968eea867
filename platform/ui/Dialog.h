#pragma once
// Dialogs from templates. A template is a C++ table: the dialog's id and
// resource symbol (its language section), its size in dialog units, font,
// styles, caption and controls, each with kind, id, place and size in dialog
// units, style flags, template text and language key. Dialog units convert to
// pixels with fixed base units per font and size, so layouts do not depend on
// the fonts installed.
//
// A dialog class writes:
//
//   const ui::DialogTemplate kLogin{151, "IDD_DLG_LOGIN", {0, 0, 237, 156}, "宋体", 9,
//       ui::WS_POPUP | ui::DS_MODALFRAME, 0, "登录", {
//         {ui::ControlKind::DefPushButton, ui::IDOK, "IDOK", {115, 200, 62, 22}, "登录"},
//         {ui::ControlKind::Edit, 1608, "", {124, 109, 146, 17}, "", ui::ES_AUTOHSCROLL},
//       }};
//   class CLoginDlg : public ui::Dialog {
//    public:
//     CLoginDlg() : ui::Dialog(kLogin) { MapCommand(1107, &CLoginDlg::OnRemember); }
//     void DoDataExchange(ui::DataExchange& dx) override { ui::DDX_Text(dx, 1152, m_password, 15); }
//     bool OnInitDialog() override { ...; return ui::Dialog::OnInitDialog(); }
//   };
//   CLoginDlg dlg; if (dlg.DoModal() == ui::IDCANCEL) ...
//
// Enter presses the default button (else IDOK), Esc and the close box are
// IDCANCEL; PreTranslateMessage is the per-dialog key filter.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/Clock.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Window.h"

namespace ui {

enum class ControlKind {
  PushButton,
  DefPushButton,
  OwnerDrawButton,
  CheckBox,
  RadioButton,
  GroupBox,
  Static,        // left-aligned text (SS_CENTER or SS_RIGHT in the style for others)
  EtchedLine,    // a horizontal etched line
  Picture,       // a static that shows a bitmap
  Edit,
  ComboBox,      // a drop-down list (CBS_DROPDOWN in the style for an editable one)
  ListBox,
  ListView,      // report view
  TreeView,
  IpAddress,
  DatePicker,
  TimePicker,
  Progress,
  Slider,
  Custom,        // a placeholder child window that a dialog class replaces
};

struct DluRect {
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
};

struct ControlTemplate {
  ControlKind kind = ControlKind::Static;
  int id = 0;
  // The language key (usually the control's IDC_ symbol); empty: no text from the language file.
  std::string key;
  DluRect place;
  std::string text;  // the template text
  DWORD style = 0;   // extra style bits (ES_PASSWORD, ES_NUMBER, SS_CENTER, LVS_ ...)
  DWORD exStyle = 0;
  bool hidden = false;
  bool disabled = false;
  // A missing language key keeps the template text instead of emptying it.
  bool keepTextWhenMissing = false;
  // Style bits of the kind's defaults to drop (a resource script's "NOT
  // WS_BORDER": an edit without a frame). A type given in `style` (BS_, SS_,
  // CBS_) replaces the kind's default type.
  DWORD removeStyle = 0;
};

struct DialogTemplate {
  int id = 0;
  std::string symbol;  // IDD_...: the language section
  DluRect place;
  std::string fontFace = "宋体";
  int fontPoints = 9;
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  DWORD exStyle = 0;
  std::string caption;
  std::vector<ControlTemplate> controls;
};

// Fixed dialog base units (pixels per 4 horizontal and 8 vertical units).
Size DialogBaseUnits(const std::string& face, int points);
// Dialog units to pixels with those base units (MulDiv rounding).
Rect DluToPixels(const DluRect& place, Size baseUnits);

// Language lookup: the text of (section, key), or nullopt when the key is missing.
using TextLookup = std::function<std::optional<std::string>(std::string_view section, std::string_view key)>;

class Dialog;

// One data exchange: UpdateData builds it and DoDataExchange passes it to the
// DDX_ helpers, which load the controls (save = false) or read and check
// them (save = true). The first failing check shows the framework's message,
// puts the focus on the control and stops the exchange.
class DataExchange {
 public:
  DataExchange(Dialog& dialog, bool saveAndValidate) : dialog_(dialog), m_bSaveAndValidate(saveAndValidate) {}
  Dialog& dialog() const { return dialog_; }
  Window* Control(int id) const;
  bool Failed() const { return failed_; }
  // Shows `message` through the message box hook, focuses the control, stops.
  void Fail(int controlId, const std::string& message);

 private:
  Dialog& dialog_;
  bool failed_ = false;

 public:
  const bool m_bSaveAndValidate;
};

// The framework's messages of a failed exchange.
inline constexpr const char* kParseIntMessage = "Please enter an integer.";
inline constexpr const char* kMaxCharsMessage = "Enter no more than %d characters.";

// Text; with maxChars above 0 the edit takes at most that many characters and
// a longer text fails when saved.
void DDX_Text(DataExchange& dx, int id, std::string& value, int maxChars = 0);
// A fixed byte field of a record (cut on a character boundary, zero-filled).
void DDX_Text(DataExchange& dx, int id, char* field, std::size_t fieldSize);
void DDX_Text(DataExchange& dx, int id, int& value);
void DDX_Text(DataExchange& dx, int id, unsigned& value);
// The 32-bit address of an IP address control, first octet high.
void DDX_IPAddress(DataExchange& dx, int id, std::uint32_t& value);
void DDX_Check(DataExchange& dx, int id, int& value);
// The index of the checked radio button of the group that starts at firstId (-1 none).
void DDX_Radio(DataExchange& dx, int firstId, int& value);
void DDX_CBIndex(DataExchange& dx, int id, int& index);
void DDX_DateTimeCtrl(DataExchange& dx, int id, platform::sys::LocalTime& value);
// Subclasses the template control with `control` (the control object takes it over).
void DDX_Control(DataExchange& dx, int id, Window& control);

// A modal run that a test answers instead of the user (see platform/ui/testing).
struct ModalRequest {
  enum class Kind { Dialog, FileDialog, FolderDialog };
  Kind kind = Kind::Dialog;
  Dialog* dialog = nullptr;  // for Kind::Dialog: created and initialised, not shown
  int templateId = 0;
  std::string symbol;
  std::string caption;
  std::string filter;  // file dialogs: the system's filter text
  std::string initialPath;  // file dialogs: the file the dialog starts at
};
struct ModalAnswer {
  int result = IDCANCEL;
  std::string path;  // file and folder dialogs
};
// Installed by tests: answers a modal run (nullopt runs it for real). For a
// dialog, the hook may act on it (set controls, press buttons); a dialog that
// ended meanwhile keeps its own result.
using ModalHook = std::function<std::optional<ModalAnswer>(ModalRequest&)>;
void SetModalHook(ModalHook hook);
const ModalHook& GetModalHook();

// The dialog whose modal run waits for its answer now (the innermost of
// nested runs, a scripted one too); null when no dialog runs modal.
Dialog* RunningModalDialog();
// Every dialog whose modal run waits now, the outermost first.
std::vector<Dialog*> ModalDialogRuns();
// Whether a modal run waits for an answer now: a dialog's, a box's or a
// file dialog's. User-interface thread only, as the runs are.
bool IsModalRunWaiting();

class Dialog : public Window {
 public:
  explicit Dialog(const DialogTemplate& dialogTemplate, Window* parent = nullptr);
  ~Dialog() override;

  // Creates the dialog, initialises it, shows it and runs until EndDialog;
  // returns the result (IDCANCEL when the window could not be made).
  virtual int DoModal();
  // Creates a modeless or child dialog (WS_CHILD in the template), hidden.
  bool Create(Window* parent = nullptr);
  // Creates a modeless popup dialog, hidden, that belongs to the window of
  // `parent`: the window manager keeps it above that window (a click on the
  // owner never buries it) as it keeps a modal run. A maximise box in the
  // template stays.
  bool CreateOwned(Window* parent);
  void EndDialog(int result);
  bool IsModal() const { return modal_; }
  bool HasEnded() const { return ended_; }
  int Result() const { return result_; }

  const DialogTemplate& Template() const { return template_; }
  Size BaseUnits() const { return baseUnits_; }
  // Dialog units of this dialog's font to pixels (MapDialogRect).
  Rect MapDialogRect(const DluRect& place) const;

  // Controls by id.
  Window* GetDlgItem(int id) const;
  template <class T>
  T* Item(int id) const {
    return dynamic_cast<T*>(GetDlgItem(id));
  }
  void SetDlgItemText(int id, const std::string& text);
  std::string GetDlgItemText(int id) const;
  void SetDlgItemInt(int id, int value);
  int GetDlgItemInt(int id, bool* ok = nullptr) const;
  void CheckDlgButton(int id, int state);
  int IsDlgButtonChecked(int id) const;
  void CheckRadioButton(int firstId, int lastId, int checkId);
  // `control` takes over the template control of that id (keeps its place,
  // text, style); false when there is none or the kinds differ.
  bool SubclassDlgItem(int id, Window& control);
  // The push button Enter presses: the BS_DEFPUSHBUTTON one, else IDOK.
  int GetDefID() const;
  void SetDefID(int id);

  // Language texts: caption from TITLE, each control with a key from its key
  // (section = the template's symbol); a missing key gives an empty text
  // unless the control keeps its template text.
  void ApplyLanguageTexts(const TextLookup& lookup);

  bool UpdateData(bool saveAndValidate = true);
  virtual void DoDataExchange(DataExchange& dx);

  bool OnDialogKey(int virtualKey, Window* focus) override;

 protected:
  // WM_INITDIALOG: the default loads the controls (UpdateData(false)) and
  // returns true (the focus goes to the first control that takes it).
  virtual bool OnInitDialog();
  // IDOK: the default reads the controls and ends with IDOK when they pass.
  virtual void OnOK();
  // IDCANCEL (also Esc and the close box): ends with IDCANCEL.
  virtual void OnCancel();
  bool OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnClose() override;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Builds the window and the controls of the template; a modal or `owned`
  // popup is tied to the window it belongs to.
  bool CreateFromTemplate(Window* parent, bool modal, bool owned = false);
  DialogTemplate& MutableTemplate() { return template_; }

 private:
  DialogTemplate template_;
  Window* parent_;
  Size baseUnits_;
  std::map<int, std::unique_ptr<Window>> owned_;  // template controls not taken over
  std::map<int, Window*> controls_;
  int defId_ = 0;
  bool modal_ = false;
  bool ended_ = false;
  int result_ = IDCANCEL;
  void* loop_ = nullptr;  // the running modal loop
};

}  // namespace ui
