/*
 * Implements fonts, bitmaps, image lists, cursors, regions and the resource table on top of Qt's
 * QFont and QImage. A font is resolved and measured once, in MakeFontData, and its queries then
 * read the stored result. Images that are loaded, created or cut from strips pass through
 * BitmapFromImage, which settles their 32-bit format. A resource id leads through ResourceFile and
 * ResourcePath to a skin file that Bitmap::Load decodes, so ids have to be registered before they
 * are asked for. The face and resource tables are process-wide, each with its own mutex.
 */
#include "platform/ui/Gdi.h"

#include <QFile>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/sys/SystemPath.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"
#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/drawing/PngFile.h"

namespace ui {
namespace {

// The classic system colours, fixed so that the look does not follow the
// desktop's theme.
constexpr COLORREF kSysColors[] = {
    RGB(212, 208, 200),  // COLOR_SCROLLBAR
    RGB(58, 110, 165),   // COLOR_BACKGROUND
    RGB(10, 36, 106),    // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(212, 208, 200),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(212, 208, 200),  // COLOR_ACTIVEBORDER
    RGB(212, 208, 200),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(10, 36, 106),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(212, 208, 200),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(212, 208, 200),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(64, 64, 64),     // COLOR_3DDKSHADOW
    RGB(212, 208, 200),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
};

// Face stand-ins. Lock: the mutex guards the table (fonts may be made on
// drawing threads through the per-frame hook).
struct FaceTable {
  std::mutex mutex;
  std::map<std::string, std::string> faces{
      {"", "WenQuanYi Zen Hei"},
      {"宋体", "WenQuanYi Zen Hei"},
      {"新宋体", "WenQuanYi Zen Hei"},
      {"SimSun", "WenQuanYi Zen Hei"},
      {"黑体", "WenQuanYi Zen Hei"},
      {"微软雅黑", "WenQuanYi Zen Hei"},
      {"Microsoft Sans Serif", "DejaVu Sans"},
      {"MS Sans Serif", "DejaVu Sans"},
      {"MS Shell Dlg", "DejaVu Sans"},
      {"MS Shell Dlg 2", "DejaVu Sans"},
      {"Tahoma", "DejaVu Sans"},
      {"Arial", "DejaVu Sans"},
      {"System", "DejaVu Sans"},
  };
};

// Built at the first call, so a substitute can be added even while other files' static objects are
// still being constructed.
FaceTable& Faces() {
  static FaceTable table;
  return table;
}

// Skin file names by resource id. The mutex is held for one insertion or one lookup at a time.
struct ResourceTable {
  std::mutex mutex;
  std::map<int, std::string> files;
};

ResourceTable& Resources() {
  static ResourceTable table;
  return table;
}

// The order matters: face, pixel size and style come first, then the stretch, which is worked out
// from the font as set so far, and last the metrics, which have to describe the finished font.
std::shared_ptr<const Font::Data> MakeFontData(const LogFont& log) {
  auto data = std::make_shared<Font::Data>();
  data->log = log;
  data->face = SubstituteFace(log.faceName);
  QFont font(ToQ(data->face));
  font.setStyleStrategy(QFont::PreferDefault);
  // Kept when the height is 0, which asks for a default size.
  int pixelSize = 12;
  if (log.height < 0) {
    // A negative height is the em itself: -16 gives 16 pixels.
    pixelSize = -log.height;
  } else if (log.height > 0) {
    // A cell height: the em that gives that ascent + descent.
    QFont probe = font;
    // Measured at 100 pixels to get the ratio of cell to em. If ascent and descent add up to 117
    // there, a height of 20 gives 2000 / 117, rounded to an em of 17 pixels.
    probe.setPixelSize(100);
    QFontMetrics fm(probe);
    const int cell = std::max(1, fm.ascent() + fm.descent());
    pixelSize = std::max(1, static_cast<int>(std::lround(log.height * 100.0 / cell)));
  }
  font.setPixelSize(std::max(1, pixelSize));
  // FW_DONTCARE is 0, which the clamp alone would turn into the thinnest weight, so it is mapped
  // to normal first. Qt takes weights from 1 to 1000.
  font.setWeight(static_cast<QFont::Weight>(log.weight == FW_DONTCARE ? FW_NORMAL : std::clamp(log.weight, 1, 1000)));
  font.setItalic(log.italic);
  font.setUnderline(log.underline);
  font.setStrikeOut(log.strikeOut);
  // The stretch is a percentage of the natural average width: 6 pixels asked for where the font
  // averages 8 gives 75. A width of 0 leaves the proportions alone.
  if (log.width > 0) {
    QFontMetrics fm(font);
    const int average = std::max(1, fm.averageCharWidth());
    font.setStretch(std::clamp(log.width * 100 / average, 1, 4000));
  }
  QFontMetrics fm(font);
  data->metrics.ascent = fm.ascent();
  data->metrics.descent = fm.descent();
  data->metrics.height = fm.ascent() + fm.descent();
  // The part of the cell beyond the em: a cell of 19 for a 16 pixel font leaves 3. A font whose
  // cell is smaller than its em gets 0.
  data->metrics.internalLeading = std::max(0, data->metrics.height - font.pixelSize());
  data->metrics.externalLeading = std::max(0, fm.leading());
  data->metrics.aveCharWidth = fm.averageCharWidth();
  data->metrics.maxCharWidth = fm.maxWidth();
  data->font = font;
  return data;
}

}  // namespace

// The index is the position in kSysColors, so the order of that table must stay as it is: 15 is
// the button face. An index outside the table gives 0, which cannot be told from black.
COLORREF GetSysColor(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kSysColors))) return 0;
  return kSysColors[index];
}

