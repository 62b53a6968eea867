#include "platform/media/Audio.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <mutex>

namespace platform::media {
namespace {

// The ALSA library that SDL loads writes each step of a failed device open to
// standard error itself ("ALSA lib conf.c:..."), eight lines and more for one
// open on a machine without a sound card. The failure reaches the caller as a
// failed open, which says it once; the library's own lines are dropped by an
// error handler of ours. The library is the process's one copy (SDL opens it
// by the same name), loaded here before SDL starts and kept for the process.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler handler);

void DropAlsaLine(const char*, int, const char*, int, const char*, ...) {}

void QuietSoundLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return;  // no ALSA here: nothing to quiet
    if (auto set = reinterpret_cast<AlsaSetErrorHandler>(::dlsym(alsa, "snd_lib_error_set_handler"))) {
      set(&DropAlsaLine);
    }
  });
}

// The audio subsystem is shared by every device of the process. Lock: guards
// the count of open devices; held around SDL's init, open, close and quit.
std::mutex& SubsystemMutex() {
  static std::mutex mutex;
  return mutex;
}
int& OpenDevices() {
  static int count = 0;
  return count;
}

SDL_AudioDeviceID OpenDevice(bool capture, int sampleRate, SDL_AudioCallback callback, void* user) {
  std::lock_guard lock(SubsystemMutex());
  QuietSoundLibrary();
  if (OpenDevices() == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  SDL_AudioSpec wanted{};
  wanted.freq = sampleRate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = 256;
  wanted.callback = callback;
  wanted.userdata = user;
  SDL_AudioSpec got{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &wanted, &got, 0);
  if (device == 0) {
    if (OpenDevices() == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
  }
  ++OpenDevices();
  SDL_PauseAudioDevice(device, 0);
  return device;
}

void CloseDevice(SDL_AudioDeviceID device) {
  std::lock_guard lock(SubsystemMutex());
  SDL_CloseAudioDevice(device);  // waits for a running callback
  if (--OpenDevices() == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace

AudioOutput::~AudioOutput() { Close(); }

bool AudioOutput::Open(int sampleRate) {
  if (device_ != 0) return true;
  sampleRate_ = sampleRate > 0 ? sampleRate : 8000;
  device_ = OpenDevice(false, sampleRate_, nullptr, nullptr);
  return device_ != 0;
}

void AudioOutput::Close() {
  if (device_ == 0) return;
  CloseDevice(device_);
  device_ = 0;
}

void AudioOutput::Play(std::span<const std::int16_t> samples) {
  if (device_ == 0 || samples.empty()) return;
  const Uint32 halfSecond = static_cast<Uint32>(sampleRate_) * sizeof(std::int16_t) / 2;
  if (SDL_GetQueuedAudioSize(device_) > halfSecond) SDL_ClearQueuedAudio(device_);
  SDL_QueueAudio(device_, samples.data(), static_cast<Uint32>(samples.size_bytes()));
}

AudioInput::~AudioInput() { Close(); }

bool AudioInput::Open(int sampleRate, SampleHandler onSamples) {
  if (device_ != 0) return true;
  onSamples_ = std::move(onSamples);
  device_ = OpenDevice(true, sampleRate > 0 ? sampleRate : 8000, &AudioInput::Callback, this);
  return device_ != 0;
}

void AudioInput::Close() {
  if (device_ == 0) return;
  CloseDevice(device_);
  device_ = 0;
  onSamples_ = nullptr;
}

void AudioInput::Callback(void* self, std::uint8_t* stream, int length) {
  auto* input = static_cast<AudioInput*>(self);
  if (length <= 0 || !input->onSamples_) return;
  input->onSamples_({reinterpret_cast<const std::int16_t*>(stream), static_cast<std::size_t>(length) / 2});
}

void EndAudioThread() { SDL_TLSCleanup(); }

}  // namespace platform::media
