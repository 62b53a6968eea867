#pragma once
// How each picture of the manifest is drawn. A recipe gets its manifest entry
// (size, states, colour key) and returns the finished picture: ARGB for PNG
// files, opaque RGB for bitmaps.
#include <QImage>
#include <functional>
#include <map>
#include <string_view>

#include "data/ArtManifest.h"
#include "data/art/ArtStyle.h"

namespace art::recipes {

using Recipe = std::function<QImage(const ArtEntry&)>;

// Every picture's recipe by its manifest path.
const std::map<std::string_view, Recipe>& PictureRecipes();

// --- buttons (ButtonArt.cpp) ---
// A four-state strip of plates with a glyph centred on each.
QImage GlyphButtonStrip(const ArtEntry& entry, const style::GlyphFunction& glyph, qreal glyphSize);
// A toolbar page button: plate, the glyph in the left 40 pixels, room for the caption.
QImage PageButtonStrip(const ArtEntry& entry, const style::GlyphFunction& glyph);
// A split button: plate and the layout of `windows` windows (0 = full screen).
QImage SplitButtonStrip(const ArtEntry& entry, int windows);
// Plates without a glyph, for captioned buttons.
QImage PlateStrip(const ArtEntry& entry);
// One PTZ pad button: `direction` 1..8 as the pan-tilt commands, 9 the centre.
QImage PtzPadButton(const ArtEntry& entry, int direction, style::State state);
// One control panel tile.
QImage PanelTile(const ArtEntry& entry, const style::GlyphFunction& glyph);
// The full-width title bar and the two tab looks.
QImage TitleBar(const ArtEntry& entry);
QImage Tab(const ArtEntry& entry, bool checked);

// --- icons and cursors (IconArt.cpp) ---
enum class TreeImage {
  Area,
  AreaOpen,
  Camera,
  CameraOffline,
  ChannelIdle,
  ChannelPlay,
  ChannelRecord,
  ChannelLost,
  Document,
  MapFlag,
};
QImage TreeIcon(const ArtEntry& entry, TreeImage image);
QImage AppIcon(const ArtEntry& entry);
QImage MessageIcon(const ArtEntry& entry);
QImage MapIcon(const ArtEntry& entry);
enum class CursorShape { OpenHand, PointingHand, ClosedHand, DragChannel };
QImage CursorPicture(const ArtEntry& entry, CursorShape shape);

// --- skins (SkinArt.cpp) ---
QImage MenuStrip(const ArtEntry& entry);
QImage MenuCheck(const ArtEntry& entry);
QImage TitleStrip(const ArtEntry& entry);
QImage SliderChannel(const ArtEntry& entry, bool active);
QImage SliderThumb(const ArtEntry& entry, bool active);
QImage CheckAllImages(const ArtEntry& entry);
QImage Splash(const ArtEntry& entry);
QImage LoginBackground(const ArtEntry& entry);

}  // namespace art::recipes
