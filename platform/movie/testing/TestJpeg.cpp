/*
 * Paints a two-coloured RGB picture, converts it to YUVJ420P and encodes it as a single JPEG. Any
 * failure along the way leaves jpeg empty, so that the cleanup runs before the one check that
 * throws.
 */
#include "platform/movie/testing/TestJpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <stdexcept>

namespace platform::movie::testing {

std::vector<std::uint8_t> encodeTestJpeg(int width, int height, Rgb top, Rgb bottom)
{
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* codec = encoder ? avcodec_alloc_context3(encoder) : nullptr;
  if (!codec)
    throw std::runtime_error("no MJPEG encoder");
  codec->width = width;
  codec->height = height;
  codec->pix_fmt = AV_PIX_FMT_YUVJ420P;
  codec->time_base = {1, 30};
  // With this flag the encoder works at a fixed quantiser instead of a bit rate. global_quality is
  // in lambda units, hence FF_QP2LAMBDA times the quantiser 2.
  codec->flags |= AV_CODEC_FLAG_QSCALE;
  codec->global_quality = FF_QP2LAMBDA * 2;
  AVFrame* rgb = av_frame_alloc();
  AVFrame* yuv = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::vector<std::uint8_t> jpeg;
  if (avcodec_open2(codec, encoder, nullptr) == 0 && rgb && yuv && packet) {
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = width;
    rgb->height = height;
    yuv->format = AV_PIX_FMT_YUVJ420P;
    yuv->width = width;
    yuv->height = height;
    av_frame_get_buffer(rgb, 32);
    av_frame_get_buffer(yuv, 32);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Halves round down: of 5 rows, 0 and 1 are top and 2 to 4 bottom.
        const Rgb c = y < height / 2 ? top : bottom;
        // Rows are linesize apart, which alignment can make more than 3 * width.
        std::uint8_t* p = rgb->data[0] + y * rgb->linesize[0] + 3 * x;
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
      }
    SwsContext* scale = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUVJ420P,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
    sws_scale(scale, rgb->data, rgb->linesize, 0, height, yuv->data, yuv->linesize);
    sws_freeContext(scale);
    yuv->pts = 0;
    yuv->quality = codec->global_quality;
    if (avcodec_send_frame(codec, yuv) == 0 && avcodec_receive_packet(codec, packet) == 0)
      jpeg.assign(packet->data, packet->data + packet->size);
  }
  // These calls accept null, so they also serve when an allocation above failed.
  av_packet_free(&packet);
  av_frame_free(&yuv);
  av_frame_free(&rgb);
  avcodec_free_context(&codec);
  if (jpeg.empty())
    throw std::runtime_error("JPEG encoding failed");
  return jpeg;
}

} // namespace platform::movie::testing
