#pragma once
// CMyMenu: the owner-drawn popup menu behind every context menu of the
// program. Each item is drawn on the skin strip "MenuBK.bmp" (its width is
// where the text area begins), with the check mark "MenuCheck.bmp" at
// (2, 2), its own highlight, separator and greyed colours.
//
// How a window shows one: construct it with the item size, CreatePopupMenu,
// append each item owner-drawn with its command id and the address of its
// MenuItemData (separators with id 0 and kind 0; a submenu is another
// CMyMenu appended with AppendSubMenu), check or grey items, then
// TrackPopupMenu(TPM_RIGHTBUTTON, x, y, owner). Tracking is modal: it returns
// only when the menu has closed, and the chosen command reaches the owner as
// a posted WM_COMMAND, which carries only the id. So item data on the
// caller's stack is alive for as long as the menu reads it.
#include <string>
#include <utility>

#include "platform/ui/Gdi.h"
#include "platform/ui/PopupMenu.h"

// The item data of one owner-drawn item; the caller owns it.
class MenuItemData {
 public:
  MenuItemData() = default;
  MenuItemData(std::string itemText, int itemKind) : text(std::move(itemText)), kind(itemKind) {}
  virtual ~MenuItemData() = default;

  static constexpr int kText = 1;
  static constexpr int kSeparator = 0;
  static constexpr int kNoSize = -1;
  static constexpr int kUnknown = 2;  // any other kind: the framework measures it, only its ground is drawn

  std::string text;  // the caption, empty for a separator
  int kind = kText;  // 1 a text item, 0 a separator, -1 an item of no size
};

class CMyMenu : public ui::PopupMenu {
 public:
  // Loads the two skin bitmaps; one that does not load is not drawn. Callers
  // use 100 x 20, 100 x 25, 150 x 20 and 165 x 20. A text item is made wider
  // than `itemWidth` where its text needs it: no language's text is cut.
  CMyMenu(int itemWidth, int itemHeight);
  ~CMyMenu() override;

  void DrawItem(ui::DRAWITEMSTRUCT* record) override;
  void MeasureItem(ui::MEASUREITEMSTRUCT* record) override;
  // The width a text item needs to show all of `text`.
  int WidthForText(const std::string& text) const;

  static constexpr ui::COLORREF kBackColor = ui::RGB(229, 225, 225);
  static constexpr ui::COLORREF kSeparatorColor = ui::RGB(197, 194, 184);
  static constexpr ui::COLORREF kHighlightFill = ui::RGB(189, 203, 231);
  static constexpr ui::COLORREF kHighlightFrame = ui::RGB(49, 106, 197);
  static constexpr ui::COLORREF kGreyedText = ui::RGB(192, 192, 192);
  static constexpr int kTextIndent = 12;
  static constexpr int kSeparatorHeight = 4;
  static constexpr int kCheckSize = 14;

 private:
  ui::Bitmap background_;
  ui::Bitmap check_;
  int itemWidth_;
  int itemHeight_;
};
