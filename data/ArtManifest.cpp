#include "data/ArtManifest.h"

#include <algorithm>
#include <array>

namespace art {
namespace {

constexpr ArtEntry Bitmap(std::string_view path, int width, int height, int resourceId = 0, int states = 1,
                          std::uint32_t colorKey = kNoColorKey) {
  return ArtEntry{path, ArtKind::Bitmap, width, height, states, resourceId, 0, 0, colorKey};
}

constexpr ArtEntry Strip(std::string_view path, int stateWidth, int height, int states = 4) {
  return ArtEntry{path, ArtKind::Png, stateWidth, height, states, 0, 0, 0, kNoColorKey};
}

constexpr ArtEntry Picture(std::string_view path, int width, int height) { return Strip(path, width, height, 1); }

constexpr ArtEntry Icon(std::string_view path, int size, int resourceId) {
  return ArtEntry{path, ArtKind::Icon, size, size, 1, resourceId, 0, 0, kNoColorKey};
}

constexpr ArtEntry Cursor(std::string_view path, int resourceId, int hotSpotX, int hotSpotY) {
  return ArtEntry{path, ArtKind::Cursor, 32, 32, 1, resourceId, hotSpotX, hotSpotY, kNoColorKey};
}

// Sizes follow the layouts that show them: the toolbar is 40 pixels high and
// its seven preview buttons 36 x 36; the split buttons are 22 wide on a bar
// that leaves them 27 pixels; the playback bar is 38 high; the PTZ pad is a
// 3 x 3 grid over 111 x 101 pixels; menu items are 20 or 25 high with the
// check mark at (2, 2) in 14 x 14; the slider is 15 high with its thumb 3
// pixels from the top; the play window's title strip is 14 high.
constexpr auto kEntries = std::to_array<ArtEntry>({
    // The owner-drawn menu: the left strip (its width is where the text starts) and the check mark.
    Bitmap("Skin\\MenuBK.bmp", 20, 25),
    Bitmap("Skin\\MenuCheck.bmp", 14, 14),
    Picture("Skin\\Splash.png", 480, 300),
    Picture("Skin\\Login_bk.png", 356, 234),

    // Page buttons of the toolbar: the glyph in the left 40 pixels, the caption to its right.
    Strip("Skin\\Toolbar\\preview.png", 120, 40),
    Strip("Skin\\Toolbar\\playback.png", 120, 40),
    Strip("Skin\\Toolbar\\map.png", 120, 40),
    Strip("Skin\\Toolbar\\controlpanel.png", 120, 40),

    // Buttons on the selected play window. Preview_Zoom_In is the zoom-out button and
    // Preview_Zoom the zoom-in button; each is drawn as what it does.
    Strip("Skin\\PreviewCtrl\\Preview_Close.png", 36, 36),
    Strip("Skin\\PreviewCtrl\\Preview_Capture.png", 36, 36),
    Strip("Skin\\PreviewCtrl\\Preview_Record.png", 36, 36),
    Strip("Skin\\PreviewCtrl\\Preview_Sound.png", 36, 36),
    Strip("Skin\\PreviewCtrl\\Preview_Talk.png", 36, 36),
    Strip("Skin\\PreviewCtrl\\Preview_Zoom_In.png", 36, 36),
    Strip("Skin\\PreviewCtrl\\Preview_Zoom.png", 36, 36),
    // The play window's title strip, stretched over its bottom 14 pixels.
    Bitmap("Skin\\PreviewCtrl\\Title.bmp", 64, 14),

    // Split buttons under the preview grid.
    Strip("Skin\\screen_split\\win1.png", 22, 27),
    Strip("Skin\\screen_split\\win4.png", 22, 27),
    Strip("Skin\\screen_split\\win9.png", 22, 27),
    Strip("Skin\\screen_split\\win10.png", 22, 27),
    Strip("Skin\\screen_split\\win13.png", 22, 27),
    Strip("Skin\\screen_split\\win16.png", 22, 27),
    Strip("Skin\\screen_split\\win25.png", 22, 27),
    Strip("Skin\\screen_split\\win36.png", 22, 27),
    Strip("Skin\\screen_split\\win49.png", 22, 27),
    Strip("Skin\\screen_split\\win64.png", 22, 27),
    Strip("Skin\\screen_split\\Fullscreen.png", 22, 27),

    // The playback control bar.
    Strip("Skin\\Playback\\RecSearch.png", 30, 30),
    Strip("Skin\\Playback\\Stop.png", 30, 30),
    Strip("Skin\\Playback\\Slow.png", 30, 30),
    Strip("Skin\\Playback\\Play.png", 30, 30),
    Strip("Skin\\Playback\\Pause.png", 30, 30),
    Strip("Skin\\Playback\\Frame.png", 30, 30),
    Strip("Skin\\Playback\\Fast.png", 30, 30),
    Strip("Skin\\Playback\\OpenFile.png", 30, 30),
    Strip("Skin\\Playback\\Capture.png", 30, 30),
    Strip("Skin\\Playback\\Audio.png", 30, 30),
    Strip("Skin\\Playback\\FullScreen.png", 30, 30),
    // The playback pane's title strip: 5-pixel ends and a middle that stretches.
    Bitmap("Skin\\Playback\\Title.bmp", 64, 14),

    // The PTZ panel: lens buttons, the plate of the captioned action buttons and the
    // nine pad buttons (normal, pressed, hover), in the order of res::kBitmapPtz*.
    Strip("Skin\\ptz\\ptz_add.png", 24, 24),
    Strip("Skin\\ptz\\ptz_reduce.png", 24, 24),
    Strip("Skin\\ptz\\buttonBK.png", 64, 22),
    Bitmap("Skin\\ptz\\up.bmp", 36, 32, res::kBitmapPtzNormal + 1),
    Bitmap("Skin\\ptz\\down.bmp", 36, 32, res::kBitmapPtzNormal + 2),
    Bitmap("Skin\\ptz\\left.bmp", 36, 32, res::kBitmapPtzNormal + 3),
    Bitmap("Skin\\ptz\\right.bmp", 36, 32, res::kBitmapPtzNormal + 4),
    Bitmap("Skin\\ptz\\up_left.bmp", 36, 32, res::kBitmapPtzNormal + 5),
    Bitmap("Skin\\ptz\\down_left.bmp", 36, 32, res::kBitmapPtzNormal + 6),
    Bitmap("Skin\\ptz\\up_right.bmp", 36, 32, res::kBitmapPtzNormal + 7),
    Bitmap("Skin\\ptz\\down_right.bmp", 36, 32, res::kBitmapPtzNormal + 8),
    Bitmap("Skin\\ptz\\centre.bmp", 36, 32, res::kBitmapPtzNormal + res::kPtzCentre),
    Bitmap("Skin\\ptz\\up_pressed.bmp", 36, 32, res::kBitmapPtzPressed + 1),
    Bitmap("Skin\\ptz\\down_pressed.bmp", 36, 32, res::kBitmapPtzPressed + 2),
    Bitmap("Skin\\ptz\\left_pressed.bmp", 36, 32, res::kBitmapPtzPressed + 3),
    Bitmap("Skin\\ptz\\right_pressed.bmp", 36, 32, res::kBitmapPtzPressed + 4),
    Bitmap("Skin\\ptz\\up_left_pressed.bmp", 36, 32, res::kBitmapPtzPressed + 5),
    Bitmap("Skin\\ptz\\down_left_pressed.bmp", 36, 32, res::kBitmapPtzPressed + 6),
    Bitmap("Skin\\ptz\\up_right_pressed.bmp", 36, 32, res::kBitmapPtzPressed + 7),
    Bitmap("Skin\\ptz\\down_right_pressed.bmp", 36, 32, res::kBitmapPtzPressed + 8),
    Bitmap("Skin\\ptz\\centre_pressed.bmp", 36, 32, res::kBitmapPtzPressed + res::kPtzCentre),
    Bitmap("Skin\\ptz\\up_hover.bmp", 36, 32, res::kBitmapPtzHover + 1),
    Bitmap("Skin\\ptz\\down_hover.bmp", 36, 32, res::kBitmapPtzHover + 2),
    Bitmap("Skin\\ptz\\left_hover.bmp", 36, 32, res::kBitmapPtzHover + 3),
    Bitmap("Skin\\ptz\\right_hover.bmp", 36, 32, res::kBitmapPtzHover + 4),
    Bitmap("Skin\\ptz\\up_left_hover.bmp", 36, 32, res::kBitmapPtzHover + 5),
    Bitmap("Skin\\ptz\\down_left_hover.bmp", 36, 32, res::kBitmapPtzHover + 6),
    Bitmap("Skin\\ptz\\up_right_hover.bmp", 36, 32, res::kBitmapPtzHover + 7),
    Bitmap("Skin\\ptz\\down_right_hover.bmp", 36, 32, res::kBitmapPtzHover + 8),
    Bitmap("Skin\\ptz\\centre_hover.bmp", 36, 32, res::kBitmapPtzHover + res::kPtzCentre),

    // The map icon: three frames (normal, alarm, offline); the first is drawn.
    Strip("Skin\\Map\\mapicon.png", 24, 28, 3),

    // Device tree images 0 to 9.
    Icon("Skin\\DeviceTree\\area.png", 16, res::kIconArea),
    Icon("Skin\\DeviceTree\\area_open.png", 16, res::kIconAreaOpen),
    Icon("Skin\\DeviceTree\\camera.png", 16, res::kIconCamera),
    Icon("Skin\\DeviceTree\\camera_offline.png", 16, res::kIconCameraOffline),
    Icon("Skin\\DeviceTree\\channel_idle.png", 16, res::kIconChannelIdle),
    Icon("Skin\\DeviceTree\\channel_play.png", 16, res::kIconChannelPlay),
    Icon("Skin\\DeviceTree\\channel_record.png", 16, res::kIconChannelRecord),
    Icon("Skin\\DeviceTree\\channel_lost.png", 16, res::kIconChannelLost),
    Icon("Skin\\DeviceTree\\spare.png", 16, res::kIconDocument),
    Icon("Skin\\DeviceTree\\map.png", 16, res::kIconMap),

    Icon("Skin\\Icons\\app.png", 32, res::kIconApp),
    Icon("Skin\\Icons\\message.png", 32, res::kIconMessage),

    Cursor("Skin\\Cursors\\map_icon.png", res::kCursorMapIcon, 13, 2),
    Cursor("Skin\\Cursors\\map_icon_grab.png", res::kCursorMapIconGrab, 16, 16),
    Cursor("Skin\\Cursors\\drag_channel.png", res::kCursorDragChannel, 2, 2),
    Cursor("Skin\\Cursors\\pan.png", res::kCursorPan, 16, 16),

    // Header images of the check-all list: partly checked (unused), not all checked, all checked.
    Bitmap("Skin\\ListHeader\\check_all.bmp", 16, 16, res::kBitmapCheckAll, 3, kMagentaKey),

    // The position slider: channels (4-pixel ends, a 10-pixel middle that stretches) and thumbs
    // whose transparent colour is the colour of their pixel (0, 0).
    Bitmap("Skin\\Slider\\channel.bmp", 18, 15, res::kBitmapSliderChannel),
    Bitmap("Skin\\Slider\\channel_active.bmp", 18, 15, res::kBitmapSliderChannelActive),
    Bitmap("Skin\\Slider\\thumb.bmp", 10, 10, res::kBitmapSliderThumb, 1, kMagentaKey),
    Bitmap("Skin\\Slider\\thumb_active.bmp", 10, 10, res::kBitmapSliderThumbActive, 1, kMagentaKey),

    // Captioned bitmap buttons: the full-width title bar and the two tab looks.
    Bitmap("Skin\\Buttons\\title_bar.bmp", 210, 25, res::kBitmapTitleBar),
    Bitmap("Skin\\Buttons\\tab.bmp", 108, 24, res::kBitmapTab),
    Bitmap("Skin\\Buttons\\tab_checked.bmp", 108, 24, res::kBitmapTabChecked),

    // Control panel buttons, each on the page's own background.
    Bitmap("Skin\\ControlPanel\\help.bmp", 80, 80, res::kBitmapPanelHelp),
    Bitmap("Skin\\ControlPanel\\batch.bmp", 80, 80, res::kBitmapPanelBatch),
    Bitmap("Skin\\ControlPanel\\log.bmp", 80, 80, res::kBitmapPanelLog),
    Bitmap("Skin\\ControlPanel\\schedule.bmp", 80, 80, res::kBitmapPanelSchedule),
    Bitmap("Skin\\ControlPanel\\alarm_scheme.bmp", 80, 80, res::kBitmapPanelAlarmScheme),
    Bitmap("Skin\\ControlPanel\\options.bmp", 80, 80, res::kBitmapPanelOptions),
    Bitmap("Skin\\ControlPanel\\users.bmp", 80, 80, res::kBitmapPanelUsers),

    // The alarm sound of motion and alarm-input alarms, and the help file.
    ArtEntry{"Sound\\Alarm1.wav", ArtKind::Wave},
    ArtEntry{"Help.pdf", ArtKind::Pdf},
});

constexpr std::string_view kSkinFolder = "Skin";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Compares two path texts piece by piece: '\' and '/' alike, empty pieces
// (leading, doubled or trailing separators) skipped, letters exact.
bool SamePath(std::string_view a, std::string_view b) {
  auto next = [](std::string_view& text) {
    while (!text.empty() && IsSeparator(text.front())) text.remove_prefix(1);
    std::size_t end = 0;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view piece = text.substr(0, end);
    text.remove_prefix(end);
    return piece;
  };
  for (;;) {
    const std::string_view pa = next(a);
    const std::string_view pb = next(b);
    if (pa != pb) return false;
    if (pa.empty()) return true;
  }
}

}  // namespace

std::span<const ArtEntry> ArtManifest() { return kEntries; }

const ArtEntry* FindArt(std::string_view path) {
  const auto found = std::find_if(kEntries.begin(), kEntries.end(),
                                  [&](const ArtEntry& entry) { return SamePath(entry.path, path); });
  return found == kEntries.end() ? nullptr : &*found;
}

bool IsKnownArt(std::string_view path) { return FindArt(path) != nullptr; }

const ArtEntry* FindSkinArt(std::string_view skinFile) {
  while (!skinFile.empty() && IsSeparator(skinFile.front())) skinFile.remove_prefix(1);
  if (skinFile.empty()) return nullptr;
  for (const ArtEntry& entry : kEntries) {
    const std::string_view file = SkinFile(entry);
    if (!file.empty() && SamePath(file, skinFile)) return &entry;
  }
  return nullptr;
}

bool IsKnownSkinArt(std::string_view skinFile) { return FindSkinArt(skinFile) != nullptr; }

const ArtEntry* FindArtResource(int resourceId) {
  if (resourceId == 0) return nullptr;
  const auto found = std::find_if(kEntries.begin(), kEntries.end(),
                                  [&](const ArtEntry& entry) { return entry.resourceId == resourceId; });
  return found == kEntries.end() ? nullptr : &*found;
}

std::string_view SkinFile(const ArtEntry& entry) {
  const std::string_view path = entry.path;
  if (path.size() <= kSkinFolder.size() + 1 || !path.starts_with(kSkinFolder) ||
      !IsSeparator(path[kSkinFolder.size()])) {
    return {};
  }
  return path.substr(kSkinFolder.size() + 1);
}

}  // namespace art
