#pragma once
// CElectronicMapView: the right side of the e-map page. It shows the picture
// of the current map scaled by a zoom level (4 after every load, 5 after a
// double-click on a locked map) and centred when smaller than the view, and
// one CMapIcon for each channel placed on that map (rows of MapIconMng). A
// map whose picture cannot be read shows its name and why, and no icons.
//
// Unlocked, channels dropped from the page become icons, icons follow the
// mouse and are removed from their menu, and a press highlights an icon and
// scrolls to it. Locked (the state at start) a double-click on an icon shows
// the channel's live video in one of the page's four pop-ups. At its
// destruction the map it shows becomes the one default map.
//
// Channels are found in the device registry (g_pDeviceMng) by their ids, at
// the moment they are needed; the view keeps no node pointers.
// User-interface thread only; icons talk to it by posted messages.
#include <memory>
#include <string>
#include <vector>

#include "client/controls/PictureImage.h"
#include "client/video/emap/MapIcon.h"
#include "platform/ui/ScrollView.h"

class CIDevice;
class CVideoPopupSet;

inline constexpr int ID_EMAP_LOCK = 32994;
inline constexpr int ID_EMAP_DELICON = 32895;

// What the page posts with WM_DROP_CHANNEL as the owned payload: the node uid
// of the channel dragged from its copy of the device tree, and where it was
// let go in the view's client coordinates.
struct ChannelDrop {
  int nodeUid = 0;
  ui::Point point;
};

class CElectronicMapView : public ui::ScrollView, public IMapIconView {
 public:
  CElectronicMapView();
  ~CElectronicMapView() override;

  // The page's pop-ups, for the icon double-click (not owned; may be null).
  void SetPopups(CVideoPopupSet* popups) { popups_ = popups; }

  // The decimal MapID of the map shown; empty for none.
  void SetCurrentMapId(std::string mapId) { currentMapId_ = std::move(mapId); }
  const std::string& CurrentMapId() const { return currentMapId_; }

  // A new picture at level 4 and the icons of the current map; false when
  // the picture cannot be read: the view then shows no picture and no icons
  // (nothing of the map shown before), only the map's `name` and why its
  // picture cannot be read.
  bool LoadMap(const std::string& path, const std::string& name = {});
  // A new picture keeping the icons; false when it does not decode, and
  // then nothing changes.
  bool ChangePicture(const std::string& path);
  // What the view says in place of a picture that cannot be read: the map's
  // name and the reason, each a line; empty while it shows a picture or no map.
  const std::vector<std::string>& Notice() const { return notice_; }
  // No picture, no icons, no current map (the root of the map tree).
  void ClearMap();
  void RemoveAllIcons();
  void ArmIcons(bool armed);
  void SetZoom(int zoom);
  // Removes an icon by its IconID, on whatever map it is: its row, its window
  // when shown here, and the channel's map icon id. False when the row could
  // not be deleted; then nothing changes.
  bool DeleteIconByID(int iconId);

  ui::Rect VisiblePictureRect() const override;
  bool HasPicture() const { return picture_ != nullptr; }
  const ui::Rect& PictureRect() const { return pictureRect_; }
  int ZoomLevel() const { return zoom_; }
  bool IsLocked() const override { return locked_; }
  ui::Window& MapWindow() override { return *this; }
  void SetLocked(bool locked);
  const std::vector<std::unique_ptr<CMapIcon>>& Icons() const { return icons_; }
  CMapIcon* FindIconByID(int iconId) const;
  // The icon picture every icon shows.
  static std::string IconPicturePath();

 protected:
  ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
  void OnInitialUpdate() override;
  void OnDraw(ui::Dc& dc) override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnLButtonDown(ui::UINT flags, ui::Point point) override;
  void OnRButtonDown(ui::UINT flags, ui::Point point) override;
  void OnLButtonDblClk(ui::UINT flags, ui::Point point) override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  void OnDestroy() override;
  bool OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;

 private:
  // The picture of `path` at level 4; false (nothing changed) and why when
  // it cannot be read.
  bool LoadPicture(const std::string& path, ui::PictureProblem* problem = nullptr);
  void LayoutPicture(ui::Size scaled);
  void RepositionIcons();
  void LoadIcons();
  void AddIcon(ui::Point drop, int nodeUid);
  void OnIconMoved(int iconId);
  void OnIconPressed(ui::WPARAM iconWindow, ui::LPARAM point);
  void OnIconMenu(ui::WPARAM iconWindow);
  void OnIconDblClk(ui::WPARAM iconWindow);
  void HighlightIcon(const CMapIcon& pressed);
  void ScrollToIcon(const CMapIcon& icon);
  void ShowViewMenu();
  void ToggleLock();
  void UnhighlightAll();
  CMapIcon* IconOfWindow(ui::WPARAM iconWindow) const;
  // Client coordinates of an icon of this pin at the current zoom and scroll.
  ui::Point IconPlace(ui::Point pin) const;
  ui::Point PictureOrigin() const { return {pictureRect_.left, pictureRect_.top}; }

  CVideoPopupSet* popups_ = nullptr;
  std::unique_ptr<CPictureImage> picture_;
  ui::Rect pictureRect_;
  std::vector<std::string> notice_;
  int zoom_ = 5;
  std::vector<std::unique_ptr<CMapIcon>> icons_;
  std::string currentMapId_;
  int currentIcon_ = 0;  // IconID whose menu was shown last
  std::string labelColourText_;
  bool locked_ = true;
  bool zoomToggle_ = false;
};
