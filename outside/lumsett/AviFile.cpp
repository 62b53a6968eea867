/*
 * Opens an AVI file as a flat list of picture and sound chunks that can be timed and read in any
 * order. FFmpeg parses the header alone; the chunks come from the idx1 index where it proves to
 * match the file, and from a walk over the chunk heads for what the index does not cover, so that
 * a file cut short or damaged in places can still play. Both ways go through Add(), which derives
 * a chunk's time from those before it and so needs them in file order.
 */
#include "outside/lumsett/AviFile.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "outside/lumsett/AnnexB.h"
#include "outside/lumsett/Lumsett.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace lumsett {
namespace {

using platform::media::VideoCodec;

// The first letter goes into the lowest byte, as Le32() reads it from the file: "RIFF" is
// 0x46464952.
constexpr std::uint32_t FourCc(const char (&text)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3])) << 24;
}
constexpr std::uint32_t kRiff = FourCc("RIFF");
constexpr std::uint32_t kList = FourCc("LIST");
constexpr std::uint32_t kAvi = FourCc("AVI ");
constexpr std::uint32_t kMovi = FourCc("movi");
constexpr std::uint32_t kIdx1 = FourCc("idx1");
constexpr std::uint32_t kJunk = FourCc("JUNK");
constexpr std::uint32_t kIndx = FourCc("indx");
constexpr std::uint32_t kKeyFrameFlag = 0x10;  // AVIIF_KEYFRAME of an index entry

// A picture chunk larger than this is not read (no camera writes one).
constexpr std::uint32_t kMaxChunkBytes = 64u << 20;

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsLower(std::uint8_t c) { return c >= 'a' && c <= 'z'; }
// Walk() takes a printable tag for a chunk of an unknown kind and steps over it, and other bytes
// for a sign of damage.
bool IsPrintable(std::uint32_t fourcc) {
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<std::uint8_t>(fourcc >> (8 * i));
    if (c < 32 || c > 126) return false;
  }
  return true;
}
// Index chunks of the large-file extension, "ix00" and "00ix".
bool IsIndexChunk(std::uint32_t fourcc) {
  const auto c0 = static_cast<std::uint8_t>(fourcc), c1 = static_cast<std::uint8_t>(fourcc >> 8);
  const auto c2 = static_cast<std::uint8_t>(fourcc >> 16), c3 = static_cast<std::uint8_t>(fourcc >> 24);
  return (c0 == 'i' && c1 == 'x' && IsDigit(c2) && IsDigit(c3)) || (IsDigit(c0) && IsDigit(c1) && c2 == 'i' && c3 == 'x');
}
bool IsKnownSkip(std::uint32_t fourcc) {
  return fourcc == kJunk || fourcc == kIdx1 || fourcc == kIndx || IsIndexChunk(fourcc);
}

// FFmpeg reads the header through this: the source at a position of its own.
struct IoState {
  const ByteSource* source;
  std::uint64_t position = 0;
};

int ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* io = static_cast<IoState*>(opaque);
  const std::size_t n = io->source->ReadAt(io->position, {buffer, static_cast<std::size_t>(size)});
  // FFmpeg expects the end of the data as an error code, not as zero bytes.
  if (n == 0) return AVERROR_EOF;
  io->position += n;
  return static_cast<int>(n);
}

std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
  auto* io = static_cast<IoState*>(opaque);
  const auto size = static_cast<std::int64_t>(io->source->Size());
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += static_cast<std::int64_t>(io->position); break;
    case SEEK_END: offset += size; break;
    default: return -1;
  }
  if (offset < 0) return -1;
  io->position = static_cast<std::uint64_t>(offset);
  return offset;
}

