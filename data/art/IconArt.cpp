// Icons and cursors: the device-tree images, the window and toast icons, the
// map icon and the program's cursors. Small icons are drawn on their own
// pixel grid (half-pixel coordinates, so one-pixel outlines stay crisp).
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "data/art/Glyphs.h"
#include "data/art/Recipes.h"

namespace art::recipes {
namespace {

QPen OutlinePen(const QColor& color, qreal width = 1.0) {
  return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Leaves its dark outline pen set on the painter, and ClosedFolder and OpenFolder draw their front
// panel with it; a change of pen here changes them too.
void FolderBack(QPainter& p) {
  p.setPen(OutlinePen(style::Folder().darker(150)));
  p.setBrush(style::Folder().darker(112));
  p.drawPolygon(QPolygonF({{1.5, 3.5}, {6, 3.5}, {7.5, 5}, {14.5, 5}, {14.5, 13.5}, {1.5, 13.5}}));
}

void ClosedFolder(QPainter& p) {
  FolderBack(p);
  p.setBrush(style::Folder());
  p.drawRect(QRectF(1.5, 6.5, 13, 7));
}

void OpenFolder(QPainter& p) {
  FolderBack(p);
  p.setBrush(style::Folder().lighter(118));
  // The bottom edge runs from 1.5 to 13.5 and the top from 3.5 to 15.5, so the front leans 2
  // pixels to the right and seems tipped open.
  p.drawPolygon(QPolygonF({{1.5, 13.5}, {3.5, 7.5}, {15.5, 7.5}, {13.5, 13.5}}));
}

// The camera of a device: a box with its lens cone.
void CameraBox(QPainter& p) {
  const QColor body(0x5E, 0x7A, 0x96);
  p.setPen(OutlinePen(style::Outline()));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(1.5, 4.5, 9, 7), 1.5, 1.5);
  p.drawPolygon(QPolygonF({{10.5, 6.5}, {14.5, 4.5}, {14.5, 11.5}, {10.5, 9.5}}));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawRect(QRectF(3, 6, 2, 1));
}

// The camera of a channel: a bullet camera on its mount, in the colour of its state.
void BulletCamera(QPainter& p, const QColor& body) {
  p.setPen(OutlinePen(style::Outline()));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(1.5, 3.5, 10, 5.5), 1.5, 1.5);
  p.setBrush(body.darker(135));
  p.drawRect(QRectF(11.5, 4.5, 3, 3.5));
  // The mount stands under the back of the camera, so it does not read as a screen.
  p.setPen(OutlinePen(style::Outline(), 1.5));
  p.drawLine(QPointF(4.5, 9.5), QPointF(4.5, 12.5));
  p.setPen(OutlinePen(style::Outline()));
  p.setBrush(style::Outline());
  p.drawRoundedRect(QRectF(1.5, 12.5, 6, 1.5), 0.5, 0.5);
}

// A round badge at the bottom right with a white ring that parts it from the picture.
void Badge(QPainter& p, const QColor& fill) {
  // The disc covers 7.5 to 15.5 on both axes, and half of the 1.2 ring lies outside it. Callers
  // draw their sign on top, around the same centre (11.5, 11.5).
  p.setPen(QPen(Qt::white, 1.2));
  p.setBrush(fill);
  p.drawEllipse(QPointF(11.5, 11.5), 4, 4);
}

void ExclamationBadge(QPainter& p) {
  Badge(p, style::Alert());
  p.setPen(OutlinePen(Qt::white, 1.4));
  p.drawLine(QPointF(11.5, 9.4), QPointF(11.5, 11.6));
  // A single point drawn with the round-capped pen comes out as a round dot.
  p.drawPoint(QPointF(11.5, 13.6));
}

void ProhibitionBadge(QPainter& p) {
  Badge(p, Qt::white);
  p.setPen(OutlinePen(style::Alert(), 1.4));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(11.5, 11.5), 2.9, 2.9);
  p.drawLine(QPointF(9.5, 13.5), QPointF(13.5, 9.5));
}

