/*
 * Draws the pictograms as vector shapes with QPainter, at whatever size the caller's box has.
 * Every public function but SplitLayout opens a Grid, which saves the painter, maps the design
 * grid onto the box and sets an ink outline; the shapes follow in grid coordinates, and the Grid's
 * destructor puts the painter back. Pen and brush stay as last set, so the order of Stroke, Fill
 * and Solid calls decides how each following shape looks, and later shapes cover earlier ones.
 * SplitLayout works in the painter's own coordinates instead, to keep its cells on whole pixels,
 * and takes the cells from LayoutSpans.
 */
#include "data/art/Glyphs.h"

#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>
#include <cmath>
#include <utility>
#include <vector>

#include "data/art/ArtStyle.h"

namespace art::glyph {
namespace {

using style::BeginGlyph;
using style::StrokePen;

// One glyph's drawing on the 24-unit grid; the painter's state comes back as
// it was when the glyph is done.
class Grid {
 public:
  // The order matters: the save must come before BeginGlyph, which changes the transform without
  // restoring it, and the scale must be known before Stroke, which derives the pen width from it.
  Grid(QPainter& painter, const QRectF& box, const QColor& ink) : p_(painter), ink_(ink) {
    p_.save();
    scale_ = BeginGlyph(p_, box);
    Stroke();
  }
  ~Grid() { p_.restore(); }
  // A copy would restore the painter a second time and upset the caller's own save and restore
  // pairs.
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;

  // For shapes without a helper here; coordinates are still grid units, and the current pen and
  // brush apply.
  QPainter& painter() { return p_; }
  // The brush is cleared as well, so that closed shapes stay hollow after an earlier Fill or
  // Solid.
  void Stroke(const QColor& color) {
    p_.setPen(StrokePen(scale_, color));
    p_.setBrush(Qt::NoBrush);
  }
  void Stroke() { Stroke(ink_); }
  // Without a pen the shape keeps its exact geometry, while Solid adds half a stroke, normally one
  // unit, all round.
  void Fill(const QColor& color) {
    p_.setPen(Qt::NoPen);
    p_.setBrush(color);
  }
  // Filled and outlined in one colour: solid shapes get the round corners of the stroke.
  void Solid(const QColor& color) {
    p_.setPen(StrokePen(scale_, color));
    p_.setBrush(color);
  }
  void Solid() { Solid(ink_); }
  void Line(qreal x1, qreal y1, qreal x2, qreal y2) { p_.drawLine(QPointF(x1, y1), QPointF(x2, y2)); }
  // Stays open and is never filled, whatever the brush; Polygon joins the last point to the first
  // and does fill.
  void Polyline(std::initializer_list<QPointF> points) { p_.drawPolyline(QPolygonF(points)); }
  void Polygon(std::initializer_list<QPointF> points) { p_.drawPolygon(QPolygonF(points)); }
  void Circle(qreal cx, qreal cy, qreal r) { p_.drawEllipse(QPointF(cx, cy), r, r); }
  const QColor& ink() const { return ink_; }

