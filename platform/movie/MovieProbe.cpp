/*
 * Turns what libavformat reports into plain values. Opening and the stream-info search can each
 * end the probe early, with failure and errorText set and no streams. Otherwise the streams are
 * reported in the container's order, and values missing or out of range stay at their defaults.
 */
#include "platform/movie/MovieProbe.h"

#include "platform/movie/LibavSupport.h"

#include <cmath>

namespace platform::movie {

namespace {

std::string errorText(int code)
{
  // av_strerror writes a generic text even for a code it does not know, so the result is usable
  // either way.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

RawPixelFormat rawFormat(int format)
{
  switch (format) {
  case AV_PIX_FMT_BGR24: return RawPixelFormat::BGR24;
  case AV_PIX_FMT_BGRA: return RawPixelFormat::BGRA;
  case AV_PIX_FMT_BGR0: return RawPixelFormat::BGR0;
  case AV_PIX_FMT_YUYV422: return RawPixelFormat::YUYV422;
  case AV_PIX_FMT_GRAY8: return RawPixelFormat::Gray;
  case AV_PIX_FMT_YUV420P: return RawPixelFormat::YUV420P;
  default: return RawPixelFormat::Other;
  }
}

// NaN, infinity, zero and negative values all become 0, which the results use for "not known".
double finiteOrZero(double value) { return std::isfinite(value) && value > 0.0 ? value : 0.0; }

} // namespace

ProbeResult probeMovieFile(const std::string& path)
{
  ProbeResult result;
  AVFormatContext* opened = nullptr;
  int code = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
  if (code < 0) {
    result.failure = ProbeResult::Failure::Open;
    result.errorText = errorText(code);
    return result;
  }
  // Takes ownership only after a successful open; on failure avformat_open_input has already freed
  // the context.
  detail::Input context(opened);
  code = avformat_find_stream_info(context.get(), nullptr);
  if (code < 0) {
    result.failure = ProbeResult::Failure::StreamInfo;
    result.errorText = errorText(code);
    return result;
  }
  // The container's duration counts in AV_TIME_BASE units, a million to the second: 2500000 gives
  // 2.5.
  if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
    result.duration = finiteOrZero(static_cast<double>(context->duration) / AV_TIME_BASE);

  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    const AVCodecParameters* parameters = stream->codecpar;
    ProbedStream probed;
    switch (parameters->codec_type) {
    case AVMEDIA_TYPE_VIDEO: probed.kind = StreamKind::Video; break;
    case AVMEDIA_TYPE_AUDIO: probed.kind = StreamKind::Audio; break;
    default: probed.kind = StreamKind::Other; break;
    }
    probed.codecTag = parameters->codec_tag;
    if (probed.kind == StreamKind::Video) {
      probed.raw = parameters->codec_id == AV_CODEC_ID_RAWVIDEO;
      probed.pixelFormat = probed.raw ? rawFormat(parameters->format) : RawPixelFormat::None;
      // Raw video keeps a tag of 0, as pixelFormat describes it. The table list must end in a null
      // pointer, and a codec not found in it gives 0.
      if (probed.codecTag == 0 && !probed.raw)
      {
        const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
        probed.codecTag = av_codec_get_tag(tables, parameters->codec_id);
      }
      probed.width = parameters->width;
      probed.height = parameters->height;
      if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
        probed.frameRate = finiteOrZero(av_q2d(stream->avg_frame_rate));
    }
    // Stream durations count in the stream's own time base: 90000 at 1/30000 gives 3 seconds.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
      probed.duration = finiteOrZero(static_cast<double>(stream->duration) * av_q2d(stream->time_base));
    result.streams.push_back(probed);
  }
  return result;
}

} // namespace platform::movie
