/*
 * Keeps a copy of each row's texts in a record of its own and stores that record's address as the
 * row's item data. The sort callback receives only item data, so the comparison works on the
 * records; adding, changing and deleting rows must therefore keep list and records in step.
 * SetHeadings or LoadColumnInfo has to set the column count before AddItem, which sizes the
 * records by it. Column 0 holds the row number and the check boxes, and its header image serves as
 * a check-all box that follows the rows.
 */
#include "client/controls/SortListCtrl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/devices/base/TextHelpers.h"
#include "data/ArtManifest.h"
#include "platform/ui/AppProfile.h"

namespace {

constexpr const char* kProfileSection = "ListCtrls";
constexpr ui::COLORREF kMagenta = ui::RGB(255, 0, 255);
constexpr int kCheckImageWidth = 16;

// The caller makes sure that four bytes exist from `at` on. The bytes 2C 01 00 00 give 300.
std::uint32_t ReadLittleEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

}  // namespace

CSortListCtrl::CSortListCtrl() {
  MapNotifyReflect(ui::LVN_COLUMNCLICK, [this](ui::NMHDR* header, ui::LRESULT*) {
    OnColumnClick(reinterpret_cast<ui::NMLISTVIEW*>(header)->iSubItem);
    // True ends the click here, unlike the item change below.
    return true;
  });
  MapNotifyReflect(ui::LVN_ITEMCHANGED, [this](ui::NMHDR* header, ui::LRESULT*) {
    const auto* info = reinterpret_cast<ui::NMLISTVIEW*>(header);
    // Until InitSortImages has run there is no header image to update.
    if ((info->uChanged & ui::LVIF_STATE) && imagesInstalled_) UpdateCheckAllImage();
    return false;  // the parent hears of it too
  });
}

CSortListCtrl::~CSortListCtrl() = default;

int CSortListCtrl::OnCreate() { return ui::ListView::OnCreate(); }

void CSortListCtrl::OnDestroy() {
  // The rows' records go before the list does.
  for (int row = 0; row < GetItemCount(); ++row) ui::ListView::SetItemData(row, 0);
  // The item data was zeroed first, so no row still points at a freed record while the list is
  // torn down.
  FreeRecords();
  ui::ListView::OnDestroy();
}

void CSortListCtrl::FreeRecords() { records_.clear(); }

// Reads pairs of heading and width: "Name,120;Address,90" makes two columns, 120 and 90 wide. The
// loop ends when no comma is left, so a trailing semicolon adds nothing, and an empty string
// succeeds without columns.
int CSortListCtrl::SetHeadings(std::string_view headings) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = headings.find(',', at);
    if (comma == std::string_view::npos) break;
    const std::string heading(headings.substr(at, comma - at));
    const std::size_t semicolon = headings.find(';', comma + 1);
    const std::string widthText(headings.substr(
        comma + 1, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - comma - 1));
    const int width = std::atoi(widthText.c_str());
    // A failed insert stops here, but the columns already inserted stay.
    if (InsertColumn(GetColumnCount(), heading, ui::LVCFMT_LEFT, width, -1) < 0) return 0;
    ++columnCount_;
    if (semicolon == std::string_view::npos) break;
    at = semicolon + 1;
  }
  return 1;
}

void CSortListCtrl::LoadColumnInfo(int columnCount) {
  // Set before the early returns, because AddItem needs the count even when no widths are stored.
  columnCount_ = columnCount;
  const std::optional<std::vector<std::uint8_t>> value =
      ui::GetProfileBinary(kProfileSection, std::to_string(GetDlgCtrlID()));
  // The first four bytes hold the count. A valid value for three columns has 16 bytes, 4 for the
  // count and 4 for each width.
  if (!value || value->size() < 4) return;
  const std::vector<std::uint8_t>& bytes = *value;
  const std::uint32_t count = ReadLittleEndian32(bytes, 0);
  // The value must hold exactly its count of widths, one per column.
  if (count != static_cast<std::uint32_t>(GetColumnCount()) ||
      bytes.size() != 4 + 4 * static_cast<std::size_t>(count)) {
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    SetColumnWidth(static_cast<int>(i),
                   static_cast<int>(ReadLittleEndian32(bytes, 4 + 4 * static_cast<std::size_t>(i))));
  }
  Invalidate();
}

int CSortListCtrl::InitSortImages() {
  if (imagesInstalled_) return 1;
  headerImages_ = ui::ImageList();
  headerImages_.Create(kCheckImageWidth, kCheckImageWidth, ui::ILC_COLOR24 | ui::ILC_MASK, 3, 1);
  // Magenta pixels of the strip become transparent through the mask.
  headerImages_.Add(ui::Bitmap::FromResource(art::res::kBitmapCheckAll), kMagenta);
  SetHeaderImageList(headerImages_);
  SetHeaderImage(0, kImageNotAllChecked);
  header_.checkAll = true;
  // From here on, item changes update the header image, which must exist by then.
  imagesInstalled_ = true;
  return 1;
}

CSortListCtrl::RowTexts* CSortListCtrl::RecordOf(int row) const {
  return reinterpret_cast<RowTexts*>(ui::ListView::GetItemData(row));
}