// The streams as FFmpeg's AVI reader sees them; a LUMSETT_ERR_ code when
// there is no playable video.
int ParseHeader(const ByteSource& source, AviStreams& streams) {
  IoState io{&source};
  constexpr int kBufferSize = 32 * 1024;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
  if (buffer == nullptr) return LUMSETT_ERR_NOT_AVI;
  AVIOContext* avio = avio_alloc_context(buffer, kBufferSize, 0, &io, &ReadPacket, nullptr, &Seek);
  if (avio == nullptr) {
    av_free(buffer);
    return LUMSETT_ERR_NOT_AVI;
  }
  AVFormatContext* context = avformat_alloc_context();
  int result = LUMSETT_ERR_NOT_AVI;
  if (context != nullptr) {
    context->pb = avio;
    // With this flag, closing the input leaves avio alone, so it is freed by hand below.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&context, nullptr, av_find_input_format("avi"), nullptr) == 0) {
      result = LUMSETT_ERR_NO_VIDEO;
      // A chunk's tag has two digits for its stream, so StreamOf() could not tell streams from 100
      // on.
      streams.streamCount = static_cast<int>(std::min(context->nb_streams, 100u));
      for (int i = 0; i < streams.streamCount; ++i) {
        const AVStream* st = context->streams[i];
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && streams.videoStream < 0 &&
            (par->codec_id == AV_CODEC_ID_MJPEG || par->codec_id == AV_CODEC_ID_H264)) {
          streams.videoStream = i;
          streams.codec = par->codec_id == AV_CODEC_ID_H264 ? VideoCodec::kH264 : VideoCodec::kMjpeg;
          streams.width = par->width;
          streams.height = par->height;
          if (st->time_base.num > 0 && st->time_base.den > 0) {
            // The time base is the length of one frame slot in seconds: 1001/30000 gives scale
            // 1001 and rate 30000.
            streams.scale = static_cast<std::uint32_t>(st->time_base.num);
            streams.rate = static_cast<std::uint32_t>(st->time_base.den);
          }
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && streams.audioStream < 0 && par->sample_rate > 0 &&
                   par->sample_rate <= 192000 && par->ch_layout.nb_channels >= 1 && par->ch_layout.nb_channels <= 8) {
          AudioKind kind = AudioKind::kNone;
          if (par->codec_id == AV_CODEC_ID_PCM_MULAW) kind = AudioKind::kUlaw;
          if (par->codec_id == AV_CODEC_ID_PCM_ALAW) kind = AudioKind::kAlaw;
          if (par->codec_id == AV_CODEC_ID_PCM_U8) kind = AudioKind::kPcmU8;
          if (par->codec_id == AV_CODEC_ID_PCM_S16LE) kind = AudioKind::kPcmS16;
          // Sound in another encoding leaves audioStream unset, so a later stream can still be
          // taken; if none fits, the file plays without sound.
          if (kind != AudioKind::kNone) {
            streams.audioStream = i;
            streams.audio = kind;
            streams.sampleRate = par->sample_rate;
            streams.channels = par->ch_layout.nb_channels;
          }
        }
      }
      if (streams.videoStream >= 0) {
        result = streams.width > LUMSETT_MAX_PICTURE_SIDE || streams.height > LUMSETT_MAX_PICTURE_SIDE
                     ? LUMSETT_ERR_PICTURE_TOO_LARGE
                     : LUMSETT_OK;
      }
      avformat_close_input(&context);
    } else {
      context = nullptr;  // freed by avformat_open_input
    }
    if (context) avformat_free_context(context);
  }
  // FFmpeg may have replaced the buffer while reading, so the one avio holds now is freed, not the
  // pointer allocated above.
  av_freep(&avio->buffer);
  avio_context_free(&avio);
  // A frame slot of a tenth of a millisecond or more than an hour is a broken header.
  if (streams.rate == 0 || streams.scale == 0 ||
      static_cast<std::uint64_t>(streams.scale) * 10000 < streams.rate ||
      static_cast<std::uint64_t>(streams.rate) * 3600 < streams.scale) {
    streams.rate = 25;
    streams.scale = 1;
  }
  return result;
}

}  // namespace

