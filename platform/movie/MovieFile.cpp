/*
 * Lists the video tracks of a QuickTime/MP4 file, read from disk or from memory, through
 * libavformat's "mov" demuxer. Both listVideoTracks overloads open a format context and hand it to
 * videoTracks. That function first has storedDepths walk the atoms through the context's own
 * AVIOContext, then goes over the demuxer's streams and joins the two by track id. The walk moves
 * the shared read position, which does no harm here because only fields the demuxer has already
 * filled in are read afterwards. A failed open or allocation throws MovieError, while damage met
 * in the atom walk only leaves depths out.
 */
#include "platform/movie/MovieFile.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace platform::movie {

namespace {

// The first character lands in the highest byte, the order in which avio_rb32 delivers a type
// field, so the two compare directly.
constexpr std::uint32_t fourcc(char a, char b, char c, char d)
{
  return std::uint32_t(std::uint8_t(a)) << 24 | std::uint32_t(std::uint8_t(b)) << 16 |
         std::uint32_t(std::uint8_t(c)) << 8 | std::uint8_t(d);
}

[[noreturn]] void throwMovieError(int code)
{
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  throw MovieError(code, text);
}

struct FormatCloser
{
  void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
using Format = std::unique_ptr<AVFormatContext, FormatCloser>;

// ---- The atoms of the file, for the one field libavformat does not keep as stored: the depth
// of the first sample description (it folds the gray flag of depths 33 to 40 away). Every atom
// is checked against the atom around it before anything inside it is read.

struct Atom
{
  std::uint32_t type;
  std::int64_t begin; // of the payload
  std::int64_t end;
};

// Reads atom headers and single fields at absolute file positions. Each read seeks first, so calls
// can come in any order.
class AtomReader
{
public:
  explicit AtomReader(AVIOContext* io) : _io(io) {}

  // The atom at `at` inside [.., limit), or none when its header does not fit there.
  std::optional<Atom> atomAt(std::int64_t at, std::int64_t limit)
  {
    // A limit below `at` gives a negative difference and is refused here too. The budget is
    // counted before the seek, and once it is used up every later call returns none.
    if (limit - at < 8 || ++_visited > kMaxAtoms || !seek(at))
      return std::nullopt;
    std::uint64_t size = avio_rb32(_io);
    const std::uint32_t type = avio_rb32(_io);
    std::int64_t header = 8;
    if (size == 1) {
      if (limit - at < 16)
        return std::nullopt;
      size = avio_rb64(_io);
      header = 16;
    } else if (size == 0) {
      // Size 0 means the atom runs to the end of what surrounds it.
      size = static_cast<std::uint64_t>(limit - at);
    }
    // The comparison stays unsigned, so a 64-bit size too large for int64 is refused before the
    // cast below. Requiring at least the header's size also makes each atom end beyond its start,
    // which is what lets the sibling loops terminate. At 100 with limit 1000, a size of 24 gives
    // the payload [108, 124).
    if (_io->eof_reached || size < static_cast<std::uint64_t>(header) ||
        size > static_cast<std::uint64_t>(limit - at))
      return std::nullopt;
    return Atom{type, at + header, at + static_cast<std::int64_t>(size)};
  }

  // The first child of that type.
  std::optional<Atom> child(const Atom& parent, std::uint32_t type)
  {
    // An atom that does not fit ends the search, since the start of the next sibling is known only
    // from its size.
    for (std::int64_t at = parent.begin; at < parent.end;) {
      const std::optional<Atom> a = atomAt(at, parent.end);
      if (!a)
        return std::nullopt;
      if (a->type == type)
        return a;
      at = a->end;
    }
    return std::nullopt;
  }

  std::optional<std::uint32_t> u32At(std::int64_t at, const Atom& within)
  {
    if (at < within.begin || within.end - at < 4 || !seek(at))
      return std::nullopt;
    // avio_rb32 returns zeros at the end of the data, so only the flag tells a stored 0 from a
    // failed read.
    const std::uint32_t v = avio_rb32(_io);
    return _io->eof_reached ? std::nullopt : std::optional<std::uint32_t>(v);
  }

  std::optional<std::uint16_t> u16At(std::int64_t at, const Atom& within)
  {
    if (at < within.begin || within.end - at < 2 || !seek(at))
      return std::nullopt;
    const auto v = static_cast<std::uint16_t>(avio_rb16(_io));
    return _io->eof_reached ? std::nullopt : std::optional<std::uint16_t>(v);
  }

private:
  // Counted over the reader's whole life, not per parent, which bounds the seeks a file full of
  // tiny atoms can cause.
  static constexpr int kMaxAtoms = 1 << 16;