int CSortListCtrl::AddItem(const std::vector<std::string>& texts) {
  // The record has one text per column: missing texts stay empty and surplus ones are dropped.
  auto record = std::make_unique<RowTexts>(static_cast<std::size_t>(std::max(columnCount_, 0)));
  for (std::size_t i = 0; i < record->size() && i < texts.size(); ++i) (*record)[i] = texts[i];
  const int row = InsertItem(GetItemCount(), record->empty() ? std::string() : (*record)[0]);
  // The record is not yet in records_, so it is freed on this return.
  if (row < 0) return -1;
  for (std::size_t column = 1; column < record->size(); ++column) {
    ui::ListView::SetItemText(row, static_cast<int>(column), (*record)[column]);
  }
  // The address stays good when records_ grows, because the vector then moves the owning pointers
  // and not the texts.
  ui::ListView::SetItemData(row, reinterpret_cast<std::intptr_t>(record.get()));
  records_.push_back(std::move(record));
  return row;
}

int CSortListCtrl::SetItemText(int row, int column, const std::string& text) {
  // The list goes first; if it refuses the text, the record stays as it was and the two still
  // agree.
  if (!ui::ListView::SetItemText(row, column, text)) return 0;
  RowTexts* record = RecordOf(row);
  if (record != nullptr && column >= 0 && column < static_cast<int>(record->size())) {
    (*record)[static_cast<std::size_t>(column)] = text;
  }
  return 1;
}

const CSortListCtrl::RowTexts* CSortListCtrl::GetRowTexts(int row) const {
  if (row < 0 || row >= GetItemCount()) return nullptr;
  return RecordOf(row);
}

bool CSortListCtrl::DeleteItem(int row) {
  // The record's address must be read before the row goes, as it cannot be reached through the
  // list afterwards.
  RowTexts* record = row >= 0 && row < GetItemCount() ? RecordOf(row) : nullptr;
  if (!ui::ListView::DeleteItem(row)) return false;
  std::erase_if(records_, [record](const std::unique_ptr<RowTexts>& kept) { return kept.get() == record; });
  return true;
}

bool CSortListCtrl::DeleteAllItems() {
  if (!ui::ListView::DeleteAllItems()) return false;
  FreeRecords();
  return true;
}

void CSortListCtrl::OnColumnClick(int column) {
  if (column == 0) {
    if (header_.checkAll) ToggleCheckAll();
    return;  // column 0 is never sorted
  }
  SortColumn(column);
}

void CSortListCtrl::SortColumn(int column) {
  if (column <= 0 || column >= GetColumnCount()) return;
  // Sorting the same column again flips the direction; another column starts ascending.
  ascending_ = column != sortColumn_ || !ascending_;
  sortColumn_ = column;
  header_.sortColumn = column;
  header_.ascending = ascending_;
  for (int i = 0; i < GetColumnCount(); ++i) {
    // Zero clears the mark of the column sorted before.
    SetHeaderSortMark(i, i == column ? (ascending_ ? ui::HDF_SORTUP : ui::HDF_SORTDOWN) : 0);
  }
  const bool ascending = ascending_;
  SortItems(
      [column, ascending](std::intptr_t a, std::intptr_t b, std::intptr_t) {
        const auto* rowA = reinterpret_cast<const RowTexts*>(a);
        const auto* rowB = reinterpret_cast<const RowTexts*>(b);
        // A row without a record counts as equal, so no null is read.
        if (rowA == nullptr || rowB == nullptr) return 0;
        return CompareRows(*rowA, *rowB, column, ascending);
      },
      0);
  // Column 0 numbers the rows from 1 in their new order. This class's SetItemText writes the
  // number to the record too.
  for (int row = 0; row < GetItemCount(); ++row) SetItemText(row, 0, std::to_string(row + 1));
}

int CSortListCtrl::CompareRows(const RowTexts& a, const RowTexts& b, int column, bool ascending) {
  const std::size_t index = static_cast<std::size_t>(std::max(column, 0));
  const std::string empty;
  const std::string& textA = index < a.size() ? a[index] : empty;
  const std::string& textB = index < b.size() ? b[index] : empty;
  int order = 0;
  if (column == kIpColumn) {
    const std::uint32_t ipA = IPStringToDWord(textA);
    const std::uint32_t ipB = IPStringToDWord(textB);
    order = ipA < ipB ? -1 : (ipA > ipB ? 1 : 0);
  } else {
    // Other columns compare byte by byte, so "10" sorts before "9".
    const int compared = std::strcmp(textA.c_str(), textB.c_str());
    order = compared < 0 ? -1 : (compared > 0 ? 1 : 0);
  }
  // Negating reverses the order and leaves equal rows at 0.
  return ascending ? order : -order;
}

void CSortListCtrl::ToggleCheckAll() {
  // Decided once before the loop, because each SetCheck can bring UpdateCheckAllImage to change
  // the header image. With one of three rows checked, the image shows not all checked, so the
  // click checks all three.
  const bool checkEvery = GetHeaderImage(0) != kImageAllChecked;
  SetHeaderImage(0, checkEvery ? kImageAllChecked : kImageNotAllChecked);
  // Each row whose box changes reports it, and the image follows the rows.
  for (int row = 0; row < GetItemCount(); ++row) SetCheck(row, checkEvery);
}

// One unchecked row is enough to end the search; a list without rows counts as all checked.
void CSortListCtrl::UpdateCheckAllImage() {
  bool every = true;
  for (int row = 0; row < GetItemCount() && every; ++row) every = GetCheck(row);
  SetHeaderImage(0, every ? kImageAllChecked : kImageNotAllChecked);
}
