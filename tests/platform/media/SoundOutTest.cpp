// The looping WAV player: files of other layouts converted to 16-bit mono,
// unloadable files refused, and a player that starts, switches and stops on
// SDL's dummy device, or with no device at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/media/SoundOut.h"
#include "platform/sys/Log.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

using platform::media::LoadWavMono16;
using platform::media::WavLoopPlayer;
using platform::sys::testing_support::TempDir;
using platform::sys::testing_support::WriteBytes;

void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// A PCM WAV file of `frames` frames of silence-ish ramp.
std::string Wav(int rate, int channels, int bits, int frames) {
  const std::uint32_t bytes = static_cast<std::uint32_t>(frames * channels * bits / 8);
  std::string out = "RIFF";
  Put32(out, 36 + bytes);
  out += "WAVEfmt ";
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, static_cast<std::uint16_t>(channels));
  Put32(out, static_cast<std::uint32_t>(rate));
  Put32(out, static_cast<std::uint32_t>(rate * channels * bits / 8));
  Put16(out, static_cast<std::uint16_t>(channels * bits / 8));
  Put16(out, static_cast<std::uint16_t>(bits));
  out += "data";
  Put32(out, bytes);
  for (std::uint32_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>(i & 0x7F));
  return out;
}

TEST(SoundOutTest, WavFilesOfEachLayoutLoadAsMonoSamplesAtTheirRate) {
  TempDir dir;
  const struct {
    int rate, channels, bits, frames;
  } cases[] = {{8000, 1, 16, 800}, {22050, 2, 16, 2205}, {11025, 1, 8, 1100}, {44100, 2, 8, 441}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " " << c.channels << " " << c.bits);
    const auto file = dir.path() / "a.wav";
    WriteBytes(file, Wav(c.rate, c.channels, c.bits, c.frames));
    std::vector<std::int16_t> samples;
    int rate = 0;
    ASSERT_TRUE(LoadWavMono16(file, samples, rate));
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(c.frames));
  }
}

TEST(SoundOutTest, UnloadableFilesAreRefused) {
  TempDir dir;
  WriteBytes(dir.path() / "text.wav", "not a sound");
  WriteBytes(dir.path() / "empty.wav", "");
  WriteBytes(dir.path() / "nodata.wav", Wav(8000, 1, 16, 0));
  std::vector<std::int16_t> samples;
  int rate = 0;
  for (const char* name : {"text.wav", "empty.wav", "nodata.wav", "missing.wav"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(LoadWavMono16(dir.path() / name, samples, rate));
    WavLoopPlayer player;
    EXPECT_FALSE(player.PlayLoop(dir.path() / name));
  }
  EXPECT_FALSE(LoadWavMono16(dir.path(), samples, rate));
}

TEST(SoundOutTest, APlayerLoopsSwitchesAndStopsWithOrWithoutADevice) {
  TempDir dir;
  WriteBytes(dir.path() / "a.wav", Wav(8000, 1, 16, 400));
  WriteBytes(dir.path() / "b.wav", Wav(16000, 2, 16, 400));
  {
    WavLoopPlayer player;  // SDL's dummy device (the tests' environment)
    EXPECT_TRUE(player.PlayLoop(dir.path() / "a.wav"));
    EXPECT_TRUE(player.PlayLoop(dir.path() / "b.wav"));
    player.Stop();
    player.Stop();
    EXPECT_TRUE(player.PlayLoop(dir.path() / "a.wav"));
  }  // destroyed while playing
  const char* before = std::getenv("SDL_AUDIODRIVER");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  {
    WavLoopPlayer player;  // no device: a warning, nothing else
    EXPECT_TRUE(player.PlayLoop(dir.path() / "a.wav"));
    player.Stop();
  }
  if (before != nullptr) ::setenv("SDL_AUDIODRIVER", saved.c_str(), 1); else ::unsetenv("SDL_AUDIODRIVER");
}

// A machine without a sound card: every alarm tries the device again, but the
// operator's console gets one warning for the run and none of the sound
// library's own lines. ALSA_CARD names a card no machine has, so the sound
// library fails as it does where there is none.
TEST(SoundOutTest, NoSoundCardGivesOneWarningPerRunAndNoLibraryLines) {
  TempDir dir;
  WriteBytes(dir.path() / "a.wav", Wav(8000, 1, 16, 400));
  struct Variable {
    const char* name;
    const char* value;
    std::string saved;
    bool set = false;
  } variables[] = {{"SDL_AUDIODRIVER", "alsa", "", false}, {"ALSA_CARD", "vistrel-test-no-such-card", "", false}};
  for (Variable& v : variables) {
    if (const char* before = std::getenv(v.name)) v.saved = before, v.set = true;
    ::setenv(v.name, v.value, 1);
  }
  std::vector<std::string> warnings;
  ::testing::internal::CaptureStderr();
  {
    platform::sys::ScopedLogCapture capture;
    WavLoopPlayer player;
    for (int alarm = 0; alarm < 3; ++alarm) {
      EXPECT_TRUE(player.PlayLoop(dir.path() / "a.wav"));
      player.Stop();  // joins the feeder, which tried the device first
    }
    warnings = capture.Lines();
  }
  const std::string printed = ::testing::internal::GetCapturedStderr();
  for (Variable& v : variables) {
    if (v.set)
      ::setenv(v.name, v.saved.c_str(), 1);
    else
      ::unsetenv(v.name);
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"alarm sound: no sound device"});
  EXPECT_EQ(printed, "");
}

}  // namespace
