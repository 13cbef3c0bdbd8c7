/*
 * Looks the name up among libavcodec's encoders, turns away those not for video, and falls back to
 * the short name where long_name is null.
 */
#include "platform/movie/EncoderCatalog.h"

#include "platform/movie/LibavSupport.h"

namespace platform::movie {

std::optional<std::string> videoEncoderLongName(const std::string& encoderName)
{
  const AVCodec* codec = avcodec_find_encoder_by_name(encoderName.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
    return std::nullopt;
  return std::string(codec->long_name ? codec->long_name : codec->name);
}

} // namespace platform::movie
