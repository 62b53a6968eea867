// The generated art in the app root: every file of the manifest is there and
// is what the windows will load (pictures of the right size and state count,
// a playable alarm sound, a PDF help file), and the generator writes exactly
// the manifest.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/ArtManifest.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SystemPath.h"
#include "platform/ui/Gdi.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/BuildPaths.h"

// The process environment of POSIX, handed to posix_spawn so that the generator runs with the
// test's own variables.
extern char** environ;

namespace {

using art::ArtEntry;
using art::ArtKind;
using platform::sys::testing_support::TempDir;

// Reads a little-endian number from its highest byte down: the bytes 10 27 (hex) give 0x27 and
// then 0x2710, which is 10000. It does not check the range, so callers make sure that at + size
// lies within the bytes. The unsigned cast keeps bytes above 127 from turning negative.
std::uint32_t Le(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// What ReadWave found, not yet judged: samples are always read as 16-bit values, so they mean
// something only once bits is known to be 16.
struct Wave {
  int format = 0;
  int channels = 0;
  int rate = 0;
  int bits = 0;
  std::vector<std::int16_t> samples;
};

// Reads a RIFF WAVE file chunk by chunk; nullopt with the reason when it is not one.
std::optional<Wave> ReadWave(const std::string& bytes, std::string& why) {
  // The first 12 bytes are "RIFF", a size and "WAVE"; the length is tested first so that the reads
  // after it stay inside the file.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    why = "no RIFF WAVE header";
    return std::nullopt;
  }
  // The stored size leaves out the 8 bytes of "RIFF" and the size itself, so a file of 100 bytes
  // must say 92.
  if (Le(bytes, 4, 4) != bytes.size() - 8) {
    why = "RIFF size does not match the file";
    return std::nullopt;
  }
  Wave wave;
  bool haveFormat = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = Le(bytes, at + 4, 4);
    // The loop condition guarantees at + 8 <= bytes.size(), so this subtraction cannot wrap
    // around.
    if (size > bytes.size() - at - 8) {
      why = "chunk " + id + " runs past the end";
      return std::nullopt;
    }
    // The chunk's body starts 8 bytes after at, behind the id and size. The fields read here end
    // at byte 16 of the body, hence the minimum size.
    if (id == "fmt " && size >= 16) {
      wave.format = static_cast<int>(Le(bytes, at + 8, 2));
      wave.channels = static_cast<int>(Le(bytes, at + 10, 2));
      wave.rate = static_cast<int>(Le(bytes, at + 12, 4));
      wave.bits = static_cast<int>(Le(bytes, at + 22, 2));
      const std::uint32_t byteRate = Le(bytes, at + 16, 4);
      const std::uint32_t blockAlign = Le(bytes, at + 20, 2);
      // The derived fields must agree with the basic ones: mono with 16 bits gives a block of 1 *
      // 16 / 8 = 2 bytes, and at 8000 samples a second a byte rate of 16000.
      if (blockAlign != static_cast<std::uint32_t>(wave.channels * wave.bits / 8) ||
          byteRate != wave.rate * blockAlign) {
        why = "inconsistent format chunk";
        return std::nullopt;
      }
      haveFormat = true;
    } else if (id == "data") {
      // The samples cannot be interpreted before the format is known, so the order of the two
      // chunks matters. Other chunks are skipped wherever they stand.
      if (!haveFormat) {
        why = "data before format";
        return std::nullopt;
      }
      // i + 1 < size leaves out a single odd byte at the end.
      for (std::uint32_t i = 0; i + 1 < size; i += 2) {
        wave.samples.push_back(static_cast<std::int16_t>(Le(bytes, at + 8 + i, 2)));
      }
      return wave;
    }
    // Chunks are padded to an even length and the padding is not in the stored size: a chunk of 5
    // bytes moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  why = "no data chunk";
  return std::nullopt;
}

// Zero crossings per second over a window of the samples.
double CrossingRate(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t count, int rate) {
  // A plain tone changes sign twice per period, so the result is about twice its pitch. With 44
  // crossings in 400 samples at 8000 a second it is 44 * 8000 / 400 = 880, a tone near 440 Hz.
  int crossings = 0;
  for (std::size_t i = from + 1; i < from + count && i < samples.size(); ++i) {
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  return crossings * static_cast<double>(rate) / static_cast<double>(count);
}

// The manifest writes the key as 0xRRGGBB, so 0x112233 becomes RGB(0x11, 0x22, 0x33). Callers
// first rule out kNoColorKey, which is not a colour.
ui::COLORREF KeyColor(const ArtEntry& entry) {
  return ui::RGB((entry.colorKey >> 16) & 0xFF, (entry.colorKey >> 8) & 0xFF, entry.colorKey & 0xFF);
}

// One state image of a picture as (colour, alpha) pairs, for comparing states.
std::vector<std::uint64_t> StatePixels(const ui::Bitmap& picture, const ArtEntry& entry, int state) {
  std::vector<std::uint64_t> pixels;
  for (int y = 0; y < entry.height; ++y) {
    for (int x = 0; x < entry.stateWidth; ++x) {
      // The states stand side by side in one picture: with a state width of 16, state 2 covers the
      // columns 32 to 47.
      const int px = state * entry.stateWidth + x;
      // Alpha goes into the upper 32 bits, so two states that differ only in transparency still
      // compare as different.
      pixels.push_back((static_cast<std::uint64_t>(picture.GetAlpha(px, y)) << 32) | picture.GetPixel(px, y));
    }
  }
  return pixels;
}

// Something is drawn in the state image: a pixel that is neither clear nor the colour key.
bool StateHasPicture(const ui::Bitmap& picture, const ArtEntry& entry, int state) {
  // One drawn pixel is enough. Without the colour key test, a bitmap state filled with nothing but
  // its transparent colour would count as drawn.
  for (int y = 0; y < entry.height; ++y) {
    for (int x = state * entry.stateWidth; x < (state + 1) * entry.stateWidth; ++x) {
      if (picture.GetAlpha(x, y) == 0) continue;
      if (entry.colorKey != art::kNoColorKey && picture.GetPixel(x, y) == KeyColor(entry)) continue;
      return true;
    }
  }
  return false;
}

// A failed ASSERT leaves only this function, so the caller's loop still checks the remaining files
// of the manifest.
void CheckPicture(const ArtEntry& entry, const std::filesystem::path& file, const std::string& bytes) {
  const ui::Bitmap picture = ui::Bitmap::Load(file.string());
  ASSERT_FALSE(picture.IsNull()) << "does not decode";
  EXPECT_EQ(picture.Width(), entry.states * entry.stateWidth) << entry.states << " states of " << entry.stateWidth;
  EXPECT_EQ(picture.Height(), entry.height);
  // The checks above have already reported a wrong size; going on would read pixels at positions
  // the picture does not have.
  if (picture.Width() != entry.Width() || picture.Height() != entry.height) return;

  if (entry.kind == ArtKind::Bitmap) {
    // The bit count is the two bytes at offset 28, so 30 bytes are needed to read it.
    ASSERT_GE(bytes.size(), 30u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(Le(bytes, 28, 2), 24u) << "bits per pixel";
    EXPECT_FALSE(picture.HasAlpha());
    if (entry.colorKey != art::kNoColorKey) {
      // The slider takes its thumb's transparent colour from the pixel (0, 0).
      EXPECT_EQ(picture.GetPixel(0, 0), KeyColor(entry));
    }
  } else {
    EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
    EXPECT_TRUE(picture.HasAlpha());
  }
  for (int state = 0; state < entry.states; ++state) {
    EXPECT_TRUE(StateHasPicture(picture, entry, state)) << "state " << state << " is empty";
    // Compares each pair once: three states give 1 with 0, 2 with 0 and 2 with 1.
    for (int other = 0; other < state; ++other) {
      EXPECT_NE(StatePixels(picture, entry, state), StatePixels(picture, entry, other))
          << "states " << other << " and " << state << " look the same";
    }
  }
  if (entry.kind == ArtKind::Cursor) {
    EXPECT_GT(picture.GetAlpha(entry.hotSpotX, entry.hotSpotY), 0) << "the hot spot lies off the cursor's shape";
    // The hot spot also travels in the PNG's text chunks.
    using namespace std::string_literals;
    // The s suffix keeps the zero byte that separates keyword and text in a PNG text chunk; a
    // plain literal would be cut off before it.
    EXPECT_NE(bytes.find("HotSpotX\0"s + std::to_string(entry.hotSpotX)), std::string::npos);
    EXPECT_NE(bytes.find("HotSpotY\0"s + std::to_string(entry.hotSpotY)), std::string::npos);
  }
}

// The format checks only report, so the sound is still measured after one fails. The rate is the
// exception: it must be above 0 before it is used as a divisor.
void CheckWave(const std::string& bytes) {
  std::string why;
  const std::optional<Wave> wave = ReadWave(bytes, why);
  ASSERT_TRUE(wave) << why;
  EXPECT_EQ(wave->format, 1) << "PCM";
  EXPECT_EQ(wave->channels, 1);
  EXPECT_EQ(wave->bits, 16);
  EXPECT_TRUE(wave->rate == 8000 || wave->rate == 16000) << wave->rate;
  ASSERT_GT(wave->rate, 0);
  const double seconds = static_cast<double>(wave->samples.size()) / wave->rate;
  EXPECT_GE(seconds, 0.5);
  EXPECT_LE(seconds, 2.0);
  int peak = 0;
  // Widened to int first, because the absolute value of -32768 does not fit in 16 bits.
  for (std::int16_t s : wave->samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 8000) << "audible";
  EXPECT_LT(peak, 32767) << "not clipped";
  // Two tones: the pitch of 50-ms windows takes at least two clearly different values.
  const std::size_t window = static_cast<std::size_t>(wave->rate / 20);
  // Both start beyond any real rate so that the first window sets them. At 8000 samples a second a
  // window has 400 samples; rates of 800 and 1000 pass the test below, as 1000 is more than 800 *
  // 1.2 = 960.
  double low = 1e9;
  double high = 0;
  // Only whole windows are measured, since a short rest at the end would give a misleadingly low
  // rate.
  for (std::size_t from = 0; from + window <= wave->samples.size(); from += window) {
    const double rate = CrossingRate(wave->samples, from, window, wave->rate);
    low = std::min(low, rate);
    high = std::max(high, rate);
  }
  EXPECT_GT(high, low * 1.2) << "one tone only";
}

void CheckPdf(const std::string& bytes) {
  EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
  // The end mark must lie in the last 32 bytes, which leaves room for a line end after it; a
  // shorter file is searched from its start.
  EXPECT_NE(bytes.find("%%EOF", bytes.size() > 32 ? bytes.size() - 32 : 0), std::string::npos);
  EXPECT_NE(bytes.find("/Type /Page"), std::string::npos) << "no page";
}

TEST(ArtFiles, AppRootHoldsEveryFileOfTheManifest) {
  for (const ArtEntry& entry : art::ArtManifest()) {
    SCOPED_TRACE(std::string(entry.path));
    // The manifest writes its paths with '\', so they are converted to the system's form before
    // the file is opened.
    const std::filesystem::path file = platform::sys::JoinSystemPath(test_support::kAppRoot, entry.path);
    const std::optional<std::string> bytes = platform::sys::ReadWholeFile(file);
    ASSERT_TRUE(bytes) << file << " is missing";
    ASSERT_FALSE(bytes->empty());
    switch (entry.kind) {
      case ArtKind::Bitmap:
      case ArtKind::Png:
      case ArtKind::Icon:
      case ArtKind::Cursor:
        CheckPicture(entry, file, *bytes);
        break;
      case ArtKind::Wave:
        CheckWave(*bytes);
        break;
      case ArtKind::Pdf:
        CheckPdf(*bytes);
        break;
    }
  }
}

TEST(WaveReader, RefusesBrokenFiles) {
  std::string why;
  EXPECT_FALSE(ReadWave("", why));
  EXPECT_FALSE(ReadWave("RIFF\x04\0\0\0WAVE", why));  // size does not match
  const std::string valid =
      *platform::sys::ReadWholeFile(platform::sys::JoinSystemPath(test_support::kAppRoot, "Sound\\Alarm1.wav"));
  // The header survives the cut but still states the full length, so the size comparison refuses
  // the file.
  std::string cut = valid.substr(0, valid.size() / 2);
  EXPECT_FALSE(ReadWave(cut, why));
  EXPECT_TRUE(ReadWave(valid, why)) << why;
}

// Runs the generator with the tree's help text and the given arguments; its
// exit status, or -1 when it could not be run.
int RunMakeArt(std::vector<std::string> args) {
  // Put in front, so argv[0] is the program and the caller's arguments come last. A test can thus
  // pass a second --help-text after this one.
  args.insert(args.begin(),
              {test_support::kMakeArt, "--help-text", std::string(test_support::kSourceDir) + "/data/help/Help.md"});
  // The pointers lead into the strings of args, so args must not change until the process has been
  // started. The list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno, so anything but 0 means that no
  // process was started.
  if (posix_spawn(&pid, test_support::kMakeArt, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A generator ended by a signal has no exit status and also gives -1, which none of the tests
  // expects.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Comparing the two sets works both ways: a manifest file that was not written fails, and so does
// a written file that the manifest does not list.
TEST(MakeArt, WritesExactlyTheManifestIntoAFreshRoot) {
  TempDir root;
  ASSERT_EQ(RunMakeArt({"--root", root.path().string()}), 0);
  std::set<std::string> written;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root.path())) {
    if (!item.is_regular_file()) continue;
    std::string name = std::filesystem::relative(item.path(), root.path()).string();
    // Turns the system's separators into the manifest's so that the names can be compared as text.
    for (char& c : name) c = c == '/' ? '\\' : c;
    written.insert(name);
  }
  std::set<std::string> expected;
  for (const ArtEntry& entry : art::ArtManifest()) expected.insert(std::string(entry.path));
  EXPECT_EQ(written, expected);
}

TEST(MakeArt, FailsWhenItCannotWrite) {
  TempDir dir;
  // A file where the app root's folder should be.
  const std::filesystem::path blocked = dir.path() / "root";
  // A regular file in the root's place makes creating folders below it fail whatever the user's
  // rights are, which changed permissions would not ensure.
  ASSERT_TRUE(platform::sys::WriteFileAtomically(blocked, "not a folder"));
  EXPECT_EQ(RunMakeArt({"--root", blocked.string()}), 1);
  EXPECT_EQ(RunMakeArt({"--root", (dir.path() / "fresh").string(), "--help-text", (dir.path() / "none.md").string()}),
            1);
  // An unknown option exits with 2, apart from the 1 for output that cannot be written or help
  // text that cannot be read.
  EXPECT_EQ(RunMakeArt({"--bogus"}), 2);
}

}  // namespace
