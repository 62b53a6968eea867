// Buttons: the four-state plates of the PNG buttons, the PTZ pad and control
// panel bitmaps, the captioned bars and tabs.
#include <QPainter>

#include "data/art/Glyphs.h"
#include "data/art/Recipes.h"

namespace art::recipes {
namespace {

using style::State;

// The backgrounds that bitmaps are copied onto: the PTZ panel and the
// control panel page paint these colours behind their buttons.
QColor PtzPanelBackground() { return QColor(184, 185, 188); }
QColor ControlPanelBackground() { return QColor(204, 204, 204); }

// The square is placed from the centre of the area alone and is not clipped to it, so a size
// larger than the area hangs over on both sides.
QRectF CentredBox(const QRectF& area, qreal size) {
  return QRectF(area.center().x() - size / 2, area.center().y() - size / 2, size, size);
}

}  // namespace

// Slices of 32 pixels or more get a wider margin and rounder corners, smaller ones keep more room
// for the glyph. A 32-pixel slice has an inset of 2 and so a plate 28 pixels wide; a 24-pixel
// slice has an inset of 1 and a plate of 22. The glyph size is in pixels and does not follow the
// plate, so the caller has to pick one that fits.
QImage GlyphButtonStrip(const ArtEntry& entry, const style::GlyphFunction& glyph, qreal glyphSize) {
  const qreal inset = entry.stateWidth >= 32 ? 2 : 1;
  const qreal radius = entry.stateWidth >= 32 ? 5 : 4;
  return style::DrawStrip(entry.stateWidth, entry.height, entry.states,
                          [&](QPainter& p, const QRectF& slice, State state) {
                            const QRectF plate = slice.adjusted(inset, inset, -inset, -inset);
                            style::DrawPlate(p, plate, radius, state);
                            glyph(p, CentredBox(plate, glyphSize), style::GlyphInk(state), style::GlyphAccent(state));
                          });
}

// The glyph stands in a 38-pixel column at the left and the rest of the plate stays bare. A
// 24-pixel box centred in that column begins 2 + (38 - 24) / 2 = 9 pixels from the slice's left
// edge.
QImage PageButtonStrip(const ArtEntry& entry, const style::GlyphFunction& glyph) {
  return style::DrawStrip(entry.stateWidth, entry.height, entry.states,
                          [&](QPainter& p, const QRectF& slice, State state) {
                            const QRectF plate = slice.adjusted(2, 3, -2, -3);
                            style::DrawPlate(p, plate, 5, state);
                            const QRectF glyphArea(slice.left() + 2, plate.top(), 38, plate.height());
                            glyph(p, CentredBox(glyphArea, 24), style::GlyphInk(state), style::GlyphAccent(state));
                          });
}

// A window count of 0 selects the full-screen glyph; other values go to SplitLayout as the number
// of cells.
QImage SplitButtonStrip(const ArtEntry& entry, int windows) {
  return style::DrawStrip(entry.stateWidth, entry.height, entry.states,
                          [&](QPainter& p, const QRectF& slice, State state) {
                            // Half a pixel off each side leaves one pixel between the plates of
                            // neighbouring slices.
                            const QRectF plate = slice.adjusted(0.5, 2, -0.5, -2);
                            style::DrawPlate(p, plate, 3.5, state);
                            const QColor ink = style::GlyphInk(state);
                            if (windows == 0) {
                              glyph::FullScreen(p, CentredBox(plate, 18), ink, ink);
                            } else {
                              glyph::SplitLayout(p, CentredBox(plate, 17), windows, ink);
                            }
                          });
}

QImage PlateStrip(const ArtEntry& entry) {
  return style::DrawStrip(entry.stateWidth, entry.height, entry.states,
                          [&](QPainter& p, const QRectF& slice, State state) {
                            style::DrawPlate(p, slice.adjusted(1, 1, -1, -1), 4, state);
                          });
}

// Gives a single picture for one state, not a strip. The direction indexes the angle table
// directly, so the table's entry 0 is only a filler; a direction outside 1..8 never reaches the
// table and draws the pad's centre instead.
QImage PtzPadButton(const ArtEntry& entry, int direction, State state) {
  // Clockwise from up, for the pan-tilt commands 1..8.
  constexpr qreal kDegrees[] = {0, 0, 180, 270, 90, 315, 225, 45, 135};
  QImage image = style::NewImage(entry.Width(), entry.height);
  QPainter p(&image);
  style::PrepareAntialiased(p);
  const QRectF plate(1, 1, entry.Width() - 2, entry.height - 2);
  style::DrawPlate(p, plate, 5, state);
  const QColor ink = style::GlyphInk(state);
  const QRectF box = CentredBox(plate, 20);
  if (direction >= 1 && direction <= 8) {
    glyph::Arrow(p, box, ink, kDegrees[direction]);
  } else {
    glyph::PadCentre(p, box, ink, ink);
  }
  p.end();
  // The corners outside the rounded plate are still clear here; flattening fills them with the
  // panel's colour, since the result carries no mask.
  return style::Flatten(image, PtzPanelBackground());
}

// The plate keeps 4 pixels clear on each side, and flattening turns that border and the rounded
// corners into the page's background. The 44-pixel glyph is nearly twice the design grid, so its
// strokes grow with it.
QImage PanelTile(const ArtEntry& entry, const style::GlyphFunction& glyph) {
  QImage image = style::NewImage(entry.Width(), entry.height);
  QPainter p(&image);
  style::PrepareAntialiased(p);
  const QRectF tile(4, 4, entry.Width() - 8, entry.height - 8);
  style::DrawPlate(p, tile, 12, State::Normal);
  glyph(p, CentredBox(tile, 44), style::Glyph(), style::Accent());
  p.end();
  return style::Flatten(image, ControlPanelBackground());
}

// Only whole-pixel rectangles are painted, so no antialiasing is set up. The light line takes the
// top row and the accent the last two rows, at height - 2 and height - 1.
QImage TitleBar(const ArtEntry& entry) {
  QImage image(entry.Width(), entry.height, QImage::Format_RGB32);
  image.fill(style::Slate());
  QPainter p(&image);
  p.fillRect(0, 0, entry.Width(), 1, style::SlateLine());
  p.fillRect(0, entry.height - 2, entry.Width(), 2, style::Accent());
  p.end();
  return image.convertToFormat(QImage::Format_RGB888);
}

// A new QImage holds undefined pixels, so the first fill of either branch has to cover the whole
// tab; the edge lines then go on top of it. The right edge is painted last and runs over the ends
// of both lines.
QImage Tab(const ArtEntry& entry, bool checked) {
  QImage image(entry.Width(), entry.height, QImage::Format_RGB32);
  QPainter p(&image);
  const int w = entry.Width();
  const int h = entry.height;
  if (checked) {
    p.fillRect(0, 0, w, h, style::Accent());
    p.fillRect(0, 0, w, 1, style::Accent().lighter(125));
    p.fillRect(0, h - 2, w, 2, style::AccentDark());
  } else {
    p.fillRect(0, 0, w, h, style::SlateRaised());
    p.fillRect(0, 0, w, 1, style::SlateLine());
    p.fillRect(0, h - 2, w, 2, style::Slate());
  }
  // A dark edge on the right keeps two tabs side by side apart.
  p.fillRect(w - 1, 0, 1, h, style::Ink());
  p.end();
  return image.convertToFormat(QImage::Format_RGB888);
}

}  // namespace art::recipes