// `out` is set on success alone. The order of the steps matters: StreamOf() needs the parsed
// streams, Add() the bytes per sample, and the walk the place where the index left off.
int AviFile::Open(std::shared_ptr<const ByteSource> source, std::unique_ptr<AviFile>* out) {
  if (!source || out == nullptr) return LUMSETT_ERR_BAD_ARGUMENT;
  std::unique_ptr<AviFile> file(new AviFile);
  file->source_ = std::move(source);
  file->fileSize_ = file->source_->Size();
  std::array<std::uint8_t, 12> magic{};
  if (file->fileSize_ < 12 || !file->source_->ReadExactly(0, magic) || Le32(magic.data()) != kRiff ||
      Le32(magic.data() + 8) != kAvi) {
    return LUMSETT_ERR_NOT_AVI;
  }
  if (const int parsed = ParseHeader(*file->source_, file->streams_); parsed != LUMSETT_OK) return parsed;
  // A file whose first part declares more bytes than there are was cut short (or is still being written).
  file->cut_ = 8 + static_cast<std::uint64_t>(Le32(magic.data() + 4)) > file->fileSize_;
  AviStreams& s = file->streams_;
  file->audioBytesPerSample_ = (s.audio == AudioKind::kPcmS16 ? 2 : 1) * s.channels;

  // The top level of the first RIFF: find the movi list and the index after it.
  std::uint64_t p = 12;
  std::uint64_t moviList = 0, moviData = 0, moviEnd = 0;
  while (p + 12 <= file->fileSize_) {
    std::array<std::uint8_t, 12> head{};
    if (!file->source_->ReadExactly(p, head)) break;
    const std::uint32_t tag = Le32(head.data());
    const std::uint64_t size = Le32(head.data() + 4);
    if (tag == kList && Le32(head.data() + 8) == kMovi) {
      moviList = p + 8;
      moviData = p + 12;
      // A file still being written declares no size yet.
      moviEnd = (size < 4 || p + 8 + size > file->fileSize_) ? file->fileSize_ : p + 8 + size;
      break;
    }
    if (p + 8 + size > file->fileSize_) break;
    // Chunks start on even offsets, so an odd size is followed by a pad byte: a size of 7 takes 8
    // + 7 + 1 = 16 bytes.
    p += 8 + size + (size & 1);
  }
  if (moviData == 0) return LUMSETT_ERR_NO_VIDEO;

  std::uint64_t walkFrom = moviData;
  const std::uint64_t afterMovi = moviEnd + (moviEnd & 1);
  std::array<std::uint8_t, 8> indexHead{};
  if (afterMovi + 8 <= file->fileSize_ && file->source_->ReadExactly(afterMovi, indexHead) &&
      Le32(indexHead.data()) == kIdx1) {
    const std::uint64_t declared = Le32(indexHead.data() + 4);
    // An index cut by the end of the file still holds its first entries.
    const std::uint64_t present = std::min(declared, file->fileSize_ - afterMovi - 8);
    if (!file->ReadIndex(moviList, afterMovi + 8, static_cast<std::uint32_t>(present), &walkFrom)) {
      // ReadIndex() may have added chunks before it found a mismatch, so the list and the counters
      // start over, or the walk would add the same chunks twice.
      file->chunks_.clear();
      file->slots_.clear();
      file->pictures_ = 0;
      file->lastPictureSlot_ = -1;
      file->audioSamples_ = 0;
      walkFrom = moviData;
    }
  }
  // This runs after a good index too, for chunks the index does not list, such as those of later
  // RIFF parts or past the point where the index was cut.
  file->Walk(walkFrom);
  if (file->pictures_ == 0) return LUMSETT_ERR_NO_VIDEO;
  *out = std::move(file);
  return LUMSETT_OK;
}

