/*
 * Lists the fixed drives with their space, lets the operator tick the record drives and set two
 * limits, then stores them and redirects recordings if needed. drives_ runs parallel to the list
 * rows: opening the page builds both together, and applying looks up letters and free space by row
 * number. Applying validates, writes AppConfig, saves the file and only then touches the recording
 * engine, stopping at the first step that fails. Free space is judged by the figures read when the
 * page opened.
 */
#include "client/manage/settings/RecordcfgPage.h"

#include <sys/statvfs.h>

#include <cstdio>

#include "client/controls/hosts/RecordControl.h"
#include "client/controls/WindowPieces.h"
#include "client/devices/stores/DriveMap.h"
#include "client/devices/base/WindowMessages.h"
#include "client/manage/settings/SettingsTexts.h"
#include "platform/sys/TextLimit.h"

namespace {

constexpr double kGigabyte = 1024.0 * 1024.0 * 1024.0;
constexpr std::uint64_t kMegabyte = 1024 * 1024;

}  // namespace

const ui::DialogTemplate& RecordcfgPageTemplate() {
  using ui::ControlKind;
  static const ui::DialogTemplate kTemplate{
      IDD_PAGE_RECODF_CFG,
      TRecordcfgPage::kSection,
      {0, 0, 340, 160},
      "宋体",
      9,
      ui::WS_CHILD,
      0,
      "",
      {
          // A table of one control a row, which the formatter would split field by field.
          // clang-format off
          {ControlKind::Static, IDC_STATIC_DISK, "IDC_STATIC_DISK", {8, 6, 200, 10}, "录像磁盘:"},
          {ControlKind::ListView, IDC_LIST_DISK, "", {8, 18, 324, 76}, "", ui::LVS_REPORT | ui::LVS_SHOWSELALWAYS | ui::WS_TABSTOP},
          {ControlKind::Static, IDC_STATIC_RESAVE, "IDC_STATIC_RESAVE", {8, 104, 80, 10}, "保留空间:"},
          {ControlKind::Edit, IDC_EDIT_RESERVED_SPACE, "", {92, 101, 60, 14}, "", ui::ES_AUTOHSCROLL | ui::ES_NUMBER | ui::WS_TABSTOP},
          {ControlKind::Static, IDC_STATIC_RESERVED_UNIT, "", {156, 104, 20, 10}, "MB"},
          {ControlKind::Static, IDC_STATIC_TIME, "IDC_STATIC_TIME", {8, 124, 80, 10}, "打包时间:"},
          {ControlKind::Edit, IDC_EDIT_PACKING_TIME, "", {92, 121, 60, 14}, "", ui::ES_AUTOHSCROLL | ui::ES_NUMBER | ui::WS_TABSTOP},
          {ControlKind::Static, IDC_STATIC_MIN, "IDC_STATIC_MIN", {156, 124, 40, 10}, "分钟"},
          // clang-format on
      }};
  return kTemplate;
}

std::optional<DriveSpace> StatDriveSpace(char letter) {
  // The drive map is asked with the letter and a colon, such as "D:"; a letter it does not map
  // yields no result rather than zero sizes.
  const std::optional<std::filesystem::path> folder = MapDrivePath(std::string(1, letter) + ":");
  if (!folder) return std::nullopt;
  struct statvfs stat {};
  if (::statvfs(folder->c_str(), &stat) != 0) return std::nullopt;
  DriveSpace space;
  // statvfs counts blocks in units of f_frsize, not f_bsize. The count is widened to 64 bits
  // before the multiplication so that a large drive cannot overflow a narrower type.
  space.totalBytes = static_cast<std::uint64_t>(stat.f_blocks) * stat.f_frsize;
  // f_bfree includes blocks the file system reserves for privileged processes; f_bavail would
  // leave them out.
  space.freeBytes = static_cast<std::uint64_t>(stat.f_bfree) * stat.f_frsize;
  return space;
}

// For example, 1610612736 bytes give "1.50 GB" and 536870912 bytes give "512.00 M". Zero gives
// "0.00 M", which is also what a drive of unknown size shows.
std::string FormatDriveSize(std::uint64_t bytes) {
  char text[64];
  const double gigabytes = static_cast<double>(bytes) / kGigabyte;
  if (gigabytes >= 1.0) {
    std::snprintf(text, sizeof text, "%.2f GB", gigabytes);
  } else {
    std::snprintf(text, sizeof text, "%.2f M", static_cast<double>(bytes) / static_cast<double>(kMegabyte));
  }
  return text;
}

TRecordcfgPage::TRecordcfgPage() : COptionPage(RecordcfgPageTemplate()), driveSpace_(&StatDriveSpace) {}

void TRecordcfgPage::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_EDIT_RESERVED_SPACE, reservedSpace_);
  ui::DDX_Text(dx, IDC_EDIT_PACKING_TIME, packingTime_);
}