Brush Brush::Solid(COLORREF color) {
  Brush b;
  b.null_ = false;
  // Only the three colour bytes are kept; whatever the top byte held is dropped.
  b.color_ = color & 0x00FFFFFF;
  return b;
}

// One exact, case-sensitive lookup: "Arial" becomes "DejaVu Sans", while "arial" comes back
// unchanged. The result is not looked up again, so substitutes do not chain. It is returned by
// value because the table may change once the lock is released.
std::string SubstituteFace(const std::string& face) {
  FaceTable& table = Faces();
  std::lock_guard lock(table.mutex);
  auto it = table.faces.find(face);
  return it == table.faces.end() ? face : it->second;
}

// Replaces an earlier entry for the same face. Fonts already made keep the face they were resolved
// to.
void AddFaceSubstitute(const std::string& face, const std::string& installed) {
  FaceTable& table = Faces();
  std::lock_guard lock(table.mutex);
  table.faces[face] = installed;
}

Font::Font() {
  LogFont log;
  log.height = -12;
  log.faceName = "宋体";
  data_ = MakeFontData(log);
}

Font::Font(const LogFont& logFont) : data_(MakeFontData(logFont)) {}

Font Font::Create(int height, int width, int weight, bool italic, bool underline, const std::string& face) {
  LogFont log;
  log.height = height;
  log.width = width;
  log.weight = weight;
  log.italic = italic;
  log.underline = underline;
  log.faceName = face;
  return Font(log);
}

// The divisor 720 is 72 points an inch times ten: 90 tenths give 90 * 96 / 720 = 12, stored as
// height -12.
Font Font::Point(int tenthsOfPoint, const std::string& face) {
  LogFont log;
  // Points at 96 pixels per inch, as a character height.
  log.height = -static_cast<int>(std::lround(tenthsOfPoint * 96.0 / 720.0));
  log.faceName = face;
  return Font(log);
}

// The description as asked for, with the face name before substitution.
const LogFont& Font::Describe() const { return data_->log; }
TextMetrics Font::Metrics() const { return data_->metrics; }
// The family Qt really matched, which can differ from the substitute too when that one is not
// installed.
std::string Font::ActualFace() const { return FromQ(QFontInfo(data_->font).family()); }

QFont ToQFont(const Font& font) { return font.data().font; }

// --- bitmaps ----------------------------------------------------------------------

QImage& BitmapImage(const Bitmap& bitmap) {
  // One image stands for all null bitmaps, so callers must not draw into it: the result would show
  // up in every other null bitmap.
  static QImage empty;
  return bitmap.data() ? bitmap.data()->image : empty;
}

// Alpha survives only for colour bitmaps. A monochrome bitmap is still stored with 32 bits a
// pixel; the flag alone marks it.
Bitmap BitmapFromImage(QImage image, bool monochrome) {
  auto data = std::make_shared<Bitmap::Data>();
  if (image.hasAlphaChannel() && !monochrome) {
    data->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  } else {
    data->image = image.convertToFormat(QImage::Format_RGB32);
  }
  data->monochrome = monochrome;
  return Bitmap(std::move(data));
}

