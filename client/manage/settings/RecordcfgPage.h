#pragma once
// The recording page of the options sheet (template 1718,
// [IDD_PAGE_RECODF_CFG]): the record drives (one row per fixed drive with its
// total and free space and its record folder), the space kept free on them
// and the minutes of video per file. OK checks and stores them and, when the
// drive recordings go to is no longer right, moves the running recordings
// through the recording engine.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/manage/settings/OptionPage.h"
#include "platform/ui/ListView.h"

class CRecordControl;

inline constexpr int IDD_PAGE_RECODF_CFG = 1718;
inline constexpr int IDC_STATIC_DISK = 1247;
inline constexpr int IDC_LIST_DISK = 1184;
inline constexpr int IDC_STATIC_RESAVE = 1248;
inline constexpr int IDC_EDIT_RESERVED_SPACE = 1180;
inline constexpr int IDC_STATIC_RESERVED_UNIT = 1250;
inline constexpr int IDC_STATIC_TIME = 1045;
inline constexpr int IDC_EDIT_PACKING_TIME = 1182;
inline constexpr int IDC_STATIC_MIN = 1251;

inline constexpr int kMinReservedSpaceMb = 10240;
inline constexpr int kMinPackingMinutes = 20;
inline constexpr int kMaxPackingMinutes = 60;

const ui::DialogTemplate& RecordcfgPageTemplate();

struct DriveSpace {
  std::uint64_t totalBytes = 0;
  std::uint64_t freeBytes = 0;  // all free bytes of the drive
};
// The space of a drive letter; nothing when it cannot be asked.
using DriveSpaceQuery = std::function<std::optional<DriveSpace>(char letter)>;
// statvfs of the folder the drive map gives the letter.
std::optional<DriveSpace> StatDriveSpace(char letter);

// "%.2f GB" from 1 GB (2^30 bytes) on, below it "%.2f M" (2^20 bytes).
std::string FormatDriveSize(std::uint64_t bytes);

class TRecordcfgPage : public COptionPage {
 public:
  // The section of the language file that holds the dialog's texts.
  static constexpr char kSection[] = "IDD_PAGE_RECODF_CFG";

  TRecordcfgPage();

  // The recording engine whose record drive the page moves (null: none).
  void SetRecordControl(CRecordControl* recordControl) { recordControl_ = recordControl; }
  // Where the sizes come from; by default StatDriveSpace.
  void SetDriveSpaceQuery(DriveSpaceQuery query) { driveSpace_ = std::move(query); }

  // Stores the page's values and saves config.xml; false when it refuses
  // them or the file cannot be written (the page has said why).
  bool OnApply() override;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  struct DriveRow {
    char letter = 0;
    std::uint64_t freeBytes = 0;
  };
  ui::ListView* Disks() const { return Item<ui::ListView>(IDC_LIST_DISK); }
  // Shows why and focuses `focusId` (0: none); the form keeps what was
  // typed. Always false, what OnApply then answers.
  bool Refuse(const char* messageKey, int focusId);
  // The letters of the checked rows, in list order.
  std::string CheckedLetters() const;
  void SwitchRecordDrive(const std::string& checked);

  CRecordControl* recordControl_ = nullptr;  // not owned
  DriveSpaceQuery driveSpace_;
  int reservedSpace_ = 0;
  int packingTime_ = 0;
  std::vector<DriveRow> drives_;
  // The recording settings as they were when the page opened.
  int openedPackingTime_ = 30;
  std::string openedRecDisk_;
  int openedReservedSpace_ = 2048;
};