  bool seek(std::int64_t at)
  {
    // Cleared so that the check after a read speaks of that read alone.
    _io->eof_reached = 0;
    return avio_seek(_io, at, SEEK_SET) == at;
  }

  AVIOContext* _io;
  int _visited = 0;
};

struct StoredDepth
{
  std::uint32_t trackId;
  std::uint16_t depth;
};

// The track id (tkhd) and first sample-description depth of every trak that has both.
std::vector<StoredDepth> storedDepths(AVIOContext* io)
{
  std::vector<StoredDepth> depths;
  const std::int64_t fileSize = avio_size(io);
  if (fileSize <= 0)
    return depths;
  AtomReader reader(io);
  const Atom file{0, 0, fileSize};
  const std::optional<Atom> moov = reader.child(file, fourcc('m', 'o', 'o', 'v'));
  if (!moov)
    return depths;
  for (std::int64_t at = moov->begin; at < moov->end;) {
    const std::optional<Atom> trak = reader.atomAt(at, moov->end);
    if (!trak)
      break;
    // Advanced before the checks below, so that each continue moves on to the next atom.
    at = trak->end;
    if (trak->type != fourcc('t', 'r', 'a', 'k'))
      continue;
    const std::optional<Atom> tkhd = reader.child(*trak, fourcc('t', 'k', 'h', 'd'));
    if (!tkhd)
      continue;
    // Version 1 has 64-bit creation and modification times before the id.
    const std::optional<std::uint32_t> versionAndFlags = reader.u32At(tkhd->begin, *tkhd);
    if (!versionAndFlags)
      continue;
    // The id follows version and flags (4 bytes) and two times: 4 + 2 x 4 = 12 in version 0, 4 + 2
    // x 8 = 20 in version 1.
    const std::optional<std::uint32_t> trackId =
        reader.u32At(tkhd->begin + ((*versionAndFlags >> 24) == 1 ? 20 : 12), *tkhd);
    std::optional<Atom> a = reader.child(*trak, fourcc('m', 'd', 'i', 'a'));
    if (a)
      a = reader.child(*a, fourcc('m', 'i', 'n', 'f'));
    if (a)
      a = reader.child(*a, fourcc('s', 't', 'b', 'l'));
    if (a)
      a = reader.child(*a, fourcc('s', 't', 's', 'd'));
    if (!trackId || !a)
      continue;
    // stsd: version and flags, entry count, then the first entry: its size, format, 6
    // reserved bytes, data reference, version, revision, vendor, temporal and spatial
    // quality, width, height, resolutions, data size, frame count, compressor name, depth.
    const std::optional<std::uint32_t> count = reader.u32At(a->begin + 4, *a);
    // A sample description starts with a size and four characters like an atom, so atomAt bounds
    // it as well.
    const std::optional<Atom> entry =
        count && *count > 0 ? reader.atomAt(a->begin + 8, a->end) : std::nullopt;
    if (!entry)
      continue;
    // Counted from behind the entry's size and format, the fields before the depth take 42 bytes
    // up to the frame count and 32 for the compressor name: 74. A sound trak may yield a
    // meaningless number here, but only video streams are looked up.
    const std::optional<std::uint16_t> depth = reader.u16At(entry->begin + 74, *entry);
    if (depth)
      depths.push_back({*trackId, *depth});
  }
  return depths;
}

std::vector<VideoTrack> videoTracks(AVFormatContext* context)
{
  const std::vector<StoredDepth> depths = storedDepths(context->pb);
  std::vector<VideoTrack> tracks;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    const AVCodecParameters* par = stream->codecpar;
    // Cover art appears as a video stream with this disposition and is no track of moving
    // pictures.
    if (par->codec_type != AVMEDIA_TYPE_VIDEO ||
        (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0)
      continue;
    VideoTrack track{};
    // libavformat keeps the four characters as they lie in the file, first in the lowest byte.
    const std::uint32_t tag = par->codec_tag;
    // Reverses the bytes: "avc1" arrives as 0x31637661 and becomes 0x61766331.
    track.codec = (tag & 0xFFu) << 24 | (tag & 0xFF00u) << 8 | (tag >> 8 & 0xFF00u) | tag >> 24;
    track.width = static_cast<std::int16_t>(static_cast<std::uint16_t>(par->width));
    track.height = static_cast<std::int16_t>(static_cast<std::uint16_t>(par->height));
    track.depth = static_cast<std::uint16_t>(par->bits_per_coded_sample);
    // The demuxer uses the track id as the stream's id. Without a match the depth libavformat
    // reports stays.
    const auto stored = std::find_if(depths.begin(), depths.end(), [&](const StoredDepth& d) {
      return static_cast<int>(d.trackId) == stream->id;
    });
    if (stored != depths.end())
      track.depth = stored->depth;
    track.frameCount = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(stream->nb_frames, 0, std::numeric_limits<std::uint32_t>::max()));
    // Converted to units of 100 ns, rounded up: 1001 ticks of 1/30000 s give 333667. An unknown
    // duration leaves the field at its initial value.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
      track.duration =
          av_rescale_q_rnd(stream->duration, stream->time_base, AVRational{1, 10'000'000},
                           static_cast<AVRounding>(AV_ROUND_UP | AV_ROUND_PASS_MINMAX));
    tracks.push_back(track);
  }
  return tracks;
}

// Opens with the QuickTime/MP4 demuxer alone, media times as stored (no edit lists applied).
Format open(const char* path, AVFormatContext* context)
{
  AVDictionary* options = nullptr;
  av_dict_set(&options, "ignore_editlist", "1", 0);
  AVFormatContext* opened = context;
  // Naming the demuxer skips probing for other formats. The call leaves unused options in the
  // dictionary, so it is freed before the result is looked at.
  const int result = avformat_open_input(&opened, path, av_find_input_format("mov"), &options);
  av_dict_free(&options);
  // On failure avformat_open_input has freed the context.
  if (result < 0)
    throwMovieError(result);
  return Format(opened);
}

// The cursor behind the two callbacks below; it does not own the data.
struct MemoryStream
{
  const std::uint8_t* data;
  std::int64_t size;
  std::int64_t position;
};

int readMemory(void* opaque, std::uint8_t* to, int n)
{
  auto* stream = static_cast<MemoryStream*>(opaque);
  const std::int64_t left = stream->size - stream->position;
  if (left <= 0)
    return AVERROR_EOF;
  const int copied = static_cast<int>(std::min<std::int64_t>(n, left));
  std::memcpy(to, stream->data + stream->position, static_cast<std::size_t>(copied));
  stream->position += copied;
  return copied;
}

std::int64_t seekMemory(void* opaque, std::int64_t offset, int whence)
{
  auto* stream = static_cast<MemoryStream*>(opaque);
  std::int64_t base = 0;
  // AVSEEK_FORCE is only a hint added to whence. AVSEEK_SIZE asks for the size and must not move
  // the position.
  switch (whence & ~AVSEEK_FORCE) {
  case AVSEEK_SIZE: return stream->size;
  case SEEK_SET: base = 0; break;
  case SEEK_CUR: base = stream->position; break;
  case SEEK_END: base = stream->size; break;
  default: return AVERROR(EINVAL);
  }
  // Testing against the room left first keeps base + offset from overflowing. With 100 bytes,
  // SEEK_END and -10 gives 90, and +1 is refused; position 100 itself is allowed, and the next
  // read reports the end.
  if (offset > stream->size - base || base + offset < 0)
    return AVERROR(EINVAL);
  stream->position = base + offset;
  return stream->position;
}

struct IoCloser
{
  void operator()(AVIOContext* io) const noexcept
  {
    // avio_context_free leaves the buffer alone. It is taken from the context because libavformat
    // may have replaced the one first handed over.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

[[noreturn]] void throwOutOfMemory()
{
  throwMovieError(AVERROR(ENOMEM));
}

} // namespace

std::vector<VideoTrack> listVideoTracks(const std::string& path)
{
  AVFormatContext* context = avformat_alloc_context();
  if (!context)
    throwOutOfMemory();
  const Format format = open(path.c_str(), context);
  return videoTracks(format.get());
}

std::vector<VideoTrack> listVideoTracks(const std::uint8_t* data, std::size_t size)
{
  // The AVIOContext keeps a pointer to this local, so it is declared before io and format and
  // outlives both.
  MemoryStream stream{data, static_cast<std::int64_t>(size), 0};
  constexpr int kBufferSize = 4096;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer)
    throwOutOfMemory();
  AVIOContext* raw = avio_alloc_context(buffer, kBufferSize, 0, &stream, readMemory, nullptr,
                                        seekMemory);
  // Until the context exists, nothing else owns the buffer.
  if (!raw) {
    av_free(buffer);
    throwOutOfMemory();
  }
  const std::unique_ptr<AVIOContext, IoCloser> io(raw);
  AVFormatContext* context = avformat_alloc_context();
  if (!context)
    throwOutOfMemory();
  context->pb = io.get();
  // Marks pb as the caller's, so that closing the format leaves it for io to free.
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The format context goes before the stream it reads.
  const Format format = open(nullptr, context);
  return videoTracks(format.get());
}

} // namespace platform::movie