// Returns 0 for the chosen video, 1 for the chosen sound, -1 for stream data that is not played
// and -2 for a tag that is no stream data of this file. With video in stream 0 and sound in stream
// 1, "00dc" gives 0, "01wb" 1, "00tx" -1 and "LIST" -2.
int AviFile::StreamOf(std::uint32_t fourcc) const {
  const auto c0 = static_cast<std::uint8_t>(fourcc), c1 = static_cast<std::uint8_t>(fourcc >> 8);
  const auto c2 = static_cast<std::uint8_t>(fourcc >> 16), c3 = static_cast<std::uint8_t>(fourcc >> 24);
  if (!IsDigit(c0) || !IsDigit(c1) || !IsLower(c2) || !IsLower(c3)) return -2;
  const int n = (c0 - '0') * 10 + (c1 - '0');
  if (n >= streams_.streamCount) return -2;
  if (c2 == 'i' && c3 == 'x') return -2;
  if (n == streams_.videoStream && c2 == 'd' && (c3 == 'c' || c3 == 'b')) return 0;
  if (n == streams_.audioStream && c2 == 'w' && c3 == 'b') return 1;
  return -1;
}

// Fills chunks_ from entries of 16 bytes: tag, flags, offset and size, four bytes each. On true,
// walkFrom is the place after the last chunk taken; on false, the index does not fit the file and
// chunks may already have been added.
bool AviFile::ReadIndex(std::uint64_t moviList, std::uint64_t idx1Offset, std::uint32_t idx1Size,
                        std::uint64_t* walkFrom) {
  const std::size_t count = idx1Size / 16;
  if (count == 0) return false;
  std::vector<std::uint8_t> entries(count * 16);
  if (!source_->ReadExactly(idx1Offset, entries)) return false;
  auto entry = [&](std::size_t i) { return entries.data() + 16 * i; };

  // Offsets count from the movi list's "movi" word, or (some writers) from the start of the file.
  auto headMatches = [&](std::uint64_t base, std::size_t i) {
    const std::uint8_t* e = entry(i);
    const std::uint64_t at = base + Le32(e + 8);
    std::array<std::uint8_t, 8> head{};
    return at + 8 <= fileSize_ && source_->ReadExactly(at, head) && Le32(head.data()) == Le32(e) &&
           Le32(head.data() + 4) == Le32(e + 12);
  };
  std::size_t first = 0;
  while (first < count && StreamOf(Le32(entry(first))) < 0) ++first;
  if (first == count) return false;
  // The first playable entry settles the base for all: with the "movi" word at 2040, an offset of
  // 4 means 2044 when counted from that word, and 4 when counted from the start of the file.
  std::uint64_t base = moviList;
  if (!headMatches(base, first)) {
    base = 0;
    if (!headMatches(base, first)) return false;
  }
  std::uint64_t end = 0;
  for (std::size_t i = first; i < count; ++i) {
    const std::uint8_t* e = entry(i);
    const int stream = StreamOf(Le32(e));
    if (stream == -2) continue;
    const std::uint64_t at = base + Le32(e + 8);
    const std::uint32_t size = Le32(e + 12);
    // The entries taken so far stay, and the walk reads on from the end of the last one.
    if (at + 8 + size > fileSize_ || at + 8 <= end) break;  // past the end, or out of file order
    end = at + 8 + size;
    if (stream >= 0) Add(static_cast<std::uint8_t>(stream), at + 8, size, (Le32(e + 4) & kKeyFrameFlag) != 0, true);
  }
  if (chunks_.empty()) return false;
  // A sample of the entries must point at their chunks, else the index is not this file's.
  const std::size_t n = chunks_.size();
  // Up to 33 chunks are tried, spread from the first to the last: of 100 chunks, k = 1 looks at
  // chunk 3 and k = 32 at chunk 99. Checking them all would cost a read per chunk on opening, so
  // Read() checks a chunk again when it is used.
  for (std::size_t k = 0; k <= 32; ++k) {
    const AviChunk& c = chunks_[std::min(n - 1, k * (n - 1) / 32)];
    std::array<std::uint8_t, 8> head{};
    if (!source_->ReadExactly(c.dataOffset - 8, head) || Le32(head.data() + 4) != c.size ||
        StreamOf(Le32(head.data())) != c.stream) {
      return false;
    }
  }
  if (streams_.codec == VideoCodec::kMjpeg) {
    for (AviChunk& c : chunks_) c.key = true;
  }
  *walkFrom = end + (end & 1);
  return true;
}

