#include "client/controls/MyMenu.h"

#include <algorithm>

#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

CMyMenu::CMyMenu(int itemWidth, int itemHeight)
    : background_(ui::Bitmap::Load(ui::SkinPath("MenuBK.bmp").string())),
      check_(ui::Bitmap::Load(ui::SkinPath("MenuCheck.bmp").string())),
      itemWidth_(itemWidth),
      itemHeight_(itemHeight) {}

CMyMenu::~CMyMenu() { DestroyMenu(); }

int CMyMenu::WidthForText(const std::string& text) const {
  // The menu is drawn in the default font (the one the tracking's context
  // holds); the text starts past the strip, its one-pixel inset and the
  // indent, and keeps as much room again at the right edge for the mark of a
  // submenu.
  ui::MemoryDc probe(ui::Bitmap::Create(1, 1));
  probe.SelectFont(ui::Font());
  const int stripWidth = background_.IsNull() ? 0 : background_.Width();
  return stripWidth + 1 + kTextIndent + probe.GetTextExtent(text).cx + kTextIndent + 1;
}

void CMyMenu::MeasureItem(ui::MEASUREITEMSTRUCT* record) {
  if (record == nullptr) return;
  const auto* item = reinterpret_cast<const MenuItemData*>(record->itemData);
  if (item == nullptr) return;
  switch (item->kind) {
    case MenuItemData::kNoSize:
      record->itemWidth = 0;
      record->itemHeight = 0;
      break;
    case MenuItemData::kSeparator:
      record->itemWidth = static_cast<ui::UINT>(itemWidth_);
      record->itemHeight = kSeparatorHeight;
      break;
    case MenuItemData::kText:
      record->itemWidth = static_cast<ui::UINT>(std::max(itemWidth_, WidthForText(item->text)));
      record->itemHeight = static_cast<ui::UINT>(itemHeight_);
      break;
    default:
      break;  // the system's values stay
  }
}

void CMyMenu::DrawItem(ui::DRAWITEMSTRUCT* record) {
  if (record == nullptr || record->hDC == nullptr) return;
  const auto* item = reinterpret_cast<const MenuItemData*>(record->itemData);
  const ui::Rect place = record->rcItem;
  const int width = place.Width();
  const int height = place.Height();
  if (width <= 0 || height <= 0) return;
  // Without the strip the text area starts at the left edge.
  const int stripWidth = background_.IsNull() ? 0 : background_.Width();

  ui::Bitmap picture = ui::Bitmap::Create(width, height, kBackColor);
  ui::MemoryDc dc(picture);
  dc.SelectFont(record->hDC->GetCurrentFont());
  if (!background_.IsNull()) {
    ui::MemoryDc strip(background_);
    dc.BitBlt(0, 0, std::min(width, background_.Width()), std::min(height, background_.Height()), strip, 0, 0,
              ui::SRCCOPY);
  }
  if ((record->itemState & ui::ODS_CHECKED) && !check_.IsNull()) {
    ui::MemoryDc mark(check_);
    dc.BitBlt(2, 2, std::min(kCheckSize, check_.Width()), std::min(kCheckSize, check_.Height()), mark, 0, 0,
              ui::SRCCOPY);
  }
  dc.SetTextColor(ui::RGB(0, 0, 0));
  ui::Rect text{stripWidth, 0, width, height};
  dc.FillSolidRect(text, kBackColor);
  text = ui::Rect{text.left + 1, text.top + 1, text.right - 1, text.bottom - 1};

  // An item without data is drawn as one of an unknown kind: the ground only.
  const int kind = item != nullptr ? item->kind : MenuItemData::kUnknown;
  if (kind == MenuItemData::kSeparator) {
    const int middle = (text.top + text.bottom) / 2;
    dc.SelectPen(ui::Pen(ui::PS_SOLID, 1, kSeparatorColor));
    dc.MoveTo(text.left, middle);
    dc.LineTo(text.right, middle);
  } else if (kind == MenuItemData::kText) {
    const bool disabled = (record->itemState & (ui::ODS_DISABLED | ui::ODS_GRAYED)) != 0;
    if ((record->itemState & ui::ODS_SELECTED) && !disabled) {
      dc.SelectBrush(ui::Brush::Solid(kHighlightFill));
      dc.SelectPen(ui::Pen(ui::PS_SOLID, 1, kHighlightFrame));
      dc.Rectangle(text);
    }
    if (disabled) dc.SetTextColor(kGreyedText);
    dc.SetBkMode(ui::TRANSPARENT);
    dc.DrawText(item->text, ui::Rect{text.left + kTextIndent, text.top, text.right, text.bottom},
                ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_LEFT);
  }
  record->hDC->BitBlt(place.left, place.top, width, height, dc, 0, 0, ui::SRCCOPY);
}
