/*
 * Recognises a PNG by its first eight bytes, reads its header on construction and decodes the
 * pixels on demand straight into a QImage. begun_ links the steps: it is set once the header is
 * read, and Size and Decode return empty results without it.
 */
#include "platform/ui/qt/drawing/PngFile.h"

#include <QtGlobal>

#include "platform/sys/Log.h"

namespace ui {
namespace {

constexpr std::size_t kSignatureBytes = 8;

// The 32-bit pixel of QImage's ARGB formats, whatever the byte order.
constexpr png_uint_32 kPixelFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;

}  // namespace

PngFile::PngFile(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
  image_.version = PNG_IMAGE_VERSION;
  if (file_ == nullptr) return;
  png_byte signature[kSignatureBytes] = {};
  png_ = std::fread(signature, 1, kSignatureBytes, file_) == kSignatureBytes &&
         png_sig_cmp(signature, 0, kSignatureBytes) == 0;
  // libpng has to see the signature itself, so the file goes back to its start.
  if (!png_ || std::fseek(file_, 0, SEEK_SET) != 0) return;
  begun_ = png_image_begin_read_from_stdio(&image_, file_) != 0;
  if (!begun_) platform::sys::LogLibraryMessage("libpng", image_.message);
}

PngFile::~PngFile() {
  png_image_free(&image_);
  if (file_ != nullptr) std::fclose(file_);
}

QSize PngFile::Size() const {
  if (!begun_) return {};
  return QSize(static_cast<int>(image_.width), static_cast<int>(image_.height));
}

QImage PngFile::Decode() {
  if (!begun_) return {};
  // Cleared before decoding, so a second call gives a null image; Size is empty from here on too.
  begun_ = false;
  // Must be read before the next line overwrites the file's format with the requested one.
  const bool alpha = (image_.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image_.format = kPixelFormat;
  QImage pixels(static_cast<int>(image_.width), static_cast<int>(image_.height),
                alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (pixels.isNull()) {
    platform::sys::LogLibraryMessage("libpng", "no memory for the pixels of a picture");
    // Needed here because png_image_finish_read, which otherwise releases libpng's state, is not
    // reached.
    png_image_free(&image_);
    return {};
  }
  // One byte a component: the stride in components is the line's bytes.
  if (png_image_finish_read(&image_, nullptr, pixels.bits(), static_cast<png_int_32>(pixels.bytesPerLine()), nullptr) ==
      0) {
    platform::sys::LogLibraryMessage("libpng", image_.message);
    return {};
  }
  return pixels;
}

}  // namespace ui
