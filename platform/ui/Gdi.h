#pragma once
// Drawing objects in the system's sense: brushes, pens, fonts described by a
// logical-font record, bitmaps (also monochrome masks), image lists, cursors
// and window shapes. They are small values that share their data; copying one
// copies a reference, as selecting a handle into two contexts would.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/WinDefs.h"

namespace ui {

class Brush {
 public:
  Brush() = default;  // the null brush: fills nothing
  static Brush Solid(COLORREF color);
  static Brush Null() { return Brush(); }
  static Brush SysColor(int index) { return Solid(GetSysColor(index)); }

  bool IsNull() const { return null_; }
  COLORREF Color() const { return color_; }

 private:
  bool null_ = true;
  COLORREF color_ = 0;
};

class Pen {
 public:
  Pen() = default;  // a solid black pen one pixel wide
  Pen(int style, int width, COLORREF color) : style_(style), width_(width), color_(color) {}
  static Pen Null() { return Pen(PS_NULL, 0, 0); }

  int Style() const { return style_; }
  int Width() const { return width_ < 1 ? 1 : width_; }
  COLORREF Color() const { return color_; }
  bool IsNull() const { return style_ == PS_NULL; }

 private:
  int style_ = PS_SOLID;
  int width_ = 1;
  COLORREF color_ = 0;
};

// The logical-font record. Height follows the system's rule: positive is the
// cell height (ascent + descent), negative the character height (the cell
// less its internal leading), zero a default size.
struct LogFont {
  int height = 0;
  int width = 0;
  int escapement = 0;
  int orientation = 0;
  int weight = FW_NORMAL;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  int charSet = DEFAULT_CHARSET;
  std::string faceName;
};

// Text metrics of a font, in pixels.
struct TextMetrics {
  int height = 0;  // ascent + descent
  int ascent = 0;
  int descent = 0;
  int internalLeading = 0;
  int externalLeading = 0;
  int aveCharWidth = 0;
  int maxCharWidth = 0;
};

class Font {
 public:
  Font();  // the default GUI font ("宋体", 12 pixels)
  explicit Font(const LogFont& logFont);
  // CreateFont's argument order, for call sites that build fonts inline.
  static Font Create(int height, int width, int weight, bool italic, bool underline, const std::string& face);
  // A point-size font (tenths of a point, as CreatePointFont takes them).
  static Font Point(int tenthsOfPoint, const std::string& face);

  const LogFont& Describe() const;
  TextMetrics Metrics() const;
  // The face the font is drawn with, after substitution.
  std::string ActualFace() const;

  struct Data;
  const Data& data() const { return *data_; }

 private:
  std::shared_ptr<const Data> data_;
};

// The installed face that stands in for a face name of the system's texts.
std::string SubstituteFace(const std::string& face);
// Registers another stand-in (face → installed face), for faces the table lacks.
void AddFaceSubstitute(const std::string& face, const std::string& installed);

// A bitmap: 32-bit pixels, optionally with alpha (PNG), or a monochrome mask
// whose white pixels are 1 and black pixels 0.
class Bitmap {
 public:
  Bitmap() = default;
  static Bitmap Create(int width, int height, COLORREF fill = 0);
  static Bitmap CreateMonochrome(int width, int height);
  // BMP, PNG and JPEG files; an empty bitmap when the file cannot be read.
  static Bitmap Load(const std::string& path);
  // From the resource table (id → file under the app root's "Skin\" folder).
  static Bitmap FromResource(int resourceId);

  bool IsNull() const { return !data_; }
  int Width() const;
  int Height() const;
  Size GetSize() const { return Size{Width(), Height()}; }
  bool IsMonochrome() const;
  bool HasAlpha() const;
  COLORREF GetPixel(int x, int y) const;   // CLR_INVALID (0xFFFFFFFF) outside
  int GetAlpha(int x, int y) const;        // 255 for bitmaps without alpha
  void SetPixel(int x, int y, COLORREF color);
  Bitmap Copy() const;                     // a deep copy
  bool SavePng(const std::string& path) const;

  struct Data;
  Data* data() const { return data_.get(); }
  explicit Bitmap(std::shared_ptr<Data> data) : data_(std::move(data)) {}

 private:
  std::shared_ptr<Data> data_;
};

// Why a picture file gave no bitmap.
enum class PictureProblem { None, Unopened, Damaged, TooLarge };

// A picture file read for the screen: `bitmap` holds the picture, scaled
// down in proportion as it is decoded when it has more than `shownPixels`
// pixels; `size` is the picture's own size as the file gives it. A picture
// of more than `largestPixels` pixels is not decoded at all (too large); a
// file whose header or data do not decode is damaged.
struct PictureFile {
  Bitmap bitmap;
  Size size;
  PictureProblem problem = PictureProblem::None;
};
PictureFile ReadPictureFile(const std::string& path, long long shownPixels, long long largestPixels);

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFF;

class Dc;

// Images of one size in a row, drawn through their mask (colour key or the
// alpha of the source).
class ImageList {
 public:
  ImageList() = default;
  // flags: ILC_ bits; initial and grow are kept for the system's signature.
  bool Create(int cx, int cy, UINT flags, int initial, int grow);
  // Adds every cx-wide image of the strip; maskColor CLR_NONE keeps the
  // source's own alpha. Returns the index of the first image added, -1 on failure.
  int Add(const Bitmap& strip, COLORREF maskColor = CLR_NONE);
  int AddIcon(const Bitmap& icon);  // scaled to the list's size
  int GetImageCount() const;
  Size GetImageSize() const { return Size{cx_, cy_}; }
  bool Draw(Dc& dc, int index, Point at, UINT style = ILD_TRANSPARENT) const;
  Bitmap GetImage(int index) const;  // with alpha
  void RemoveAll();
  bool IsNull() const { return cx_ == 0; }

 private:
  int cx_ = 0;
  int cy_ = 0;
  UINT flags_ = 0;
  std::shared_ptr<std::vector<Bitmap>> images_;
};

// A mouse cursor: one of the standard shapes or one of the program's pictures.
class Cursor {
 public:
  Cursor() = default;  // the arrow
  static Cursor Standard(StandardCursor shape);
  // A picture (PNG, BMP, ICO or CUR) with its hot spot.
  static Cursor FromBitmap(const Bitmap& picture, Point hotSpot);
  static Cursor FromResource(int resourceId, Point hotSpot = {0, 0});

  bool IsStandard() const { return !picture_.IsNull() ? false : true; }
  StandardCursor Shape() const { return shape_; }
  const Bitmap& Picture() const { return picture_; }
  Point HotSpot() const { return hotSpot_; }
  bool operator==(const Cursor& other) const {
    return shape_ == other.shape_ && picture_.data() == other.picture_.data();
  }

 private:
  StandardCursor shape_ = StandardCursor::Arrow;
  Bitmap picture_;
  Point hotSpot_;
};

// A window shape.
class Region {
 public:
  Region() = default;  // no shape: the whole window
  static Region FromRect(const Rect& rect);
  static Region RoundRect(const Rect& rect, int ellipseWidth, int ellipseHeight);

  bool IsNull() const { return kind_ == Kind::None; }
  bool Contains(Point p) const;
  enum class Kind { None, Rect, RoundRect };
  Kind GetKind() const { return kind_; }
  const Rect& Bounds() const { return rect_; }
  Size Ellipse() const { return ellipse_; }

 private:
  Kind kind_ = Kind::None;
  Rect rect_;
  Size ellipse_;
};

}  // namespace ui