// Pictures are timed in slots, sound in samples per channel. An empty picture chunk takes a slot
// without being a picture: sizes 900, 0 and 800 get times 0, 1 and 2, and leave pictures_ at 2 and
// lastPictureSlot_ at 2.
void AviFile::Add(std::uint8_t stream, std::uint64_t dataOffset, std::uint32_t size, bool key, bool checkHead) {
  AviChunk chunk{dataOffset, size, stream, key, checkHead, 0};
  if (stream == 0) {
    chunk.time = static_cast<std::int64_t>(slots_.size());
    // The size before the push_back() below is the index this chunk will have.
    slots_.push_back(static_cast<std::uint32_t>(chunks_.size()));
    if (size > 0) {
      ++pictures_;
      lastPictureSlot_ = chunk.time;
    }
  } else {
    chunk.time = audioSamples_;
    // With 16-bit stereo a sample takes 4 bytes, so a chunk of 1600 bytes adds 400.
    audioSamples_ += size / static_cast<std::uint32_t>(audioBytesPerSample_);
  }
  chunks_.push_back(chunk);
}

// Reads at most the first 256 bytes, so that the walk does not load whole pictures. An SPS counts
// as well as an IDR slice, which may begin further on.
bool AviFile::H264Key(std::uint64_t dataOffset, std::uint32_t size) const {
  std::array<std::uint8_t, 256> data{};
  const std::size_t n = source_->ReadAt(dataOffset, std::span(data).first(std::min<std::size_t>(size, data.size())));
  const NalSummary nals = ScanNals(std::span(data).first(n));
  return nals.idr || nals.sps;
}

// Adds the chunks found from p to the end of the file. A turn either returns or moves p forward,
// so a damaged size cannot keep the loop in one place.
void AviFile::Walk(std::uint64_t p) {
  while (p + 8 <= fileSize_) {
    std::array<std::uint8_t, 8> head{};
    if (!source_->ReadExactly(p, head)) return;
    const std::uint32_t tag = Le32(head.data());
    const std::uint64_t size = Le32(head.data() + 4);
    const bool fits = p + 8 + size <= fileSize_;
    if ((tag == kRiff || tag == kList) && p + 12 <= fileSize_) {
      // Enter: the movi lists of every RIFF part, and lists of chunks ("rec ").
      p += 12;
      continue;
    }
    if (tag == kIdx1 && !fits) return;  // the file ends inside its index
    const int stream = StreamOf(tag);
    if (!fits && stream >= 0 && cut_ && p + 8 < fileSize_) {
      // A length that runs past the data: the last chunk of a file cut
      // short, or a damaged length with the recording going on behind it.
      // A chunk head further on tells which: the chunk is what lies before
      // it, and the walk resumes there.
      if (const std::uint64_t next = FindNextHead(p + 8); next < fileSize_) {
        // A chunk at 5000 that claims 90000 bytes, with the next head at 9000, keeps 9000 - 5000 -
        // 8 = 3992. The result fits 32 bits because it is less than the declared size.
        const auto bytes = static_cast<std::uint32_t>(next - p - 8);
        Add(static_cast<std::uint8_t>(stream), p + 8, bytes, streams_.codec == VideoCodec::kMjpeg || stream != 0 || bytes == 0 || H264Key(p + 8, bytes), false);
        p = next;
        continue;
      }
      // The last chunk of a file cut short: what is there of it.
      const auto bytes = static_cast<std::uint32_t>(fileSize_ - p - 8);
      Add(static_cast<std::uint8_t>(stream), p + 8, bytes, streams_.codec == VideoCodec::kMjpeg || stream != 0 || H264Key(p + 8, bytes), false);
      return;
    }
    if (fits && stream != -2) {
      if (stream >= 0) {
        const auto bytes = static_cast<std::uint32_t>(size);
        const bool key = streams_.codec == VideoCodec::kMjpeg || stream != 0 || bytes == 0 || H264Key(p + 8, bytes);
        Add(static_cast<std::uint8_t>(stream), p + 8, bytes, key, false);
      }
      p += 8 + size + (size & 1);
      continue;
    }
    if (fits && (IsKnownSkip(tag) || IsPrintable(tag))) {
      p += 8 + size + (size & 1);
      continue;
    }
    // Damaged (or a chunk cut by the end of the file): on to the next head.
    p = FindNextHead(p + 1);
  }
}