Bitmap Bitmap::Create(int width, int height, COLORREF fill) {
  if (width <= 0 || height <= 0) return Bitmap();
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(ToQColor(fill));
  return BitmapFromImage(std::move(image));
}

Bitmap Bitmap::CreateMonochrome(int width, int height) {
  if (width <= 0 || height <= 0) return Bitmap();
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::black);
  return BitmapFromImage(std::move(image), true);
}

// The file's content picks the decoder, not its extension, so a misnamed picture still loads. Any
// failure gives a null bitmap without a reason; ReadPictureFile is the one that tells why.
Bitmap Bitmap::Load(const std::string& path) {
  QImage image;
  PngFile png(path);
  if (png.IsPng()) {
    image = png.Decode();
  } else {
    QImageReader reader(ToQ(path));
    reader.setDecideFormatFromContent(true);
    image = reader.read();
  }
  if (image.isNull()) return Bitmap();
  return BitmapFromImage(std::move(image));
}

// Checks run from cheap to costly: open, header, pixel count, and only then the decoding. On each
// failure the problem is set and the bitmap is left unset.
PictureFile ReadPictureFile(const std::string& path, long long shownPixels, long long largestPixels) {
  PictureFile picture;
  // A file that cannot be opened is told from one that does not decode. PNG
  // files are decoded by the program's own reader, the others by Qt's.
  QFile file(ToQ(path));
  if (!file.open(QIODevice::ReadOnly)) {
    picture.problem = PictureProblem::Unopened;
    return picture;
  }
  PngFile png(path);
  QImageReader reader(&file);
  reader.setDecideFormatFromContent(true);
  const QSize own = png.IsPng() ? png.Size() : reader.size();
  if ((!png.IsPng() && !reader.canRead()) || !own.isValid() || own.isEmpty()) {
    picture.problem = PictureProblem::Damaged;
    return picture;
  }
  // The file's own size, not the reduced one. It is set before the limit is checked, so a picture
  // that is too large still reports its dimensions.
  picture.size = Size{own.width(), own.height()};
  // Widened before multiplying: 50000 by 50000 does not fit in a 32-bit int.
  const long long pixels = static_cast<long long>(own.width()) * own.height();
  if (pixels > largestPixels) {
    picture.problem = PictureProblem::TooLarge;
    return picture;
  }
  QSize shown = own;
  if (pixels > shownPixels) {
    // The square root spreads the reduction over both sides: 4000 x 3000 with 3,000,000 pixels
    // allowed gives a factor of 0.5, so 2000 x 1500. Rounding down keeps within the allowance, and
    // the minimum of 1 stops a very thin picture from losing a side.
    const double factor = std::sqrt(static_cast<double>(shownPixels) / static_cast<double>(pixels));
    shown = QSize(std::max(1, static_cast<int>(own.width() * factor)),
                  std::max(1, static_cast<int>(own.height() * factor)));
  }
  if (png.IsPng()) {
    // Decoded whole (the pixels were counted against the largest picture
    // taken), then scaled as the reader scales.
    QImage image = png.Decode();
    // A good header does not promise good pixels, so damage can still turn up here.
    if (image.isNull()) {
      picture.problem = PictureProblem::Damaged;
      return picture;
    }
    if (shown != own) image = image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    picture.bitmap = BitmapFromImage(std::move(image));
    return picture;
  }
  if (shown != own) reader.setScaledSize(shown);
  // Decoders that cannot scale while they decode hold the whole picture
  // first: for this read the limit is that of the largest picture taken, 4
  // bytes a pixel. The limit is the process's, and pictures are read on the
  // user-interface thread only: it is put back at once.
  const int usualLimit = QImageReader::allocationLimit();
  // Qt counts this limit in megabytes. The added 1 makes up for the division rounding down and
  // keeps the value from being 0, which would switch the limit off: 100,000,000 pixels give 381 +
  // 1 = 382.
  QImageReader::setAllocationLimit(
      static_cast<int>(std::min<long long>(largestPixels * 4 / (1024 * 1024) + 1, 1 << 20)));
  QImage image = reader.read();
  QImageReader::setAllocationLimit(usualLimit);
  if (image.isNull()) {
    picture.problem = PictureProblem::Damaged;
    return picture;
  }
  picture.bitmap = BitmapFromImage(std::move(image));
  return picture;
}

