#pragma once
// CPictureWnd: the picture window (dialog 1723) in which the main window
// shows a fresh snapshot. Created hidden; closing only hides it.
// User-interface thread only.
#include <memory>
#include <string>

#include "client/controls/PictureImage.h"
#include "platform/ui/Dialog.h"

inline constexpr int IDD_PICTURE_WND = 1723;

const ui::DialogTemplate& PictureWndTemplate();

class CPictureWnd : public ui::Dialog {
 public:
  CPictureWnd();
  ~CPictureWnd() override;

  // 1 when the picture file was loaded (it shows from now on); 0 leaves the
  // window as it was.
  int LoadPicture(const std::string& path);
  bool IsLoaded() const { return loaded_ != 0; }
  const std::string& PicturePath() const { return path_; }

 protected:
  bool OnInitDialog() override;
  void OnPaint() override;
  void OnClose() override;
  void OnOK() override {}
  void OnCancel() override;
  void OnDestroy() override;

 private:
  std::unique_ptr<CPictureImage> image_;
  int loaded_ = 0;
  std::string path_;
};
