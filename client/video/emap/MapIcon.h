#pragma once
// CMapIcon: the window of one channel placed on a map: the first of the three
// frames of "Skin\Map\mapicon.png" unscaled with the label below it in a
// 12-pixel band, a 2-pixel frame while highlighted, and the label as its tool
// tip. It tells its map view of presses, double-clicks and releases by
// posted messages (wParam its window handle, lParam the point in the icon)
// and, while the view is unlocked and the icon armed, follows the mouse,
// keeping its picture on the map, and posts WM_EMAP_ICON_MOVED (IconID)
// after each step it takes. Without the picture it is 200 x 12 and shows
// only its label. User-interface thread only.
#include <string>

#include "platform/ui/Gdi.h"
#include "platform/ui/Window.h"

// What an icon asks of the map view it sits on: the view's window (the
// icon's parent, which hears its clicks and moves and repaints under it),
// whether the map is locked, and where the picture shows. The map view
// (ElectronicMapView.h) is that view.
class IMapIconView {
 public:
  virtual ui::Window& MapWindow() = 0;
  virtual bool IsLocked() const = 0;
  virtual ui::Rect VisiblePictureRect() const = 0;

 protected:
  ~IMapIconView() = default;
};

class CMapIcon : public ui::Window {
 public:
  static constexpr int kLabelHeight = 12;
  static constexpr int kMinWidth = 200;
  static constexpr int kFrames = 3;
  static constexpr ui::COLORREF kHighlightColour = 0xD39904;
  static constexpr int kHighlightWidth = 2;

  CMapIcon(int pinX, int pinY);
  ~CMapIcon() override;

  // Creates the window at `corner` of the view (client coordinates).
  bool CreateIcon(const std::string& picturePath, const std::string& label, ui::COLORREF colour, ui::DWORD style,
                  ui::Point corner, IMapIconView* view, int id);
  void SetPicture(const std::string& picturePath, const std::string& label, ui::COLORREF colour);

  void SetIconID(int iconId) { iconId_ = iconId; }
  int GetIconID() const { return iconId_; }
  void SetChannelID(int channelId) { channelId_ = channelId; }
  int GetChannelID() const { return channelId_; }
  void SetDevID(int devId) { devId_ = devId; }
  int GetDevID() const { return devId_; }
  void SetPin(ui::Point pin) { pin_ = pin; }
  ui::Point GetPin() const { return pin_; }
  const std::string& GetLabel() const { return label_; }

  void SetHighlight(bool highlight);
  bool IsHighlighted() const { return highlight_; }
  void SetArmed(bool armed) { armed_ = armed; }
  bool IsArmed() const { return armed_; }
  // The width of one frame of the picture (0 without it).
  int FrameWidth() const { return picture_.IsNull() ? 0 : picture_.Width() / kFrames; }

 protected:
  void OnPaint() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnLButtonDown(ui::UINT flags, ui::Point point) override;
  void OnLButtonUp(ui::UINT flags, ui::Point point) override;
  void OnRButtonDown(ui::UINT flags, ui::Point point) override;
  void OnRButtonUp(ui::UINT flags, ui::Point point) override;
  void OnLButtonDblClk(ui::UINT flags, ui::Point point) override;
  void OnMouseMove(ui::UINT flags, ui::Point point) override;
  void OnMouseLeave() override;

 private:
  void PostToView(ui::UINT message, ui::Point point);
  void DragTo(ui::Point point);
  ui::Size CreationSize() const;

  IMapIconView* view_ = nullptr;
  bool dragging_ = false;
  ui::Point grab_;
  bool armed_ = true;
  int iconId_ = 0;
  ui::Bitmap picture_;
  std::string picturePath_;
  std::string label_;
  ui::COLORREF colour_ = 0;
  bool highlight_ = false;
  bool buttonDown_ = false;
  bool tracking_ = false;
  int channelId_ = 0;
  int devId_ = 0;
  ui::Point pin_;
};