void Document(QPainter& p) {
  p.setPen(OutlinePen(style::Slate()));
  p.setBrush(Qt::white);
  p.drawPolygon(QPolygonF({{3.5, 1.5}, {10, 1.5}, {12.5, 4}, {12.5, 14.5}, {3.5, 14.5}}));
  p.drawPolyline(QPolygonF({{10, 1.5}, {10, 4}, {12.5, 4}}));
  p.setPen(OutlinePen(style::SlateLine()));
  for (qreal y : {6.5, 9.0, 11.5}) p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
}

void MapFlag(QPainter& p) {
  p.setPen(OutlinePen(style::Outline(), 1.5));
  p.drawLine(QPointF(4, 2), QPointF(4, 14.5));
  p.setPen(OutlinePen(style::Go().darker(140)));
  p.setBrush(style::Go());
  p.drawPolygon(QPolygonF({{4.5, 2.5}, {13.5, 5}, {4.5, 8.5}}));
  p.setPen(Qt::NoPen);
  p.setBrush(style::Outline());
  p.drawEllipse(QPointF(4, 14.5), 2.5, 1);
}

// Cursors: white shapes with a dark outline, seen on any background.
void DrawCursorShape(QPainter& p, const QPainterPath& shape) {
  p.setPen(OutlinePen(style::Outline(), 1.5));
  p.setBrush(Qt::white);
  // Simplifying removes the inner edges where parts overlap, so the pen follows the outer contour
  // and no outline crosses the white fill.
  p.drawPath(shape.simplified());
}

QPainterPath Capsule(qreal x, qreal y, qreal w, qreal h) {
  QPainterPath path;
  // Radii of half the width give round ends as long as the shape is at least as high as it is
  // wide. Qt limits the vertical radius to half the height, so the 10 x 4 thumb of
  // ClosedHandDetails becomes an ellipse.
  path.addRoundedRect(QRectF(x, y, w, h), w / 2, w / 2);
  return path;
}

QPainterPath Rounded(qreal x, qreal y, qreal w, qreal h, qreal r) {
  QPainterPath path;
  path.addRoundedRect(QRectF(x, y, w, h), r, r);
  return path;
}

// A thumb leaning out from the palm's lower left.
QPainterPath Thumb(qreal baseX, qreal baseY) {
  // The operation added last to a QTransform acts first, so the capsule is turned around its own
  // origin and then moved to the base. Its tip at (0, -9.5) turns to about (-6.1, -7.3); for the
  // base (9.5, 22) that is near (3.4, 14.7).
  QTransform turn;
  turn.translate(baseX, baseY);
  turn.rotate(-40);
  return turn.map(Capsule(-1.9, -9.5, 3.8, 11));
}

QPainterPath OpenHandPath() {
  QPainterPath hand = Rounded(8, 13, 16, 14, 5);
  // The fingers leave gaps of 0.2, such as 11.8 to 12, so they stay apart above the palm and the
  // outline pen draws a dark line between them.
  hand = hand.united(Capsule(8.2, 6, 3.6, 12));
  hand = hand.united(Capsule(12, 3.5, 3.6, 14));
  hand = hand.united(Capsule(15.8, 4.5, 3.6, 13));
  hand = hand.united(Capsule(19.6, 7.5, 3.4, 11));
  return hand.united(Thumb(9.5, 22));
}

QPainterPath PointingHandPath() {
  QPainterPath hand = Rounded(9, 14, 15, 13, 4.5);
  hand = hand.united(Capsule(11, 2, 3.8, 16));
  hand = hand.united(Capsule(14.8, 10, 3.6, 8));
  hand = hand.united(Capsule(18.4, 11, 3.4, 7.5));
  hand = hand.united(Capsule(21, 12.5, 3, 7));
  return hand.united(Thumb(10.5, 22.5));
}

