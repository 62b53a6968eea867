/*
 * Builds a tabbed dialog out of PropertyPage child dialogs. OnInitDialog lays out the tab bar,
 * page area and buttons, and SetActivePage then handles every page change, whether from a tab
 * click, from code or from a refused OK. Pages get their windows on first showing, and OnOK and
 * OnCancel deal only with pages that were shown.
 */
#include "platform/ui/PropertySheet.h"

#include <QTabBar>

#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

constexpr int kTabHeight = 24;
constexpr int kMargin = 7;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;

DialogTemplate SheetTemplate(const std::string& caption) {
  DialogTemplate t;
  t.id = 0;
  t.caption = caption;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // These places are provisional: OnInitDialog moves both buttons and sets their texts.
  t.controls = {
      {ControlKind::DefPushButton, IDOK, "", {0, 0, 50, 14}, "OK"},
      {ControlKind::PushButton, IDCANCEL, "", {0, 0, 50, 14}, "Cancel"},
  };
  return t;
}

}  // namespace

PropertyPage::PropertyPage(const DialogTemplate& dialogTemplate, const std::string& title)
    : Dialog(dialogTemplate), title_(title) {
  DialogTemplate& t = MutableTemplate();
  // Turns a free-standing dialog into a frameless child. It starts hidden, so that SetActivePage
  // can place it before showing it.
  t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE)) | WS_CHILD;
  t.place.x = 0;
  t.place.y = 0;
}

// A page does not close anything itself; the sheet calls these and then ends the dialog.
void PropertyPage::OnOK() { UpdateData(true); }
void PropertyPage::OnCancel() {}
bool PropertyPage::OnApply() {
  OnOK();
  return true;
}
bool PropertyPage::OnSetActive() { return true; }
bool PropertyPage::OnKillActive() { return true; }

PropertySheet::PropertySheet(const std::string& caption, Window* parent, int firstPage)
    : Dialog(SheetTemplate(caption), parent), caption_(caption), first_(firstPage) {}

// Keeps a pointer without owning the page, so the page must outlive its use here. Tabs are made in
// OnInitDialog; a page added later gets none.
void PropertySheet::AddPage(PropertyPage& page) { pages_.push_back(&page); }

PropertyPage* PropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

void PropertySheet::SetButtonTexts(const std::string& ok, const std::string& cancel) {
  okText_ = ok;
  cancelText_ = cancel;
  if (IsWindow()) {
    SetDlgItemText(IDOK, ok);
    SetDlgItemText(IDCANCEL, cancel);
  }
}

Rect PropertySheet::GetTabRect(int index) const {
  auto* tabs = static_cast<QTabBar*>(tabs_);
  if (tabs == nullptr || !IsWindow() || index < 0 || index >= tabs->count()) return Rect{};
  // Moves the tab from the bar's coordinates to those of the bar's parent. Right and bottom are
  // exclusive: a tab 60 wide at 0, in a bar at 7, gives 7 to 67.
  const QRect tab = tabs->tabRect(index).translated(tabs->pos());
  return Rect{tab.left(), tab.top(), tab.left() + tab.width(), tab.top() + tab.height()};
}

bool PropertySheet::OnInitDialog() {
  // The page area is as large as the largest page.
  int width = 200;
  int height = 100;
  for (PropertyPage* page : pages_) {
    // Measured from the template, since the pages have no windows yet.
    const Rect r = page->MapDialogRect(DluRect{0, 0, page->Template().place.cx, page->Template().place.cy});
    width = std::max(width, r.Width());
    height = std::max(height, r.Height());
  }
  auto* tabs = new QTabBar(ClientWidget(this));
  tabs->setExpanding(false);
  for (PropertyPage* page : pages_) tabs->addTab(ToQ(page->Title()));
  tabs->setGeometry(kMargin, kMargin, width, kTabHeight);
  tabs->show();
  tabs_ = tabs;
  // At the smallest page area, 200 by 100, this gives a height of 168 and a width of 214. The
  // buttons sit at 138, OK from 50 to 125 and Cancel from 132 to 207, in line with the page area's
  // right edge.
  const int total = kMargin + kTabHeight + height + kMargin + kButtonHeight + kMargin;
  MoveWindow(0, 0, width + 2 * kMargin, total, false);
  const int buttonsTop = kMargin + kTabHeight + height + kMargin;
  if (Window* ok = GetDlgItem(IDOK))
    ok->MoveWindow(width + kMargin - 2 * kButtonWidth - kMargin, buttonsTop, kButtonWidth, kButtonHeight);
  if (Window* cancel = GetDlgItem(IDCANCEL))
    cancel->MoveWindow(width + kMargin - kButtonWidth, buttonsTop, kButtonWidth, kButtonHeight);
  SetDlgItemText(IDOK, okText_);
  SetDlgItemText(IDCANCEL, cancelText_);
  SetWindowText(caption_);
  PropertySheet* self = this;
  // Connected only after the tabs are added, because adding the first one already emits
  // currentChanged.
  QObject::connect(tabs, &QTabBar::currentChanged, [self](int index) { self->SetActivePage(index); });
  // With three pages, a first page of 5 becomes 2. With none the index is 0 and SetActivePage
  // returns false.
  SetActivePage(std::clamp(first_, 0, std::max(0, GetPageCount() - 1)));
  return true;
}

bool PropertySheet::SetActivePage(int index) {
  PropertyPage* page = GetPage(index);
  if (page == nullptr || !IsWindow()) return false;
  if (PropertyPage* old = GetPage(active_)) {
    if (old != page) {
      if (!old->OnKillActive()) return false;
      old->ShowWindow(SW_HIDE);
    }
  }
  if (!page->IsWindow()) {
    // A page is made and initialised the first time it is shown.
    page->Create(this);
    page->MoveWindow(kMargin, kMargin + kTabHeight, page->GetWindowRect().Width(), page->GetWindowRect().Height(),
                     false);
    page->shown_ = true;
  }
  active_ = index;
  if (auto* tabs = static_cast<QTabBar*>(tabs_)) {
    // Setting the index emits currentChanged, which would call this method again from within
    // itself.
    const QSignalBlocker block(tabs);
    tabs->setCurrentIndex(index);
  }
  page->ShowWindow(SW_SHOW);
  page->OnSetActive();
  return true;
}

void PropertySheet::OnOK() {
  if (PropertyPage* current = GetPage(active_)) {
    if (!current->OnKillActive()) return;
  }
  for (int i = 0; i < GetPageCount(); ++i) {
    PropertyPage* page = pages_[static_cast<std::size_t>(i)];
    // A page never shown holds no input and has no window to read. The others apply in order: if
    // the second of three refuses, the first stays applied and the third is not asked.
    if (!page->WasShown() || !page->IsWindow()) continue;
    if (!page->OnApply()) {
      // Closing now would throw away what the operator typed on this page
      // and on the pages after it.
      SetActivePage(i);
      return;
    }
  }
  EndDialog(IDOK);
}

void PropertySheet::OnCancel() {
  for (PropertyPage* page : pages_) {
    if (page->WasShown() && page->IsWindow()) page->OnCancel();
  }
  EndDialog(IDCANCEL);
}

}  // namespace ui
