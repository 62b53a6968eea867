// PNG files read with libpng's own reading functions rather than through
// Qt's picture reader, whose PNG decoder leaves libpng's errors to libpng,
// which writes them on the console. Here libpng's words are a library message
// of the program's log, and the caller says what failed.
#pragma once

#include <png.h>

#include <QImage>
#include <QSize>
#include <cstdio>
#include <string>

namespace ui {

// One picture file, opened and its header read when made.
class PngFile {
 public:
  explicit PngFile(const std::string& path);
  ~PngFile();
  PngFile(const PngFile&) = delete;
  PngFile& operator=(const PngFile&) = delete;

  // True when the file starts with PNG's signature, whether or not the rest
  // decodes.
  bool IsPng() const { return png_; }
  // The picture's own size; empty when the header does not decode.
  QSize Size() const;
  // The whole picture (with its alpha channel when the file has one); null
  // when the pixels do not decode. Once only.
  QImage Decode();

 private:
  std::FILE* file_ = nullptr;
  png_image image_{};
  bool png_ = false;
  bool begun_ = false;
};

}  // namespace ui