// Returns the first likely chunk head from p on, or fileSize_ when there is none. Picture data can
// look like a tag by chance, so a list must also have a known type, and another chunk must fit in
// the file.
std::uint64_t AviFile::FindNextHead(std::uint64_t p) const {
  constexpr std::size_t kBlock = 64 * 1024;
  std::vector<std::uint8_t> block(kBlock);
  while (p + 8 <= fileSize_) {
    const std::size_t n = source_->ReadAt(p, block);
    if (n < 12) return fileSize_;
    for (std::size_t i = 0; i + 12 <= n; ++i) {
      const std::uint32_t tag = Le32(&block[i]);
      const std::uint64_t size = Le32(&block[i + 4]);
      const std::uint64_t at = p + i;
      if (tag == kRiff || tag == kList) {
        const std::uint32_t type = Le32(&block[i + 8]);
        if (type == kMovi || type == FourCc("rec ") || type == FourCc("AVIX")) return at;
        continue;
      }
      if (at + 8 + size > fileSize_) continue;
      if (StreamOf(tag) != -2 || IsKnownSkip(tag)) return at;
    }
    // A head is tested on 12 bytes, so the last 11 are read again with the next block: 65536 bytes
    // test offsets 0 to 65524, and the next block starts at 65525.
    p += n - 11;
  }
  return fileSize_;
}

// Counts up to the last slot that holds a picture and rounds up: 26 slots at 25 a second give 2
// seconds. Empty slots after that picture add nothing.
std::uint32_t AviFile::LengthSeconds() const {
  if (lastPictureSlot_ < 0) return 0;
  const std::uint64_t covered = static_cast<std::uint64_t>(lastPictureSlot_ + 1) * streams_.scale;
  return static_cast<std::uint32_t>((covered + streams_.rate - 1) / streams_.rate);
}

// The product is taken in 128 bits so that it cannot overflow before the division. At 25 slots a
// second, slot 3 starts at 120000; SlotAtUs() rounds down, so 119999 is still slot 2.
std::int64_t AviFile::SlotTimeUs(std::int64_t slot) const {
  return static_cast<std::int64_t>(static_cast<__int128>(slot) * streams_.scale * 1000000 / streams_.rate);
}

std::int64_t AviFile::SlotAtUs(std::int64_t us) const {
  if (us <= 0) return 0;
  return static_cast<std::int64_t>(static_cast<__int128>(us) * streams_.rate /
                                   (static_cast<__int128>(streams_.scale) * 1000000));
}

std::int64_t AviFile::AudioTimeUs(std::int64_t sample) const {
  return sample * 1000000 / std::max(1, streams_.sampleRate);
}

// False for an empty slot, an oversized chunk or a failed read; `data` holds the chunk when the
// result is true. Chunks taken from the index have their head compared first, since ReadIndex()
// tried just a sample of them, while the walk read the heads itself.
bool AviFile::Read(const AviChunk& chunk, std::vector<std::uint8_t>& data) const {
  if (chunk.size == 0 || chunk.size > kMaxChunkBytes) return false;
  if (chunk.checkHead) {
    std::array<std::uint8_t, 8> head{};
    if (!source_->ReadExactly(chunk.dataOffset - 8, head) || Le32(head.data() + 4) != chunk.size ||
        StreamOf(Le32(head.data())) != chunk.stream) {
      return false;
    }
  }
  data.resize(chunk.size);
  return source_->ReadExactly(chunk.dataOffset, data);
}

}  // namespace lumsett
