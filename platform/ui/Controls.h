#pragma once
// The standard controls. Each sends its parent the notifications of the
// system's control of the same kind (WM_COMMAND with BN_CLICKED, EN_CHANGE,
// CBN_SELCHANGE, LBN_SELCHANGE ...; WM_NOTIFY for the common controls) and
// asks it for colours (WM_CTLCOLOR) and owner drawing (WM_DRAWITEM).
// Owner-drawn controls call their own DrawItem first; its default sends
// WM_DRAWITEM to the parent, so a control class overrides DrawItem to draw
// itself.
#include <cstdint>
#include <string>

#include "platform/sys/Clock.h"
#include "platform/ui/Window.h"

namespace ui {

inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr int BST_INDETERMINATE = 2;
inline constexpr int CB_ERR = -1;
inline constexpr int LB_ERR = -1;

// Push buttons, default buttons, check boxes, radio buttons and group boxes
// (the style's BS_ type chooses).
class Button : public Window {
 public:
  WidgetKind Kind() const override;
  int GetCheck() const;
  void SetCheck(int state);
  // Clicks the button as the user would: the parent receives BN_CLICKED.
  void Click();
  bool IsPressed() const;  // the left button is down on it
  UINT GetButtonStyle() const { return GetStyle() & BS_TYPEMASK; }
  // The owner-draw request (BS_OWNERDRAW); the default asks the parent.
  virtual void DrawItem(DRAWITEMSTRUCT* record);

 protected:
  void OnPaint() override;
};

// Static texts, etched lines, frames; owner-drawn with SS_OWNERDRAW. Clicks
// notify the parent (STN_CLICKED) with SS_NOTIFY.
class Static : public Window {
 public:
  WidgetKind Kind() const override { return WidgetKind::Static; }
  void SetBitmap(const Bitmap& bitmap);
  virtual void DrawItem(DRAWITEMSTRUCT* record);

 protected:
  void OnPaint() override;
  void OnLButtonDown(UINT flags, Point point) override;
  void OnLButtonDblClk(UINT flags, Point point) override;

 private:
  Bitmap bitmap_;
};

// Single-line edits: a text limit in characters, password, digits only, read-only.
class Edit : public Window {
 public:
  WidgetKind Kind() const override { return WidgetKind::Edit; }
  void LimitText(int maxChars);  // 0: no limit
  int GetLimitText() const;
  void SetReadOnly(bool readOnly = true);
  void SetPasswordChar(char ch);  // 0 shows the text
  void SetSel(int start, int end);
  void ReplaceSel(const std::string& text);
  // Types text as the user would (the limit and the digits rule apply).
  void TypeText(const std::string& text);
};

// Drop-down lists and editable combo boxes with item data.
class ComboBox : public Window {
 public:
  WidgetKind Kind() const override { return WidgetKind::ComboBox; }
  int AddString(const std::string& text);
  int InsertString(int index, const std::string& text);
  int DeleteString(int index);
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);  // -1 clears the selection; CB_ERR when out of range
  int SetItemData(int index, std::intptr_t data);
  std::intptr_t GetItemData(int index) const;
  std::string GetLBText(int index) const;
  int FindStringExact(int startAfter, const std::string& text) const;
  // Selects as the user would: the parent receives CBN_SELCHANGE.
  void UserSelect(int index);
};

class ListBox : public Window {
 public:
  WidgetKind Kind() const override { return WidgetKind::ListBox; }
  int AddString(const std::string& text);
  int InsertString(int index, const std::string& text);
  int DeleteString(int index);
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);
  std::string GetText(int index) const;
  int SetItemData(int index, std::intptr_t data);
  std::intptr_t GetItemData(int index) const;
  void UserSelect(int index);
};

class ProgressCtrl : public Window {
 public:
  WidgetKind Kind() const override { return WidgetKind::Progress; }
  void SetRange32(int lower, int upper);
  void GetRange(int& lower, int& upper) const;
  int SetPos(int pos);  // returns the previous position
  int GetPos() const;
  void SetStep(int step);
  int StepIt();

 private:
  int step_ = 10;
};

// A horizontal trackbar; moves report to the parent as WM_HSCROLL
// (TB_THUMBTRACK while dragging, TB_ENDTRACK at the end).
inline constexpr UINT TB_THUMBPOSITION = 4;
inline constexpr UINT TB_THUMBTRACK = 5;
inline constexpr UINT TB_ENDTRACK = 8;
class SliderCtrl : public Window {
 public:
  WidgetKind Kind() const override { return WidgetKind::Slider; }
  void SetRange(int minimum, int maximum, bool redraw = false);
  int GetRangeMin() const;
  int GetRangeMax() const;
  void SetPos(int pos);
  int GetPos() const;
  void SetPageSize(int size);
};

// The IP address control: four fields, the value with the first octet in the
// most significant byte.
class IpAddressCtrl : public Window {
 public:
  WidgetKind Kind() const override { return WidgetKind::IpAddress; }
  void SetAddress(std::uint32_t address);
  void SetAddress(int b0, int b1, int b2, int b3);
  // The number of non-blank fields; blank fields read as 0.
  int GetAddress(std::uint32_t& address) const;
  void ClearAddress();
  bool IsBlank() const;
};

// Date pickers, and time pickers with DTS_TIMEFORMAT. Changes notify the
// parent with DTN_DATETIMECHANGE.
class DateTimeCtrl : public Window {
 public:
  WidgetKind Kind() const override { return WidgetKind::DateTimePicker; }
  bool SetTime(const platform::sys::LocalTime& time);
  bool GetTime(platform::sys::LocalTime& time) const;
};

}  // namespace ui