// Reads the file again on each call. An unregistered id gives a null bitmap.
Bitmap Bitmap::FromResource(int resourceId) {
  const std::filesystem::path path = ResourcePath(resourceId);
  if (path.empty()) return Bitmap();
  return Load(path.string());
}

int Bitmap::Width() const { return data_ ? data_->image.width() : 0; }
int Bitmap::Height() const { return data_ ? data_->image.height() : 0; }
bool Bitmap::IsMonochrome() const { return data_ && data_->monochrome; }
bool Bitmap::HasAlpha() const { return data_ && data_->image.hasAlphaChannel(); }

COLORREF Bitmap::GetPixel(int x, int y) const {
  if (!data_ || x < 0 || y < 0 || x >= Width() || y >= Height()) return CLR_INVALID;
  const QColor c = QColor::fromRgba(data_->image.pixel(x, y));
  return RGB(c.red(), c.green(), c.blue());
}

// Outside the picture the answer is 0, the same as for a fully transparent pixel. Pixels of an
// image without alpha report 255.
int Bitmap::GetAlpha(int x, int y) const {
  if (!data_ || x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
  return qAlpha(data_->image.pixel(x, y));
}

// qRgb sets alpha to 255, so the pixel becomes opaque even in an image with alpha. Points outside
// are ignored.
void Bitmap::SetPixel(int x, int y, COLORREF color) {
  if (!data_ || x < 0 || y < 0 || x >= Width() || y >= Height()) return;
  data_->image.setPixel(x, y, qRgb(GetRValue(color), GetGValue(color), GetBValue(color)));
}

// Gives the copy pixel storage of its own, so that writing to one bitmap leaves the other alone.
Bitmap Bitmap::Copy() const {
  if (!data_) return Bitmap();
  auto data = std::make_shared<Data>(*data_);
  data->image = data_->image.copy();
  return Bitmap(std::move(data));
}

bool Bitmap::SavePng(const std::string& path) const { return data_ && data_->image.save(ToQ(path), "PNG"); }

// --- image lists --------------------------------------------------------------------

bool ImageList::Create(int cx, int cy, UINT flags, int, int) {
  if (cx <= 0 || cy <= 0) return false;
  cx_ = cx;
  cy_ = cy;
  flags_ = flags;
  // A new vector instead of clearing the old one: anything still sharing the old vector keeps its
  // images.
  images_ = std::make_shared<std::vector<Bitmap>>();
  return true;
}

// Cuts the strip from left to right into cells and returns the index of the first: a strip 70 wide
// with cells of 16 adds 4 images and ignores the last 6 columns. A strip narrower than a cell
// still adds one. The check for a zero width also catches a list that was not created.
int ImageList::Add(const Bitmap& strip, COLORREF maskColor) {
  if (cx_ == 0 || strip.IsNull()) return -1;
  const QImage& source = BitmapImage(strip);
  const int first = static_cast<int>(images_->size());
  const int count = std::max(1, source.width() / cx_);
  for (int i = 0; i < count; ++i) {
    // Plain ARGB32, because premultiplied colours of half-transparent pixels would not compare
    // equal to the mask colour.
    QImage image = source.copy(i * cx_, 0, cx_, cy_).convertToFormat(QImage::Format_ARGB32);
    if (maskColor != CLR_NONE) {
      const QRgb key = qRgb(GetRValue(maskColor), GetGValue(maskColor), GetBValue(maskColor));
      for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
          // Alpha is left out of the comparison. A match is set to 0, which is fully transparent.
          if ((row[x] & 0x00FFFFFF) == (key & 0x00FFFFFF)) row[x] = 0;
        }
      }
    }
    images_->push_back(BitmapFromImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)));
  }
  return first;
}

