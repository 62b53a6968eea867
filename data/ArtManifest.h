#pragma once
// The list of every picture, icon, cursor, sound and document the program
// loads from its app root, in one place. The build's art generator draws each
// entry to the size given here and the tests check the app root against it;
// window code takes resource ids and cursor hot spots from here.
//
// Names are the system's own path texts under the app root, with '\' as the
// separator ("Skin\Toolbar\preview.png", "Sound\Alarm1.wav"); they go through
// platform::sys::JoinSystemPath on their way to disk. Linux file names are
// case-sensitive, so each name is spelled exactly as the code loads it.
// No Qt here: window code and tests use this without the generator.
#include <cstdint>
#include <span>
#include <string_view>

namespace art {

enum class ArtKind {
  Bitmap,  // 24-bit BMP, drawn by copying (with a colour key where one is given)
  Png,     // PNG with alpha: skins, state strips, splash and backgrounds
  Icon,    // PNG with alpha, loaded by resource id
  Cursor,  // PNG with alpha and a hot spot, loaded by resource id
  Wave,    // 16-bit PCM mono WAV
  Pdf,     // PDF document
};

inline constexpr std::uint32_t kNoColorKey = 0xFFFFFFFF;
inline constexpr std::uint32_t kMagentaKey = 0xFF00FF;  // RGB(255,0,255), 0xRRGGBB

struct ArtEntry {
  std::string_view path;        // under the app root, '\' separated
  ArtKind kind;
  int stateWidth = 0;           // pictures: width of one state image (the whole width when states is 1)
  int height = 0;               // pictures: height in pixels
  int states = 1;               // pictures: state images side by side, left to right
  int resourceId = 0;           // the resource id that names it, 0 when it is loaded by file name
  int hotSpotX = 0;             // cursors: the hot spot in pixels from the top-left corner
  int hotSpotY = 0;
  std::uint32_t colorKey = kNoColorKey;  // bitmaps: 0xRRGGBB drawn as transparent

  constexpr int Width() const { return stateWidth * states; }
  constexpr bool IsPicture() const { return kind != ArtKind::Wave && kind != ArtKind::Pdf; }
};

// Resource ids of the pictures, icons and cursors loaded by id (the skin
// folder file of each is in the manifest; register them with the window
// framework's resource table by SkinFile()).
namespace res {
// Icons.
inline constexpr int kIconApp = 128;        // window, login and tray icon
inline constexpr int kIconMessage = 177;    // notification toast
inline constexpr int kIconAreaOpen = 279;   // device tree image 1
inline constexpr int kIconArea = 280;       // device tree image 0
inline constexpr int kIconCameraOffline = 1734;  // image 3
inline constexpr int kIconCamera = 1735;    // image 2
inline constexpr int kIconChannelIdle = 1736;    // image 4
inline constexpr int kIconChannelRecord = 1737;  // image 6
inline constexpr int kIconChannelPlay = 1738;    // image 5
inline constexpr int kIconChannelLost = 1739;    // image 7
inline constexpr int kIconDocument = 1740;  // image 8 (the e-map root)
inline constexpr int kIconMap = 1741;       // image 9 (a map)
// Cursors.
inline constexpr int kCursorMapIcon = 189;      // over a map icon, button up
inline constexpr int kCursorMapIconGrab = 190;  // a map icon held or dragged
inline constexpr int kCursorDragChannel = 291;  // a channel dragged onto a map
inline constexpr int kCursorPan = 1673;         // panning a zoomed picture
// Bitmaps.
inline constexpr int kBitmapCheckAll = 248;          // list header check-all images, 3 x 16 x 16
inline constexpr int kBitmapSliderChannel = 1726;
inline constexpr int kBitmapSliderChannelActive = 1727;
inline constexpr int kBitmapSliderThumb = 1728;
inline constexpr int kBitmapSliderThumbActive = 1729;
inline constexpr int kBitmapTitleBar = 1742;         // PTZ toggle and playlist title
inline constexpr int kBitmapTab = 1743;              // left pane and e-map page tabs
inline constexpr int kBitmapTabChecked = 1773;
inline constexpr int kBitmapPanelHelp = 1810;        // control panel buttons
inline constexpr int kBitmapPanelBatch = 1811;
inline constexpr int kBitmapPanelLog = 1812;
inline constexpr int kBitmapPanelSchedule = 1813;
inline constexpr int kBitmapPanelAlarmScheme = 1814;
inline constexpr int kBitmapPanelOptions = 1815;
inline constexpr int kBitmapPanelUsers = 1816;
// The PTZ pad: normal = kBitmapPtzNormal + the pan-tilt command of the
// direction (1 up, 2 down, 3 left, 4 right, 5 up-left, 6 down-left,
// 7 up-right, 8 down-right) or + 9 for the centre; pressed and hover likewise.
inline constexpr int kBitmapPtzNormal = 1900;
inline constexpr int kBitmapPtzPressed = 1910;
inline constexpr int kBitmapPtzHover = 1920;
inline constexpr int kPtzCentre = 9;
}  // namespace res

// Every entry, in a fixed order (folder by folder).
std::span<const ArtEntry> ArtManifest();

// The entry of an app-root path text, or null. '\' and '/' separate alike and
// a leading separator is ignored; letters must match exactly.
const ArtEntry* FindArt(std::string_view path);
bool IsKnownArt(std::string_view path);
// The same for a path under the skin folder ("Toolbar\preview.png").
const ArtEntry* FindSkinArt(std::string_view skinFile);
bool IsKnownSkinArt(std::string_view skinFile);

// The entry named by a resource id, or null.
const ArtEntry* FindArtResource(int resourceId);

// The entry's path under the skin folder ("Toolbar\preview.png"); empty for
// files outside it (the sound, the help file).
std::string_view SkinFile(const ArtEntry& entry);

}  // namespace art
