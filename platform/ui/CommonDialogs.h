#pragma once
// The common dialogs: opening a file with the system's filter texts
// ("(*.avi)|*avi|ALL(*.*)|*.*||") and picking a folder. Tests answer them
// through the modal hook (platform/ui/Dialog.h).
#include <optional>
#include <string>

#include "platform/ui/Window.h"

namespace ui {

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;

class FileDialog {
 public:
  FileDialog(bool open, const std::string& defaultExt, const std::string& fileName, DWORD flags,
             const std::string& filter, Window* parent = nullptr);
  void SetTitle(const std::string& title) { title_ = title; }
  void SetInitialFolder(const std::string& folder) { folder_ = folder; }
  int DoModal();  // IDOK when a file was chosen
  std::string GetPathName() const { return path_; }
  std::string GetFileName() const;  // with extension
  std::string GetFileExt() const;   // without the dot
  std::string GetFileTitle() const; // without extension

 private:
  bool open_;
  std::string defaultExt_;
  std::string fileName_;
  std::string filter_;
  Window* parent_;
  std::string title_;
  std::string folder_;
  std::string path_;
};

// The system's filter text turned into Qt's ("Name (*.a);;Other (*.*)").
std::string QtFilterFromSystem(const std::string& filter);

// A folder picker; the chosen folder or nullopt.
std::optional<std::string> BrowseForFolder(Window* parent, const std::string& title);

}  // namespace ui