QPainterPath ClosedHandPath() {
  QPainterPath hand = Rounded(7, 12, 18, 14, 5);
  // Each knuckle is 4 wide and the next starts 3.8 further on, so they overlap by 0.2 and merge
  // into one outline; the lines between them come from ClosedHandDetails.
  hand = hand.united(Capsule(7.5, 9, 4, 8));
  hand = hand.united(Capsule(11.3, 8, 4, 8));
  hand = hand.united(Capsule(15.1, 8, 4, 8));
  hand = hand.united(Capsule(18.9, 9, 4, 8));
  return hand;
}

// Knuckle creases and the folded thumb drawn over the fist's outline.
void ClosedHandDetails(QPainter& p) {
  p.setPen(OutlinePen(style::Outline(), 1.2));
  // The creases sit in the middle of the knuckle overlaps of ClosedHandPath: 11.3 to 11.5 gives
  // 11.4, and likewise 15.2 and 19.0. Move them together with the knuckles.
  for (qreal x : {11.4, 15.2, 19.0}) p.drawLine(QPointF(x, 10.5), QPointF(x, 14));
  p.setPen(OutlinePen(style::Outline(), 1.5));
  p.setBrush(Qt::white);
  p.drawPath(Capsule(5, 16.5, 10, 4).simplified());
}

QPainterPath ArrowPath() {
  QPainterPath arrow;
  // The arrow's tip is at (2, 2). The hot spot is not taken from this path but from the manifest
  // entry, so the two have to be kept in step.
  arrow.addPolygon(QPolygonF({{2, 2}, {2, 20}, {6.5, 15.8}, {9.6, 22.6}, {12.4, 21.4}, {9.4, 14.8}, {15.2, 14.8}}));
  arrow.closeSubpath();
  return arrow;
}

}  // namespace

QImage TreeIcon(const ArtEntry& entry, TreeImage image) {
  QImage icon = style::NewImage(entry.Width(), entry.height);
  QPainter p(&icon);
  style::PrepareAntialiased(p);
  // There is no default: a value without a case returns the image as NewImage made it, with
  // nothing drawn.
  switch (image) {
    case TreeImage::Area:
      ClosedFolder(p);
      break;
    case TreeImage::AreaOpen:
      OpenFolder(p);
      break;
    case TreeImage::Camera:
      CameraBox(p);
      break;
    case TreeImage::CameraOffline:
      CameraBox(p);
      ExclamationBadge(p);
      break;
    case TreeImage::ChannelIdle:
      BulletCamera(p, QColor(0xA3, 0xAC, 0xB6));
      break;
    case TreeImage::ChannelPlay:
      BulletCamera(p, style::Accent());
      break;
    case TreeImage::ChannelRecord:
      BulletCamera(p, style::Go());
      break;
    case TreeImage::ChannelLost:
      // The same grey as an idle channel; the badge alone tells the two apart.
      BulletCamera(p, QColor(0xA3, 0xAC, 0xB6));
      ProhibitionBadge(p);
      break;
    case TreeImage::Document:
      Document(p);
      break;
    case TreeImage::MapFlag:
      MapFlag(p);
      break;
  }
  return icon;
}

QImage AppIcon(const ArtEntry& entry) {
  QImage icon = style::NewImage(entry.Width(), entry.height);
  QPainter p(&icon);
  style::PrepareAntialiased(p);
  // The measures follow the width alone, so the icon is meant to be square. At 32 pixels the lens
  // box starts at 4 and is 24 wide, which leaves 4 on each side.
  const qreal s = entry.Width();
  p.setPen(Qt::NoPen);
  p.setBrush(style::Accent());
  p.drawRoundedRect(QRectF(1, 1, s - 2, s - 2), s * 0.22, s * 0.22);
  glyph::Lens(p, QRectF(s * 0.125, s * 0.125, s * 0.75, s * 0.75), Qt::white, style::Ink());
  return icon;
}

