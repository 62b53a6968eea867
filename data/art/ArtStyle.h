#pragma once
// The look every generated picture shares: one palette, one stroke weight,
// one plate shape for buttons and the four button states. Glyphs are drawn
// on a 24-unit design grid scaled into their box; the stroke is 2 units.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <functional>

namespace art::style {

// Palette.
QColor Ink();          // the darkest ground: splash, login, slider track
QColor Slate();        // button plates, strips, title bars
QColor SlateRaised();  // a plate under the mouse
QColor SlateLine();    // fine lines on slate
QColor Accent();       // pressed, checked, selected (the program's selection blue)
QColor AccentDark();
QColor Glyph();        // glyphs on slate
QColor GlyphMuted();   // glyphs of a disabled button, secondary text
QColor Alert();        // record dot, offline and alarm marks
QColor Go();           // recording channel, map flag
QColor Folder();       // areas of the device tree
QColor Outline();      // dark outline of small icons and cursors

// The four states of a state strip, in the order of their slices.
enum class State { Normal, Hover, Pressed, Disabled };
State StateOfSlice(int slice);

// A glyph of the 24-unit grid, drawn into `box` in `ink` (and `accent` where
// the glyph has a second colour).
using GlyphFunction = std::function<void(QPainter&, const QRectF& box, const QColor& ink, const QColor& accent)>;

// Maps the 24-unit grid onto `box` (the painter is translated and scaled;
// nothing is restored) and returns the scale, pixels per unit.
qreal BeginGlyph(QPainter& painter, const QRectF& box);
// The round-capped pen of the one stroke weight, in grid units: 2 units,
// never under 1.5 pixels at the given scale.
QPen StrokePen(qreal scale, const QColor& ink);

// A transparent ARGB image of the given size with an antialiasing painter ready.
QImage NewImage(int width, int height);
void PrepareAntialiased(QPainter& painter);

// A button plate of the state over `rect` (rounded corners of `radius`).
void DrawPlate(QPainter& painter, const QRectF& rect, qreal radius, State state);
// The glyph colour and second colour of a glyph on a plate of the state.
QColor GlyphInk(State state);
QColor GlyphAccent(State state);

// Draws `slices` slices side by side, each `sliceWidth` wide, calling `draw`
// with the slice's rectangle and state (slice i has state StateOfSlice(i)).
QImage DrawStrip(int sliceWidth, int height, int slices, const std::function<void(QPainter&, const QRectF&, State)>& draw);

// A picture made opaque over `background` (for bitmaps that are copied
// without a mask).
QImage Flatten(const QImage& picture, const QColor& background);
// A picture for a colour-keyed bitmap: pixels at least half covered are
// blended over `blendOver` (the colour they will be shown on), the rest take
// the key colour.
QImage KeyOut(const QImage& picture, const QColor& blendOver, const QColor& key);

}  // namespace art::style
