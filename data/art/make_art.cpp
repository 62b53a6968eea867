// Draws the program's own art into an app root: every picture, icon and
// cursor of the manifest, the alarm sound and the help file.
//
//   make_art --root DIR --help-text FILE [--sheet FILE]
//
// Each file is written whole under a temporary name and renamed into place,
// so a build that stops half-way never leaves a broken picture. --sheet also
// writes a contact sheet of every picture with its name, for people to look
// at. Fails (status 1) when a manifest entry has no recipe, a recipe names a
// file the manifest lacks, a picture comes out at another size than the
// manifest gives, or a file cannot be written.
#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImageWriter>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "data/ArtManifest.h"
#include "data/art/ContactSheet.h"
#include "data/art/HelpDocument.h"
#include "data/art/Recipes.h"
#include "data/art/WaveFile.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SystemPath.h"

namespace {

struct Options {
  std::filesystem::path root;
  std::filesystem::path helpText;
  std::filesystem::path sheet;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--root" && hasValue) {
      options.root = argv[++i];
    } else if (arg == "--help-text" && hasValue) {
      options.helpText = argv[++i];
    } else if (arg == "--sheet" && hasValue) {
      options.sheet = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  if (options.root.empty() || options.helpText.empty()) return std::nullopt;
  return options;
}

std::string Text(std::string_view view) { return std::string(view); }

bool WriteFile(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    std::fprintf(stderr, "make_art: cannot make %s: %s\n", file.parent_path().c_str(), ec.message().c_str());
    return false;
  }
  std::string error;
  if (!platform::sys::WriteFileAtomically(file, bytes, &error)) {
    std::fprintf(stderr, "make_art: cannot write %s: %s\n", file.c_str(), error.c_str());
    return false;
  }
  return true;
}

// The file bytes of a picture: 24-bit BMP for bitmaps, PNG with alpha for the rest.
std::optional<QByteArray> Encode(const art::ArtEntry& entry, const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const bool bitmap = entry.kind == art::ArtKind::Bitmap;
  QImageWriter writer(&buffer, bitmap ? "BMP" : "PNG");
  const QImage pixels =
      bitmap ? image.convertToFormat(QImage::Format_RGB888) : image.convertToFormat(QImage::Format_ARGB32);
  if (!writer.write(pixels)) return std::nullopt;
  return bytes;
}

// Every picture entry has a recipe and every recipe an entry.
bool RecipesMatchManifest() {
  bool ok = true;
  const auto& recipes = art::recipes::PictureRecipes();
  for (const art::ArtEntry& entry : art::ArtManifest()) {
    if (entry.IsPicture() && recipes.find(entry.path) == recipes.end()) {
      std::fprintf(stderr, "make_art: no recipe for %s\n", Text(entry.path).c_str());
      ok = false;
    }
  }
  for (const auto& [path, recipe] : recipes) {
    const art::ArtEntry* entry = art::FindArt(path);
    if (entry == nullptr || !entry->IsPicture()) {
      std::fprintf(stderr, "make_art: recipe for %s, which the manifest lacks\n", Text(path).c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: make_art --root DIR --help-text FILE [--sheet FILE]\n");
    return 2;
  }
  // Drawing needs fonts but no screen.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication application(argc, argv);

  if (!RecipesMatchManifest()) return 1;

  std::vector<art::DrawnPicture> drawn;
  int written = 0;
  for (const art::ArtEntry& entry : art::ArtManifest()) {
    const std::filesystem::path file = platform::sys::JoinSystemPath(options->root, entry.path);
    std::string bytes;
    switch (entry.kind) {
      case art::ArtKind::Bitmap:
      case art::ArtKind::Png:
      case art::ArtKind::Icon:
      case art::ArtKind::Cursor: {
        const QImage image = art::recipes::PictureRecipes().at(entry.path)(entry);
        if (image.width() != entry.Width() || image.height() != entry.height) {
          std::fprintf(stderr, "make_art: %s came out %d x %d, not %d x %d\n", Text(entry.path).c_str(),
                       image.width(), image.height(), entry.Width(), entry.height);
          return 1;
        }
        const std::optional<QByteArray> encoded = Encode(entry, image);
        if (!encoded) {
          std::fprintf(stderr, "make_art: cannot encode %s\n", Text(entry.path).c_str());
          return 1;
        }
        bytes.assign(encoded->constData(), static_cast<std::size_t>(encoded->size()));
        drawn.push_back({&entry, image});
        break;
      }
      case art::ArtKind::Wave:
        bytes = art::AlarmWave();
        break;
      case art::ArtKind::Pdf: {
        const std::optional<std::string> text = platform::sys::ReadWholeFile(options->helpText);
        if (!text) {
          std::fprintf(stderr, "make_art: cannot read %s\n", options->helpText.c_str());
          return 1;
        }
        const QByteArray pdf = art::HelpPdf(QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())));
        if (pdf.isEmpty()) {
          std::fprintf(stderr, "make_art: cannot lay out the help file\n");
          return 1;
        }
        bytes.assign(pdf.constData(), static_cast<std::size_t>(pdf.size()));
        break;
      }
    }
    if (!WriteFile(file, bytes)) return 1;
    ++written;
  }

  if (!options->sheet.empty()) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!art::ContactSheet(drawn).save(&buffer, "PNG") ||
        !WriteFile(options->sheet, std::string_view(png.constData(), static_cast<std::size_t>(png.size())))) {
      std::fprintf(stderr, "make_art: cannot write the contact sheet %s\n", options->sheet.c_str());
      return 1;
    }
  }
  std::printf("make_art: %d files in %s\n", written, options->root.c_str());
  return 0;
}
