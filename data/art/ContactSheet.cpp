/*
 * Lays the generated pictures out in rows on one wide image, with the file name under each. A
 * first pass gives each picture a frame, wrapping at the right margin and at a change of folder;
 * only then is the sheet's height known, so a second pass creates the sheet and paints. Both
 * passes take the scale from Zoom, which keeps the painted size equal to the reserved one.
 * Pictures are taken in the order given, so those of one folder must be adjacent to share rows.
 * Text is measured and drawn, so a QGuiApplication must exist first.
 */
#include "data/art/ContactSheet.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <optional>

#include "data/art/ArtStyle.h"

namespace art {
namespace {

constexpr int kSheetWidth = 1600;
constexpr int kMargin = 16;
constexpr int kGap = 14;
constexpr int kLabelHeight = 16;

// Small pictures are shown twice their size so their pixels can be judged.
int Zoom(const QImage& image) { return image.height() <= 40 && image.width() <= 400 ? 2 : 1; }

// Folders as rows: the part of the path between "Skin\" and the file name.
QString Folder(const ArtEntry& entry) {
  // The length is passed along with the pointer, so the conversion does not depend on a
  // terminating zero.
  const QString path = QString::fromUtf8(entry.path.data(), static_cast<qsizetype>(entry.path.size()));
  // The result keeps the leading part of the path: "Skin\ptz\a.png" gives "Skin\ptz", the form
  // that Ground compares with. A path without a backslash gives an empty string.
  const qsizetype slash = path.lastIndexOf('\\');
  return slash < 0 ? QString() : path.left(slash);
}

// The ground a picture is seen on in the program, where a folder's pictures
// share one; none shows a checkerboard under clear pixels.
std::optional<QColor> Ground(const ArtEntry& entry) {
  const QString folder = Folder(entry);
  if (folder == "Skin\\Toolbar" || folder == "Skin\\PreviewCtrl") return QColor(91, 91, 91);
  if (folder == "Skin\\screen_split") return QColor(174, 178, 178);
  if (folder == "Skin\\ptz") return QColor(184, 185, 188);
  if (folder == "Skin\\DeviceTree") return QColor(Qt::white);
  return std::nullopt;
}

}  // namespace

QImage ContactSheet(const std::vector<DrawnPicture>& pictures) {
  QFont font("DejaVu Sans");
  font.setPixelSize(11);
  const QFontMetrics metrics(font);

  struct Placed {
    // Points into the caller's vector, which stays unchanged while the sheet is made.
    const DrawnPicture* picture;
    QRect frame;
  };
  std::vector<Placed> placed;
  int x = kMargin;
  int y = kMargin;
  int rowHeight = 0;
  QString folder;
  for (const DrawnPicture& picture : pictures) {
    const int zoom = Zoom(picture.image);
    const QString name = QString::fromUtf8(picture.entry->path.data(), static_cast<qsizetype>(picture.entry->path.size()));
    // The frame is as wide as the wider of picture and name, so a long name under a small icon
    // does not run into the next one.
    const int width = std::max(picture.image.width() * zoom, metrics.horizontalAdvance(name.section('\\', -1)));
    const int height = picture.image.height() * zoom + kLabelHeight;
    const bool newFolder = Folder(*picture.entry) != folder;
    // The test on x keeps the first picture of a row from wrapping. Without it the very first
    // picture would open an empty row, and one too wide for the sheet would still not fit after
    // moving down; such a picture is cut at the sheet's edge.
    if (x > kMargin && (newFolder || x + width > kSheetWidth - kMargin)) {
      x = kMargin;
      // A new folder is set off by 14 + 6 = 20 pixels, a plain wrap by 14.
      y += rowHeight + kGap + (newFolder ? 6 : 0);
      rowHeight = 0;
    }
    folder = Folder(*picture.entry);
    placed.push_back({&picture, QRect(x, y, width, height)});
    x += width + kGap;
    rowHeight = std::max(rowHeight, height);
  }

  // With no pictures this is still a valid sheet, 16 + 0 + 16 = 32 pixels high.
  QImage sheet(kSheetWidth, y + rowHeight + kMargin, QImage::Format_RGB32);
  sheet.fill(QColor(0xC9, 0xCD, 0xD2));
  QPainter p(&sheet);
  p.setFont(font);
  for (const Placed& item : placed) {
    const QImage& image = item.picture->image;
    const int zoom = Zoom(image);
    const QRect target(item.frame.left(), item.frame.top(), image.width() * zoom, image.height() * zoom);
    // Under pictures with alpha: the ground they are seen on, or a checkerboard that shows where they are clear.
    if (const std::optional<QColor> ground = Ground(*item.picture->entry); ground && image.hasAlphaChannel()) {
      p.fillRect(target, *ground);
    } else if (image.hasAlphaChannel()) {
      // Squares of 8 pixels, cut at the right and bottom so that they stay under the picture: a
      // target 20 pixels wide gets columns of 8, 8 and 4.
      for (int cy = 0; cy < target.height(); cy += 8) {
        for (int cx = 0; cx < target.width(); cx += 8) {
          const bool dark = ((cx / 8) + (cy / 8)) % 2 == 0;
          p.fillRect(QRect(target.left() + cx, target.top() + cy, std::min(8, target.width() - cx),
                           std::min(8, target.height() - cy)),
                     dark ? QColor(0xB4, 0xB9, 0xBF) : QColor(0xDE, 0xE1, 0xE5));
        }
      }
    }
    // Smooth scaling is not switched on, so a doubled picture shows each pixel as a hard 2 x 2
    // block.
    p.drawImage(target, image);
    p.setPen(QColor(0x2F, 0x39, 0x44));
    const QString name = QString::fromUtf8(item.picture->entry->path.data(),
                                           static_cast<qsizetype>(item.picture->entry->path.size()));
    // QRect::bottom() is the last row inside the rectangle, so + 2 leaves one row free between
    // picture and name. The name may also use the gap to the right.
    p.drawText(QRect(item.frame.left(), target.bottom() + 2, item.frame.width() + kGap, kLabelHeight),
               Qt::AlignLeft | Qt::AlignTop, name.section('\\', -1));
  }
  p.end();
  return sheet;
}

}  // namespace art