bool TRecordcfgPage::OnInitDialog() {
  ApplyLanguageTexts(AppTextLookup());
  ui::ListView* disks = Disks();
  if (disks != nullptr) InsertListColumns(*disks, AppText(kSection, "IDC_LIST_DISK"));

  const AppConfig& config = GetAppServices().Config();
  openedPackingTime_ = config.PackaginTime;
  openedRecDisk_ = std::string(platform::sys::FieldText(config.RecDisk, sizeof config.RecDisk));
  openedReservedSpace_ = config.ReservedSpace;
  // The edits get these values through DoDataExchange, so they are set before the base call that
  // ends this method.
  reservedSpace_ = openedReservedSpace_;
  packingTime_ = openedPackingTime_;

  if (disks != nullptr) {
    disks->SetExtendedStyle(disks->GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_CHECKBOXES |
                            ui::LVS_EX_SUBITEMIMAGES | ui::LVS_EX_GRIDLINES);
    std::array<std::string, 26> roots;
    int count = 0;
    EnumFixedDrives(roots, count);
    drives_.clear();
    for (int i = 0; i < count; ++i) {
      const std::string& root = roots[static_cast<std::size_t>(i)];
      if (root.empty()) continue;
      // An empty query or a failed one still leaves the drive in the list with both sizes zero. If
      // such a row is ticked, OnApply refuses it, because zero is below the smallest reserve
      // allowed.
      const std::optional<DriveSpace> space = driveSpace_ ? driveSpace_(root[0]) : std::nullopt;
      const DriveSpace known = space.value_or(DriveSpace{});
      const int row = disks->InsertItem(disks->GetItemCount(), "");
      // The letter with the folder it maps to, and the record folder on disk.
      disks->SetItemText(row, 1, root + " (" + ShownDrivePath(root) + ")");
      disks->SetItemText(row, 2, FormatDriveSize(known.totalBytes));
      disks->SetItemText(row, 3, FormatDriveSize(known.freeBytes));
      disks->SetItemText(row, 4, ShownDrivePath(root + "\\VistrelPath\\Record\\Normal\\"));
      // RecDisk is a run of drive letters such as "DE", the form CheckedLetters builds, so a row
      // is ticked when its letter occurs anywhere in it. The match is case-sensitive.
      disks->SetCheck(row, openedRecDisk_.find(root[0]) != std::string::npos);
      // Added in the same pass as the row, and skipped roots add to neither, so list row i and
      // drives_[i] mean the same drive. Sorting or removing rows alone would break this.
      drives_.push_back(DriveRow{root[0], known.freeBytes});
    }
  }
  return COptionPage::OnInitDialog();
}

std::string TRecordcfgPage::CheckedLetters() const {
  std::string letters;
  ui::ListView* disks = Disks();
  if (disks == nullptr) return letters;
  // Bounded by both the list and drives_, so a difference in length cannot index past the vector.
  for (int row = 0; row < disks->GetItemCount() && row < static_cast<int>(drives_.size()); ++row) {
    if (disks->GetCheck(row)) letters += drives_[static_cast<std::size_t>(row)].letter;
  }
  return letters;
}

bool TRecordcfgPage::Refuse(const char* messageKey, int focusId) {
  ShowTipsMessage(this, messageKey);
  // The form keeps what the operator typed, to be mended and sent again.
  if (focusId != 0) {
    if (ui::Window* edit = GetDlgItem(focusId)) edit->SetFocus();
  }
  return false;
}

bool TRecordcfgPage::OnApply() {
  if (!UpdateData(true)) return false;
  if (reservedSpace_ < kMinReservedSpaceMb) return Refuse("IDS_RESERVE_SPACE", IDC_EDIT_RESERVED_SPACE);
  if (packingTime_ < kMinPackingMinutes || packingTime_ > kMaxPackingMinutes) {
    return Refuse("IDS_SWITCH_PACKET_TIME", IDC_EDIT_PACKING_TIME);
  }
  ui::ListView* disks = Disks();
  for (int row = 0; disks != nullptr && row < disks->GetItemCount() && row < static_cast<int>(drives_.size()); ++row) {
    if (!disks->GetCheck(row)) continue;
    // The division rounds down: 10737418239 free bytes count as 10239 MB and fail a reserve of
    // 10240, while one byte more passes.
    const std::uint64_t freeMb = drives_[static_cast<std::size_t>(row)].freeBytes / kMegabyte;
    // The reserve is known to be at least kMinReservedSpaceMb here, so the cast to unsigned cannot
    // turn a negative number into a huge one. The focus id is 0 because no edit is at fault.
    if (freeMb < static_cast<std::uint64_t>(reservedSpace_)) return Refuse("IDS_DISK_LESS_SPACE", 0);
  }

  const std::string checked = CheckedLetters();
  AppConfig& config = GetAppServices().Config();
  // Copied before any of the three fields changes, so CommitConfig can undo them together.
  const AppConfig before = config;
  config.PackaginTime = packingTime_;
  platform::sys::CopyToField(config.RecDisk, sizeof config.RecDisk, checked);
  config.ReservedSpace = reservedSpace_;
  if (!CommitConfig(before)) return false;
  // Reached only once the file is written; a failed save leaves the recordings where they are.
  SwitchRecordDrive(checked);
  return true;
}

void TRecordcfgPage::SwitchRecordDrive(const std::string& checked) {
  if (recordControl_ == nullptr) return;
  const char current = recordControl_->GetRecordDrive();
  // A current drive up to 'B', the zero character included, counts as no record drive, so a new
  // one is chosen. With current 'D', checked "DE" and the same reserve, nothing moves; a changed
  // reserve forces a new choice even though D is still ticked.
  const bool stillChecked = current > 'B' && checked.find(current) != std::string::npos;
  if (stillChecked && reservedSpace_ == openedReservedSpace_) return;
  recordControl_->SetRecordDrive(recordControl_->ChooseRecordDrive());
  // Posted rather than sent, so this page does not wait for the restart. Without a target the
  // engine has its new drive, but no restart is requested here.
  if (ui::Window* target = recordControl_->RestartRecordsTarget()) target->PostMessage(WM_RESTART_RECORDS);
}
