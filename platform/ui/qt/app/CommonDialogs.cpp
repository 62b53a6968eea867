/*
 * Lets the operator choose a file or a folder through Qt's file dialog, behind the framework's own
 * dialog interface. Both entry points decline at once when the program is ending, then offer the
 * request to the modal hook, and run a QFileDialog only when the hook gives no answer. A file run
 * that ends in IDOK leaves its choice in path_, which the name getters then take apart.
 */
#include "platform/ui/CommonDialogs.h"

#include "platform/ui/Application.h"

#include <QFileDialog>
#include <filesystem>

#include "platform/ui/Dialog.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowOwner.h"

namespace ui {

// For example "Text|*.txt;*.log|All|*.*||" becomes "Text (*.txt *.log);;All (*.*)". A label left
// without patterns at the end is dropped.
std::string QtFilterFromSystem(const std::string& filter) {
  // "label|patterns|label|patterns||": pairs separated by '|'.
  std::vector<std::string> parts;
  std::string current;
  for (char c : filter) {
    if (c == '|') {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // A filter that does not end in '|' still gets its last part.
  if (!current.empty()) parts.push_back(current);
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty() && parts[i + 1].empty()) break;
    std::string patterns = parts[i + 1];
    for (char& c : patterns) {
      if (c == ';') c = ' ';
    }
    if (!out.empty()) out += ";;";
    out += parts[i] + " (" + patterns + ")";
  }
  return out;
}

namespace {

// Runs one of Qt's file dialogs modal to the window it belongs to; the path
// chosen, empty when none was.
QString Chosen(QFileDialog& dialog) {
  // Set before exec shows the dialog, since modality has to be in place by then.
  MakeModal(dialog);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.front();
}

}  // namespace

// The callers' option flags are not used: the dialog behaves as the
// framework's own.
FileDialog::FileDialog(bool open, const std::string& defaultExt, const std::string& fileName, DWORD /*flags*/,
                       const std::string& filter, Window* parent)
    : open_(open), defaultExt_(defaultExt), fileName_(fileName), filter_(filter), parent_(parent) {}

int FileDialog::DoModal() {
  if (Application::IsEnding()) return IDCANCEL;
  if (const ModalHook& hook = GetModalHook()) {
    ModalRequest request;
    request.kind = ModalRequest::Kind::FileDialog;
    request.caption = title_;
    request.filter = filter_;
    // An absolute fileName_ replaces the folder here, as path's operator/ does.
    request.initialPath = folder_.empty() ? fileName_ : (std::filesystem::path(folder_) / fileName_).string();
    if (std::optional<ModalAnswer> answer = hook(request)) {
      // Any other result leaves path_ as it was before the run.
      if (answer->result == IDOK) path_ = answer->path;
      return answer->result;
    }
  }
  const QString start = ToQ(folder_.empty() ? fileName_ : (std::filesystem::path(folder_) / fileName_).string());
  const QString filter = ToQ(QtFilterFromSystem(filter_));
  QFileDialog dialog(OwnerWindowWidget(parent_), ToQ(title_), start, filter);
  dialog.setAcceptMode(open_ ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  // Saving takes AnyFile so that a name which does not exist yet can be chosen.
  dialog.setFileMode(open_ ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  const QString chosen = Chosen(dialog);
  if (chosen.isEmpty()) return IDCANCEL;
  path_ = FromQ(chosen);
  return IDOK;
}

std::string FileDialog::GetFileName() const { return std::filesystem::path(path_).filename().string(); }

// The extension comes without its dot: "/a/report.tar.gz" gives "gz", and GetFileTitle gives
// "report.tar".
std::string FileDialog::GetFileExt() const {
  const std::string ext = std::filesystem::path(path_).extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

std::string FileDialog::GetFileTitle() const { return std::filesystem::path(path_).stem().string(); }

// Gives nullopt for a cancelled run, an ending program and any hook result but IDOK.
std::optional<std::string> BrowseForFolder(Window* parent, const std::string& title) {
  if (Application::IsEnding()) return std::nullopt;
  if (const ModalHook& hook = GetModalHook()) {
    ModalRequest request;
    request.kind = ModalRequest::Kind::FolderDialog;
    request.caption = title;
    if (std::optional<ModalAnswer> answer = hook(request)) {
      if (answer->result == IDOK) return answer->path;
      return std::nullopt;
    }
  }
  QFileDialog dialog(OwnerWindowWidget(parent), ToQ(title));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  const QString chosen = Chosen(dialog);
  if (chosen.isEmpty()) return std::nullopt;
  return FromQ(chosen);
}

}  // namespace ui