QImage MessageIcon(const ArtEntry& entry) {
  QImage icon = style::NewImage(entry.Width(), entry.height);
  QPainter p(&icon);
  style::PrepareAntialiased(p);
  // The drawing is laid out on a 32-unit square and scaled by the width alone: a 16-pixel entry
  // gives 0.5, so the 30-unit plate becomes 15 pixels.
  const qreal s = entry.Width() / 32.0;
  p.scale(s, s);
  p.setPen(Qt::NoPen);
  p.setBrush(style::Slate());
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(6, 7, 20, 14), 4, 4);
  // The tail starts at y 20, one unit inside the bubble that ends at 21, so no seam shows between
  // them.
  p.drawPolygon(QPolygonF({{10, 20}, {10, 25.5}, {16, 20}}));
  p.setBrush(style::Accent());
  for (qreal x : {11.0, 16.0, 21.0}) p.drawEllipse(QPointF(x, 14), 1.7, 1.7);
  return icon;
}

QImage MapIcon(const ArtEntry& entry) {
  // One colour per frame. The entry must not have more than three states, since the frame number
  // indexes this array.
  const QColor frames[] = {style::Accent(), style::Alert(), style::GlyphMuted()};
  return style::DrawStrip(entry.stateWidth, entry.height, entry.states,
                          [&](QPainter& p, const QRectF& slice, style::State) {
                            // The frame follows from the slice's left edge, as the state argument
                            // is not used: with frames 30 wide, a slice at 60 gives 60 / 30 = 2,
                            // the muted colour.
                            const int frame = static_cast<int>(slice.left()) / entry.stateWidth;
                            const qreal cx = slice.center().x();
                            QPainterPath pin;
                            pin.addEllipse(QPointF(cx, 10), 8.5, 8.5);
                            QPainterPath point;
                            // At y 15.4, which is 5.4 below its centre, the circle of radius 8.5
                            // reaches about 6.56 to each side, so the triangle's 6.6 meets its
                            // edge and the pin narrows without a step.
                            point.addPolygon(QPolygonF({{cx - 6.6, 15.4}, {cx + 6.6, 15.4}, {cx, 26.5}}));
                            point.closeSubpath();
                            p.setPen(OutlinePen(Qt::white, 1.5));
                            p.setBrush(frames[frame]);
                            p.drawPath(pin.united(point).simplified());
                            p.setPen(Qt::NoPen);
                            p.setBrush(Qt::white);
                            p.drawEllipse(QPointF(cx, 10), 3.4, 3.4);
                          });
}

QImage CursorPicture(const ArtEntry& entry, CursorShape shape) {
  QImage cursor = style::NewImage(entry.Width(), entry.height);
  QPainter p(&cursor);
  style::PrepareAntialiased(p);
  switch (shape) {
    case CursorShape::OpenHand:
      DrawCursorShape(p, OpenHandPath());
      break;
    case CursorShape::PointingHand:
      DrawCursorShape(p, PointingHandPath());
      break;
    case CursorShape::ClosedHand:
      DrawCursorShape(p, ClosedHandPath());
      // Drawn after the fist, whose white fill would otherwise cover the creases and the thumb.
      ClosedHandDetails(p);
      break;
    case CursorShape::DragChannel: {
      DrawCursorShape(p, ArrowPath());
      // A channel rides with the arrow: a camera badge below and to the right.
      p.setPen(OutlinePen(Qt::white, 1.5));
      p.setBrush(style::Accent());
      p.drawRoundedRect(QRectF(15.5, 17.5, 14, 11), 3, 3);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawRoundedRect(QRectF(18, 20.5, 6, 5), 1, 1);
      p.drawPolygon(QPolygonF({{24, 22}, {27, 20.5}, {27, 25.5}, {24, 24}}));
      break;
    }
  }
  // Painting ends before setText changes the image again.
  p.end();
  // The hot spot travels with the picture as text keys too, for tools that read PNG text.
  cursor.setText("HotSpotX", QString::number(entry.hotSpotX));
  cursor.setText("HotSpotY", QString::number(entry.hotSpotY));
  return cursor;
}

}  // namespace art::recipes
