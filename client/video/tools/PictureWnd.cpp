/*
 * Shows one picture file, drawn into the client area on each paint. LoadPicture replaces the image
 * and asks for a repaint; closing or cancelling hides the window and keeps the picture, while
 * destroying it releases the image.
 */
#include "client/video/tools/PictureWnd.h"

#include "client/video/DialogTemplates.h"
#include "platform/ui/Dc.h"

const ui::DialogTemplate& PictureWndTemplate() {
  static const ui::DialogTemplate kTemplate =
      PlainDialogTemplate(IDD_PICTURE_WND, "IDD_PICTURE_WND", {0, 0, 341, 256},
                          ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_THICKFRAME);
  return kTemplate;
}

CPictureWnd::CPictureWnd() : ui::Dialog(PictureWndTemplate()) {}

CPictureWnd::~CPictureWnd() { DestroyWindow(); }

bool CPictureWnd::OnInitDialog() {
  image_ = std::make_unique<CPictureImage>();
  return ui::Dialog::OnInitDialog();
}

int CPictureWnd::LoadPicture(const std::string& path) {
  if (!image_) image_ = std::make_unique<CPictureImage>();
  // Loading into a separate image first keeps the old picture and path when the file fails.
  CPictureImage candidate;
  if (candidate.Load(path) != 1 || !candidate.HasPicture()) return 0;
  *image_ = std::move(candidate);
  loaded_ = 1;
  path_ = path;
  if (IsWindow()) Invalidate();
  return 1;
}

void CPictureWnd::OnPaint() {
  ui::PaintDc dc(*this);
  if (loaded_ && image_) image_->Render(dc, GetClientRect());
}

void CPictureWnd::OnClose() { ShowWindow(ui::SW_HIDE); }

void CPictureWnd::OnCancel() { ShowWindow(ui::SW_HIDE); }

void CPictureWnd::OnDestroy() {
  if (image_) image_->Release();
  image_.reset();
  // Cleared with the image, so IsLoaded turns false; path_ keeps its last value.
  loaded_ = 0;
  ui::Dialog::OnDestroy();
}
