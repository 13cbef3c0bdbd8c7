#pragma once
// The Windows Media video codecs a recorder may write, over libavcodec's
// encoders, the choice among them, the configuration of one output stream for
// a chosen codec, and the video compressors of the system (none here).
//
// Thread-safe: the three process-wide lists are built under one lock on first
// use, and never rebuilt once filled (an empty supported list is searched
// again on each call).

#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/VideoMediaType.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace DirectShow::Private {

struct WMCodecInfo
{
  /// The codec's position in the codec enumeration.
  std::int32_t index = 0;
  QString name;
  GUID subtype;
  /// -1: the codec reports no complexities.
  std::int32_t maxComplexity = -1;
  std::int32_t liveComplexity = -1;
  std::int32_t offlineComplexity = -1;
};

/// One encoder of the enumeration: its name and its subtype's FOURCC.
struct WMEncoderEntry
{
  QString name;
  GUID subtype;
};
using WMEncoderEnumeration = std::function<std::vector<WMEncoderEntry>()>;

/// The Windows Media video encoders libavcodec has, in the order WMV1, WMV2, WMV3, WVC1.
std::vector<WMEncoderEntry> libavcodecWMEncoders();
/// Replaces the enumeration the codec list is built from and empties the three lists (an
/// empty function restores libavcodecWMEncoders).
void setWMEncoderEnumeration(WMEncoderEnumeration enumeration);

/// The codec list, built when empty.
std::vector<WMCodecInfo> WMCodecInfoList();
/// The positions of the codecs of subtype WVC1, WMV3, WMV2 or WMV1, in list order;
/// preferred receives the position of the first of WVC1, WMV3, WMV2, WMV1 there is, or -1.
std::vector<int> supportedWMCodecs(int& preferred);
int numSupportedWMCodecs();

/// A Windows Media output stream as the recorder's writer takes it: the stream's media
/// type, its bit rate, and the two optional parts (quality 0 ... 100, complexity), present
/// when the stream has them.
struct WMStreamConfig
{
  VideoMediaType mediaType;
  std::uint32_t bitRate = 0;
  std::optional<int> quality;
  std::optional<int> complexity;
};

/// Sets the stream up for the codec at codecIndex of WMCodecInfoList: size, frame rate and
/// the codec's subtype; bit rate the uncompressed 24-bit rate x min(factor, 1) when factor >
/// 0, at most maxBitRate when that is >= 0; quality min(quality, 100) when >= 0 and the
/// stream has the part; complexity's low 16 bits when >= 0 and the stream has the part.
/// - requires: "codecIndex >= 0 && codecIndex < static_cast<int>(codecs.size())".
void reconfigureVideoStream(WMStreamConfig& config, int codecIndex, const ov::vector::iVector2& size,
                            float frameRate, float bitRateFactor, std::int64_t maxBitRate,
                            int quality, int complexity);

/// The names of the "Video Compressors" devices: none on this system.
QStringList compressorNames();
/// The first name that begins with the prefix, compared without regard to case.
bool findCompressorName(const QString& prefix, QString& name);
bool findCompressorName(const QStringList& names, const QString& prefix, QString& name);
/// The "DivX" compressor when there is one; built once.
QStringList recommendedCompressors();

} // namespace DirectShow::Private
