/*
 * Drives libavformat through a fixed order of calls: add streams, start, then write or
 * copyPackets, then finish. The flags created and started guard that order, and a call out of turn
 * throws EINVAL. Encoded and copied packets both pass through the one shared packet and
 * Impl::writePacket, which converts their times to the output stream's time base. While created is
 * set, discard deletes the file, and the destructor calls it too.
 */
#include "platform/movie/MovieMuxer.h"

#include "platform/movie/LibavSupport.h"
#include "platform/movie/VideoEncoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace platform::movie {

using namespace detail;

struct MovieMuxer::Impl
{
  struct Stream
  {
    AVStream* out = nullptr;
    /// The time base of the packets given: the encoder's, or the copied stream's.
    AVRational from{1, 1};
    /// A copied stream's own movie file and its stream there.
    Input input;
    // Points into the context that input owns, so it is valid only while input is held; null for
    // an encoder's stream.
    AVStream* in = nullptr;
  };

  std::string path;
  std::int32_t movieTimeScale = 600;
  AVFormatContext* format = nullptr;
  std::vector<Stream> streams;
  std::int32_t videoTimeScale = 0;
  std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
  /// The file exists (made by the constructor) and is not finished yet.
  bool created = false;
  bool started = false;
  bool finished = false;

  ~Impl()
  {
    // avformat_free_context does not close pb, so that comes first. This also cleans up when the
    // MovieMuxer constructor throws and its own destructor does not run.
    if (format) {
      avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  Stream& stream(int index, bool copied)
  {
    // Whether input is set tells the two kinds of stream apart: write asks for one without,
    // copyPackets for one with. After finish or discard created is false, so both are refused.
    if (!started || !created || index < 0 || static_cast<std::size_t>(index) >= streams.size() ||
        (streams[static_cast<std::size_t>(index)].input != nullptr) != copied)
      throwMovieError(AVERROR(EINVAL));
    return streams[static_cast<std::size_t>(index)];
  }

  AVStream* newStream()
  {
    if (started || !created)
      throwMovieError(AVERROR(EINVAL));
    AVStream* st = avformat_new_stream(format, nullptr);
    if (!st)
      throwMovieError(AVERROR(ENOMEM));
    return st;
  }

  void writePacket(Stream& s)
  {
    AVPacket* p = packet.get();
    // The output time base is read here, not kept from before start, because avformat_write_header
    // may change it. From 1/600 to 1/90000, a time of 20 becomes 3000.
    av_packet_rescale_ts(p, s.from, s.out->time_base);
    p->stream_index = s.out->index;
    // Tracks are written one after another: nothing to interleave.
    const int result = av_write_frame(format, p);
    // av_write_frame leaves the packet's reference with the caller, so it is released before check
    // can throw.
    av_packet_unref(p);
    check(result);
  }
};

MovieMuxer::MovieMuxer(const std::string& path, std::int32_t movieTimeScale)
    : _impl(std::make_unique<Impl>())
{
  if (!_impl->packet)
    throwMovieError(AVERROR(ENOMEM));
  if (movieTimeScale <= 0)
    throwMovieError(AVERROR(EINVAL));
  _impl->path = path;
  _impl->movieTimeScale = movieTimeScale;
  check(avformat_alloc_output_context2(&_impl->format, nullptr, "mov", path.c_str()));
  check(avio_open(&_impl->format->pb, path.c_str(), AVIO_FLAG_WRITE));
  // Set only once the file is open: if avio_open fails, there is nothing for discard to delete.
  _impl->created = true;
}

MovieMuxer::~MovieMuxer()
{
  discard();
}

int MovieMuxer::addVideoStream(const VideoEncoder& encoder)
{
  AVStream* st = _impl->newStream();
  check(avcodec_parameters_from_context(st->codecpar, encoder.codecContext()));
  st->time_base = encoder.codecContext()->time_base;
  if (_impl->videoTimeScale == 0)
    _impl->videoTimeScale = encoder.timeScale();
  Impl::Stream s;
  s.out = st;
  s.from = encoder.codecContext()->time_base;
  _impl->streams.push_back(std::move(s));
  return st->index;
}

int MovieMuxer::addCopiedStream(const std::string& sourcePath, std::uint32_t trackId)
{
  if (_impl->started || !_impl->created)
    throwMovieError(AVERROR(EINVAL));
  // Every sample as stored, whatever the source's edits leave out.
  Input input = openStoredTimes(sourcePath);
  AVStream* in = streamOf(input.get(), trackId);
  // Only the track's packets are read.
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (input->streams[i] != in)
      input->streams[i]->discard = AVDISCARD_ALL;
  // Tested before newStream, so that a track not found adds no empty stream to the output.
  if (!in)
    throwMovieError(AVERROR_STREAM_NOT_FOUND);
  AVStream* st = _impl->newStream();
  check(avcodec_parameters_copy(st->codecpar, in->codecpar));
  // The muxer picks the tag QuickTime knows for the codec.
  st->codecpar->codec_tag = 0;
  st->time_base = in->time_base;
  Impl::Stream s;
  s.out = st;
  s.from = in->time_base;
  s.in = in;
  s.input = std::move(input);
  _impl->streams.push_back(std::move(s));
  return st->index;
}

void MovieMuxer::start()
{
  if (_impl->started || !_impl->created)
    throwMovieError(AVERROR(EINVAL));
  AVDictionary* options = nullptr;
  av_dict_set_int(&options, "movie_timescale", _impl->movieTimeScale, 0);
  // Without an encoder's stream the scale stays 0 and the muxer chooses its own.
  if (_impl->videoTimeScale > 0)
    av_dict_set_int(&options, "video_track_timescale", _impl->videoTimeScale, 0);
  const int result = avformat_write_header(_impl->format, &options);
  av_dict_free(&options);
  check(result);
  _impl->started = true;
}

void MovieMuxer::write(int stream, const EncodedPacket& packet)
{
  Impl::Stream& s = _impl->stream(stream, false);
  AVPacket* p = _impl->packet.get();
  // Also resets the fields to their defaults, so the key flag of an earlier packet does not carry
  // over.
  av_packet_unref(p);
  check(av_new_packet(p, static_cast<int>(packet.data.size())));
  if (!packet.data.empty())
    std::memcpy(p->data, packet.data.data(), packet.data.size());
  p->pts = packet.displayTime;
  p->dts = packet.decodeTime;
  p->duration = packet.duration;
  if (packet.key)
    p->flags |= AV_PKT_FLAG_KEY;
  _impl->writePacket(s);
}

std::int64_t MovieMuxer::copyPackets(int stream)
{
  Impl::Stream& s = _impl->stream(stream, true);
  AVPacket* p = _impl->packet.get();
  std::int64_t copied = 0;
  for (;;) {
    av_packet_unref(p);
    const int result = av_read_frame(s.input.get(), p);
    if (result == AVERROR_EOF)
      break;
    check(result);
    if (p->stream_index != s.in->index)
      continue;
    // The position refers to the source file and means nothing in the output; -1 stands for
    // unknown.
    p->pos = -1;
    _impl->writePacket(s);
    ++copied;
  }
  av_packet_unref(p);
  return copied;
}

void MovieMuxer::finish()
{
  if (!_impl->started || !_impl->created)
    throwMovieError(AVERROR(EINVAL));
  try {
    check(av_write_trailer(_impl->format));
    check(avio_closep(&_impl->format->pb));
  } catch (...) {
    // avio_closep nulls pb even when closing fails, so discard does not close it twice.
    discard();
    throw;
  }
  _impl->finished = true;
  _impl->created = false;
}

void MovieMuxer::discard() noexcept
{
  if (!_impl->created)
    return;
  // Cleared first, so that a later call, such as the destructor's, returns at once.
  _impl->created = false;
  if (_impl->format->pb)
    avio_closep(&_impl->format->pb);
  std::remove(_impl->path.c_str());
}

bool MovieMuxer::isFinished() const noexcept
{
  return _impl->finished;
}

} // namespace platform::movie