int ImageList::AddIcon(const Bitmap& icon) {
  if (cx_ == 0 || icon.IsNull()) return -1;
  QImage image = BitmapImage(icon).scaled(cx_, cy_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Without an alpha channel BitmapFromImage would store the icon as RGB32, unlike the images Add
  // makes.
  if (!image.hasAlphaChannel()) image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  images_->push_back(BitmapFromImage(std::move(image)));
  return static_cast<int>(images_->size()) - 1;
}

int ImageList::GetImageCount() const { return images_ ? static_cast<int>(images_->size()) : 0; }

bool ImageList::Draw(Dc& dc, int index, Point at, UINT) const {
  if (!images_ || index < 0 || index >= GetImageCount()) return false;
  dc.DrawImage((*images_)[static_cast<std::size_t>(index)], at.x, at.y);
  return true;
}

Bitmap ImageList::GetImage(int index) const {
  if (!images_ || index < 0 || index >= GetImageCount()) return Bitmap();
  return (*images_)[static_cast<std::size_t>(index)];
}

void ImageList::RemoveAll() {
  // The cell size stays, so images can be added again without calling Create, starting at index 0.
  if (images_) images_->clear();
}

// --- cursors and regions ------------------------------------------------------------------

Cursor Cursor::Standard(StandardCursor shape) {
  Cursor c;
  c.shape_ = shape;
  return c;
}

Cursor Cursor::FromBitmap(const Bitmap& picture, Point hotSpot) {
  Cursor c;
  c.picture_ = picture;
  c.hotSpot_ = hotSpot;
  return c;
}

Cursor Cursor::FromResource(int resourceId, Point hotSpot) {
  Bitmap picture = Bitmap::FromResource(resourceId);
  // A missing or undecodable picture falls back to the default cursor.
  if (picture.IsNull()) return Cursor();
  return FromBitmap(picture, hotSpot);
}

Region Region::FromRect(const Rect& rect) {
  Region r;
  r.kind_ = Kind::Rect;
  r.rect_ = rect;
  return r;
}

Region Region::RoundRect(const Rect& rect, int ellipseWidth, int ellipseHeight) {
  Region r;
  r.kind_ = Kind::RoundRect;
  r.rect_ = rect;
  // Full width and height of the corner ellipses; Contains halves them into radii.
  r.ellipse_ = Size{ellipseWidth, ellipseHeight};
  return r;
}

bool Region::Contains(Point p) const {
  // No region set means no restriction, so all points count as inside.
  if (kind_ == Kind::None) return true;
  if (!rect_.Contains(p)) return false;
  if (kind_ == Kind::Rect) return true;
  // Outside the corner ellipses counts as outside the shape.
  const double rx = ellipse_.cx / 2.0;
  const double ry = ellipse_.cy / 2.0;
  // Corners without a radius are square; leaving here also avoids dividing by zero below.
  if (rx <= 0 || ry <= 0) return true;
  // Tests the centre of the pixel, not its top left corner.
  const double px = p.x + 0.5;
  const double py = p.y + 0.5;
  // The nearest ellipse centre; along the straight edges it equals the point itself, so that axis
  // adds nothing. For a square from 0 to 100 with 20 x 20 ellipses, pixel (0, 0) gives dx = dy =
  // -0.95 and a sum of 1.805, outside, while (3, 3) gives 0.845, inside.
  const double cx = px < rect_.left + rx ? rect_.left + rx : (px > rect_.right - rx ? rect_.right - rx : px);
  const double cy = py < rect_.top + ry ? rect_.top + ry : (py > rect_.bottom - ry ? rect_.bottom - ry : py);
  const double dx = (px - cx) / rx;
  const double dy = (py - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

// --- resources ----------------------------------------------------------------------

void RegisterResource(int resourceId, const std::string& skinFile) {
  ResourceTable& table = Resources();
  std::lock_guard lock(table.mutex);
  // Registering an id again replaces its file.
  table.files[resourceId] = skinFile;
}

void RegisterResources(std::initializer_list<std::pair<int, const char*>> entries) {
  // Locks once per entry, so another thread may see the list half registered. File names must not
  // be null, as each becomes a std::string.
  for (const auto& [id, file] : entries) RegisterResource(id, file);
}

std::string ResourceFile(int resourceId) {
  ResourceTable& table = Resources();
  std::lock_guard lock(table.mutex);
  auto it = table.files.find(resourceId);
  return it == table.files.end() ? std::string() : it->second;
}

std::filesystem::path ResourcePath(int resourceId) {
  const std::string file = ResourceFile(resourceId);
  // An empty path tells callers that the id is unknown; going on would build a path from the
  // folder prefix alone.
  if (file.empty()) return {};
  return SkinPath(file);
}

std::filesystem::path SkinPath(const std::string& skinFile) { return platform::sys::AppPath("Skin\\" + skinFile); }

}  // namespace ui
