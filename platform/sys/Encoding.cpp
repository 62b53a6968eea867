#include "platform/sys/Encoding.h"

#include <iconv.h>

#include <cerrno>

#include "platform/sys/Utf8Sequence.h"

namespace platform::sys {

namespace {

constexpr char32_t kReplacement = 0xFFFD;


// Owns one iconv conversion descriptor.
class IconvHandle {
 public:
  IconvHandle(const char* from, const char* to) : cd_(iconv_open(to, from)) {}
  ~IconvHandle() {
    if (IsOpen()) iconv_close(cd_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  bool IsOpen() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = DecodeUtf8At(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = DecodeUtf8At(text, pos);
    const char32_t cp = step.valid ? step.codePoint : kReplacement;
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      const char32_t v = cp - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
    pos += step.length;
  }
  return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        cp = kReplacement;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::optional<std::string> ConvertEncoding(std::string_view text, const char* fromCharset, const char* toCharset) {
  if (fromCharset == nullptr || toCharset == nullptr) return std::nullopt;
  IconvHandle cd(fromCharset, toCharset);
  if (!cd.IsOpen()) return std::nullopt;

  std::string out(text.size() * 2 + 16, '\0');
  // iconv takes a non-const input pointer but does not write through it.
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  std::size_t used = 0;
  bool flushing = false;
  for (;;) {
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    const std::size_t rc = flushing ? iconv(cd.Get(), nullptr, nullptr, &outPtr, &outLeft)
                                    : iconv(cd.Get(), &in, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    used = out.size() - outLeft;
    if (rc != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // all input taken; write any final shift sequence
      continue;
    }
    if (error != E2BIG) return std::nullopt;  // EILSEQ or EINVAL: bad or cut input
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

std::optional<std::string> Utf8FromGb18030(std::string_view text) { return ConvertEncoding(text, "GB18030", "UTF-8"); }

std::string Utf8FromOutsideText(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  // A fixed-width field cut inside a character: at most three bytes of it.
  for (std::size_t cut = 1; cut <= 3 && cut < bytes.size(); ++cut) {
    const std::string_view kept = bytes.substr(0, bytes.size() - cut);
    const std::string_view tail = bytes.substr(kept.size());
    const unsigned char lead = static_cast<unsigned char>(tail[0]);
    // The tail is the beginning of one character: a lead byte and the
    // continuation bytes it could still take.
    const Utf8Step step = DecodeUtf8At(tail, 0);
    if (lead >= 0xC2 && !step.valid && step.length == tail.size() && IsValidUtf8(kept)) return std::string(kept);
  }
  if (std::optional<std::string> converted = Utf8FromGb18030(bytes)) return std::move(*converted);
  return Utf8FromUtf16(Utf16FromUtf8(bytes));
}

std::optional<std::string> Gb18030FromUtf8(std::string_view text) {
  // iconv's own UTF-8 decoder is more lenient than ours; refuse what we call invalid.
  if (!IsValidUtf8(text)) return std::nullopt;
  return ConvertEncoding(text, "UTF-8", "GB18030");
}

}  // namespace platform::sys