 private:
  // Held by reference, so the painter must outlive the Grid.
  QPainter& p_;
  QColor ink_;
  qreal scale_ = 1;
};

void Magnifier(Grid& g, bool plus) {
  g.Stroke();
  g.Circle(10.5, 10.5, 6.5);
  g.Line(15.4, 15.4, 20, 20);
  g.Line(7.5, 10.5, 13.5, 10.5);
  if (plus) g.Line(10.5, 7.5, 10.5, 13.5);
}

// A filled arrow head whose tip lies `length` ahead of `at` along `direction`.
void ArrowHead(Grid& g, QPointF at, QPointF direction, qreal length, qreal halfWidth) {
  // The direction may have any length but zero, which would divide by zero here. It is reduced to
  // a unit vector, and its perpendicular spreads the base to both sides of `at`. The painter is
  // left in the Solid state.
  const qreal norm = std::hypot(direction.x(), direction.y());
  const QPointF d(direction.x() / norm, direction.y() / norm);
  const QPointF n(-d.y(), d.x());
  g.Solid();
  g.Polygon({at + d * length, at + n * halfWidth, at - n * halfWidth});
}

}  // namespace

void Close(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.Line(7, 7, 17, 17);
  g.Line(17, 7, 7, 17);
}

void Snapshot(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.painter().drawRoundedRect(QRectF(3, 7.5, 18, 12.5), 2.5, 2.5);
  // The hump is left open below because the body's top edge, also at 7.5, closes it.
  g.Polyline({{8, 7.5}, {9.5, 4.5}, {14.5, 4.5}, {16, 7.5}});
  g.Circle(12, 13.7, 3.6);
  g.Fill(ink);
  g.Circle(17.8, 10.3, 0.9);
}

void Record(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent) {
  Grid g(p, box, ink);
  g.Circle(12, 12, 8);
  g.Fill(accent);
  // The ring's stroke reaches in to radius 7, so a dot of 4.6 leaves a clear band of 2.4 units
  // between the two.
  g.Circle(12, 12, 4.6);
}

void Speaker(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.Solid();
  g.Polygon({{3.5, 9.5}, {7.5, 9.5}, {12, 5.5}, {12, 18.5}, {7.5, 14.5}, {3.5, 14.5}});
  g.Stroke();
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. From -50
  // over 100 degrees the arc is centred on the right, facing away from the speaker.
  g.painter().drawArc(QRectF(8, 8, 8, 8), -50 * 16, 100 * 16);
  g.painter().drawArc(QRectF(5, 4.5, 15, 15), -50 * 16, 100 * 16);
}

void Microphone(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.painter().drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
  // From 180 degrees over another 180 this is the lower half of the ellipse. Its lowest point is
  // (12, 17), where the stem begins.
  g.painter().drawArc(QRectF(5.5, 5, 13, 12), 180 * 16, 180 * 16);
  g.Line(12, 17, 12, 20.5);
  g.Line(8.5, 20.5, 15.5, 20.5);
}

void ZoomIn(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  Magnifier(g, true);
}

void ZoomOut(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  Magnifier(g, false);
}

void FullScreen(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  // Four open corners with arms of 5 units, mirrored about the centre at 12.
  g.Polyline({{4, 9}, {4, 4}, {9, 4}});
  g.Polyline({{15, 4}, {20, 4}, {20, 9}});
  g.Polyline({{20, 15}, {20, 20}, {15, 20}});
  g.Polyline({{9, 20}, {4, 20}, {4, 15}});
}

void Play(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.Solid();
  g.Polygon({{8.5, 5.5}, {18.5, 12}, {8.5, 18.5}});
}

void Pause(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  // Filled without an outline, so the gap between the bars stays 3 units; a Solid bar would take
  // one unit from it on each side.
  g.Fill(ink);
  g.painter().drawRoundedRect(QRectF(6.5, 5, 4, 14), 1, 1);
  g.painter().drawRoundedRect(QRectF(13.5, 5, 4, 14), 1, 1);
}

void Stop(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.Fill(ink);
  g.painter().drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
}

void Fast(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.Solid();
  // The outlines add about a unit to each shape, which closes the gap between 11.5 and 12.5 and
  // lets the first tip touch the second triangle.
  g.Polygon({{4, 6.5}, {11.5, 12}, {4, 17.5}});
  g.Polygon({{12.5, 6.5}, {20, 12}, {12.5, 17.5}});
}

void Slow(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.Solid();
  // The shapes of Fast mirrored about x = 12: 4 becomes 20 and 11.5 becomes 12.5.
  g.Polygon({{20, 6.5}, {12.5, 12}, {20, 17.5}});
  g.Polygon({{11.5, 6.5}, {4, 12}, {11.5, 17.5}});
}

void FrameStep(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.Solid();
  g.Polygon({{5.5, 6.5}, {13.5, 12}, {5.5, 17.5}});
  // The bar is filled without an outline to keep it apart from the triangle, whose outlined tip
  // reaches about 14.5 while the bar begins at 15.5.
  g.Fill(ink);
  g.painter().drawRoundedRect(QRectF(15.5, 5.5, 3, 13), 1, 1);
}

void OpenFolder(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  // The back of the folder is an open line ending at y = 10.5, just above the front flap's top
  // edge at 11, so the flap appears to lie before it.
  g.Polyline({{3.5, 18.5}, {3.5, 5.5}, {9, 5.5}, {11, 8}, {18.5, 8}, {18.5, 10.5}});
  g.Polygon({{3.5, 18.5}, {6.5, 11}, {21.5, 11}, {18.5, 18.5}});
}

void RecordSearch(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  // The page stops short of the lens so that the two never cross.
  g.Polyline({{11, 18}, {3.5, 18}, {3.5, 3}, {10.5, 3}, {14, 6.5}, {14, 10}});
  g.Line(6.5, 8, 10.5, 8);
  g.Line(6.5, 11.5, 9.5, 11.5);
  g.Circle(16, 15.5, 3.6);
  // The handle starts on the rim, 3.6 * 0.707 = 2.55 units right of and below the lens centre.
  g.Line(18.6, 18.1, 21, 20.5);
}

void Playlist(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.Line(4, 6.5, 17, 6.5);
  g.Line(4, 11.5, 17, 11.5);
  // The last line is shorter to leave room for the play triangle, whose outline begins near x =
  // 13.
  g.Line(4, 16.5, 10.5, 16.5);
  g.Solid();
  g.Polygon({{14, 14}, {19.5, 17}, {14, 20}});
}

void PreviewPage(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.painter().drawRoundedRect(QRectF(3, 3.5, 18, 13.5), 2, 2);
  g.Line(12, 3.5, 12, 17);
  // 10.25 is the middle of the screen, 3.5 + 13.5 / 2, so the two lines part it into four equal
  // panes.
  g.Line(3, 10.25, 21, 10.25);
  g.Line(12, 17, 12, 20.5);
  g.Line(8, 20.5, 16, 20.5);
}

void PlaybackPage(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  // A replay arrow round a play triangle: the arc runs counter-clockwise from
  // the top left round to the top right, where its head points on.
  constexpr qreal kRadius = 8.5;
  // Starting at 115 degrees and spanning 290, the arc ends at 405, that is 45 degrees. The 70
  // degrees left open make room for the arrow head.
  constexpr qreal kStart = 115.0;
  constexpr qreal kSpan = 290.0;
  g.painter().drawArc(QRectF(12 - kRadius, 12 - kRadius, 2 * kRadius, 2 * kRadius), static_cast<int>(kStart * 16),
                      static_cast<int>(kSpan * 16));
  const qreal end = (kStart + kSpan) * M_PI / 180.0;
  // The sine is subtracted because y grows downwards while the angles run counter-clockwise. At 45
  // degrees the end lies at about (18, 6).
  const QPointF endPoint(12 + kRadius * std::cos(end), 12 - kRadius * std::sin(end));
  // The direction is the tangent of the arc at its end, the derivative of (cos, -sin): here
  // (-0.707, -0.707), up and to the left, into the opening.
  ArrowHead(g, endPoint, QPointF(-std::sin(end), -std::cos(end)), 2.6, 2.6);
  g.Solid();
  g.Polygon({{10, 8.8}, {15, 12}, {10, 15.2}});
}

void MapPage(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.Polygon({{3, 6.5}, {9, 4.5}, {15, 6.5}, {21, 4.5}, {21, 17.5}, {15, 19.5}, {9, 17.5}, {3, 19.5}});
  // The folds join the corners of the outline at x = 9 and x = 15, so these numbers must change
  // together with the polygon.
  g.Line(9, 4.5, 9, 17.5);
  g.Line(15, 6.5, 15, 19.5);
}

void ControlPage(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.Line(4, 7, 20, 7);
  g.Line(4, 12, 20, 12);
  g.Line(4, 17, 20, 17);
  // The knobs are drawn after the lines and cover them; with the outline each is about 2.8 units
  // in radius.
  g.Solid();
  g.Circle(15, 7, 1.8);
  g.Circle(8.5, 12, 1.8);
  g.Circle(13, 17, 1.8);
}

void Plus(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.Line(6, 12, 18, 12);
  g.Line(12, 6, 12, 18);
}

void Minus(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.Line(6, 12, 18, 12);
}

void Arrow(QPainter& p, const QRectF& box, const QColor& ink, qreal degrees) {
  Grid g(p, box, ink);
  // Painter transforms act on the points in reverse order: the centre goes to the origin, the
  // shape is turned there and then moved back. With y downwards a positive angle turns clockwise,
  // so 90 makes the arrow point right. The Grid's restore undoes the turn as well.
  g.painter().translate(12, 12);
  g.painter().rotate(degrees);
  g.painter().translate(-12, -12);
  g.Solid();
  // A block arrow: its shaft keeps the direction plain when it is turned.
  g.Polygon({{12, 4.5}, {18.5, 11.5}, {14.5, 11.5}, {14.5, 19}, {9.5, 19}, {9.5, 11.5}, {5.5, 11.5}});
}

void PadCentre(QPainter& p, const QRectF& box, const QColor& ink, const QColor&) {
  Grid g(p, box, ink);
  g.Circle(12, 12, 5.5);
  g.Fill(ink);
  g.Circle(12, 12, 2);
}

void Options(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent) {
  Grid g(p, box, ink);
  // A gear of eight teeth.
  constexpr int kTeeth = 8;
  constexpr qreal kOuter = 9.5;
  constexpr qreal kInner = 7.0;
  QPainterPath gear;
  for (int i = 0; i < kTeeth; ++i) {
    // Teeth are 45 degrees apart and `half` is 22.5 * 0.48 = 10.8 degrees. Each tooth therefore
    // runs from -21.6 on the inner radius over -10.8 and +10.8 on the outer one to +21.6 on the
    // inner, which leaves a valley of 1.8 degrees before the next.
    const qreal centre = i * 2 * M_PI / kTeeth;
    const qreal half = M_PI / kTeeth * 0.48;
    const qreal a[] = {centre - 2 * half, centre - half, centre + half, centre + 2 * half};
    const QPointF points[] = {{12 + kInner * std::cos(a[0]), 12 + kInner * std::sin(a[0])},
                              {12 + kOuter * std::cos(a[1]), 12 + kOuter * std::sin(a[1])},
                              {12 + kOuter * std::cos(a[2]), 12 + kOuter * std::sin(a[2])},
                              {12 + kInner * std::cos(a[3]), 12 + kInner * std::sin(a[3])}};
    // Only the first tooth starts the path. The others are joined by a line across the valley, and
    // closeSubpath draws the last valley; a moveTo for each tooth would break the outline into
    // pieces.
    if (i == 0) {
      gear.moveTo(points[0]);
    } else {
      gear.lineTo(points[0]);
    }
    for (int k = 1; k < 4; ++k) gear.lineTo(points[k]);
  }
  gear.closeSubpath();
  g.painter().drawPath(gear);
  g.Stroke(accent);
  g.Circle(12, 12, 3);
}

void Users(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent) {
  Grid g(p, box, ink);
  // The one behind in the accent colour, the one in front in ink.
  g.Stroke(accent);
  g.Circle(16.5, 7.5, 2.8);
  // The shoulders stop at 150 degrees instead of a full half circle, which shortens them on the
  // side of the front figure.
  g.painter().drawArc(QRectF(12, 12, 9, 9), 0, 150 * 16);
  g.Stroke();
  g.Circle(9.5, 8.5, 3.5);
  // The upper half of an ellipse centred at y = 20, so the line at that height closes the figure
  // from 3 to 16.
  g.painter().drawArc(QRectF(3, 14, 13, 12), 0, 180 * 16);
  g.Line(3, 20, 16, 20);
}

void Schedule(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent) {
  Grid g(p, box, ink);
  g.painter().drawRoundedRect(QRectF(3.5, 5, 17, 15.5), 2, 2);
  g.Line(3.5, 9.5, 20.5, 9.5);
  g.Line(8, 3, 8, 6.5);
  g.Line(16, 3, 16, 6.5);
  g.Fill(ink);
  // Day squares at x = 7, 11 and 15 in two rows; the last place of the second row is left out here
  // and filled in the accent colour below.
  const std::pair<qreal, qreal> days[] = {{7, 12.5}, {11, 12.5}, {15, 12.5}, {7, 16}, {11, 16}};
  for (const auto& [x, y] : days) g.painter().drawRect(QRectF(x, y, 2, 2));
  g.Fill(accent);
  g.painter().drawRect(QRectF(15, 16, 2, 2));
}

void AlarmScheme(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent) {
  Grid g(p, box, ink);
  QPainterPath bell;
  // The right half mirrors the left about x = 12, for instance 9.2 and 14.8, so a change on one
  // side needs its counterpart. Closing the path draws the rim at y = 17.
  bell.moveTo(5, 17);
  bell.cubicTo(6.5, 15.5, 7, 14, 7, 11);
  bell.cubicTo(7, 7.5, 9.2, 5.5, 12, 5.5);
  bell.cubicTo(14.8, 5.5, 17, 7.5, 17, 11);
  bell.cubicTo(17, 14, 17.5, 15.5, 19, 17);
  bell.closeSubpath();
  g.painter().drawPath(bell);
  g.Line(12, 3.5, 12, 5.5);
  g.Fill(accent);
  g.Circle(12, 19.8, 1.9);
}

void Log(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent) {
  Grid g(p, box, ink);
  g.painter().drawRoundedRect(QRectF(5, 3, 14, 18), 1.5, 1.5);
  g.Line(11, 8, 15.5, 8);
  g.Line(11, 12, 15.5, 12);
  g.Line(11, 16, 15.5, 16);
  // The first bullet takes the accent colour, then the fill goes back to ink for the rest; each
  // bullet shares the y of its line.
  g.Fill(accent);
  g.Circle(8.3, 8, 1.1);
  g.Fill(ink);
  g.Circle(8.3, 12, 1.1);
  g.Circle(8.3, 16, 1.1);
}

void BatchIrCut(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent) {
  Grid g(p, box, ink);
  // Day and night: a sun and, above it, a crescent moon.
  g.Circle(9.5, 14, 3.6);
  // Eight rays, 45 degrees apart, from radius 5.6 to 7.4 about the sun's centre; the disc's
  // outline ends at 4.6.
  for (int i = 0; i < 8; ++i) {
    const qreal a = i * M_PI / 4;
    g.Line(9.5 + 5.6 * std::cos(a), 14 + 5.6 * std::sin(a), 9.5 + 7.4 * std::cos(a), 14 + 7.4 * std::sin(a));
  }
  QPainterPath disc;
  disc.addEllipse(QPointF(17.5, 7), 4, 4);
  QPainterPath bite;
  bite.addEllipse(QPointF(19.6, 5.4), 3.4, 3.4);
  g.Fill(accent);
  // The second disc lies up and to the right of the first, so cutting it away leaves a crescent
  // open to that side. The cut is made in the path itself, not by painting over, so the background
  // shows through.
  g.painter().drawPath(disc.subtracted(bite));
}

void Help(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent) {
  Grid g(p, box, ink);
  g.Circle(12, 12, 9.5);
  // Stroke leaves no brush set, which the open path below needs: with a brush, Qt would fill it as
  // if it were closed.
  g.Stroke(accent);
  QPainterPath mark;
  mark.moveTo(9, 9.5);
  mark.cubicTo(9, 7.4, 10.4, 6.2, 12.2, 6.2);
  mark.cubicTo(14, 6.2, 15.2, 7.5, 15.2, 9.1);
  mark.cubicTo(15.2, 11.4, 12.2, 11.6, 12.2, 14);
  g.painter().drawPath(mark);
  g.Fill(accent);
  g.Circle(12.2, 17.4, 1.3);
}

void Lens(QPainter& p, const QRectF& box, const QColor& ring, const QColor& glass) {
  Grid g(p, box, ring);
  g.Circle(12, 12, 9.5);
  g.Fill(glass);
  g.Circle(12, 12, 5.8);
  // A nearly opaque white highlight, up and left of the centre. It has to come after the glass, or
  // the glass would cover it.
  g.Fill(QColor(255, 255, 255, 220));
  g.Circle(10, 10, 1.7);
}

namespace {

// Cells of a split layout as (first cell, last cell) spans of an n x n grid,
// numbered row by row; the 10 and 13 layouts span cells of a 5 x 5 grid.
struct Span {
  // Both cells are inclusive: the first is the top left corner of the window and the last its
  // bottom right.
  int first;
  int last;
};

std::pair<int, std::vector<Span>> LayoutSpans(int count) {
  if (count == 10) {
    // On a 5 x 5 grid, 0 to 18 runs from row 0, column 0 to row 3, column 3: one window of 4 x 4
    // cells. Three single cells beside it and the six from 19 on make 10 windows, and 16 + 9 = 25
    // cells fill the grid.
    std::vector<Span> spans{{0, 18}, {4, 4}, {9, 9}, {14, 14}};
    for (int c = 19; c <= 24; ++c) spans.push_back({c, c});
    return {5, spans};
  }
  if (count == 13) {
    // Four windows of 2 x 2 cells, the single cells 4, 9, 14 and 19 of the right column and the
    // five of the bottom row: 13 windows, again 25 cells.
    std::vector<Span> spans{{0, 6}, {2, 8}, {4, 4}, {9, 9}, {10, 16}, {12, 18}, {14, 14}, {19, 19}};
    for (int c = 20; c <= 24; ++c) spans.push_back({c, c});
    return {5, spans};
  }
  // Other counts use the smallest square grid that holds them, and all its cells are returned: 16
  // gives n = 4, while a count of 5 would give 9 cells. A count of 1 or less gives one cell.
  int n = 1;
  while (n * n < count) ++n;
  std::vector<Span> spans;
  for (int c = 0; c < n * n; ++c) spans.push_back({c, c});
  return {n, spans};
}

}  // namespace

void SplitLayout(QPainter& p, const QRectF& box, int count, const QColor& ink) {
  const auto [n, spans] = LayoutSpans(count);
  // Whole-pixel cells: the largest pitch whose grid (less its last gap) fits.
  const int room = static_cast<int>(std::min(box.width(), box.height()));
  // n cells with n - 1 gaps take n * pitch - 1 pixels, so the pitch is at most (room + 1) / n. A
  // 17-pixel box with 16 windows gives 18 / 4 = 4 and a size of 15. The minimum of 2 keeps a pixel
  // of cell and a pixel of gap, even if the grid then outgrows a very small box.
  const int pitch = std::max(2, (room + 1) / n);
  const int size = n * pitch - 1;
  // Rounded to whole pixels, because the box may be centred on a fraction and the cells are drawn
  // without antialiasing; uneven cells or gaps would show at this size.
  const qreal x0 = std::round(box.center().x() - size / 2.0);
  const qreal y0 = std::round(box.center().y() - size / 2.0);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  for (const Span& span : spans) {
    const int left = (span.first % n) * pitch;
    const int top = (span.first / n) * pitch;
    // The right edge is where the gap begins, so a window of several cells also covers the gaps
    // inside it. With ten windows in 17 pixels the pitch is 3: the large window spans 0 to 3 * 3 +
    // 2 = 11, and the next column starts at 12.
    const int right = (span.last % n) * pitch + pitch - 1;
    const int bottom = (span.last / n) * pitch + pitch - 1;
    p.drawRect(QRectF(x0 + left, y0 + top, right - left, bottom - top));
  }
  p.restore();
}

}  // namespace art::glyph
