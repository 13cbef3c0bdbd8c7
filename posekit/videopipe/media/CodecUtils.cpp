/*
 * Keeps the process-wide lists of Windows Media encoders and sets up an output stream for one of
 * them. The lists live in one CodecLists object behind a mutex: the codec list is filled from the
 * enumeration, and the supported positions and the preferred one are derived from it. Public
 * functions take the lock, build what is empty and return copies, so callers hold no reference
 * into shared state. reconfigureVideoStream works on such a copy and writes its result into the
 * caller's config.
 */
#include "posekit/videopipe/media/CodecUtils.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "platform/movie/EncoderCatalog.h"

#include <algorithm>
#include <mutex>

namespace DirectShow::Private {

namespace {

// The mutex guards the other members. The entries of supported, and preferred unless it is -1, are
// positions in codecs, so they must be emptied together with it.
struct CodecLists
{
  std::mutex mutex;
  WMEncoderEnumeration enumeration;
  std::vector<WMCodecInfo> codecs;
  std::vector<int> supported;
  int preferred = -1;
  bool compressorsBuilt = false;
  QStringList compressors;
};

CodecLists& lists()
{
  static CodecLists instance;
  return instance;
}

// Called with the lock held.
void buildCodecs(CodecLists& l)
{
  // Emptiness stands for "not built yet", so an enumeration that yields nothing is asked again on
  // the next call.
  if (!l.codecs.empty())
    return;
  const std::vector<WMEncoderEntry> encoders = l.enumeration ? l.enumeration() : libavcodecWMEncoders();
  for (const WMEncoderEntry& encoder : encoders) {
    WMCodecInfo info;
    info.index = static_cast<std::int32_t>(l.codecs.size());
    info.name = encoder.name;
    info.subtype = encoder.subtype;
    l.codecs.push_back(info);
  }
}

// Called with the lock held.
void buildSupported(CodecLists& l)
{
  if (!l.supported.empty())
    return;
  // Not WMCodecInfoList, which would lock the std::mutex that the caller already holds.
  buildCodecs(l);
  static constexpr const GUID* kOrder[] = {&MEDIASUBTYPE_WVC1, &MEDIASUBTYPE_WMV3,
                                           &MEDIASUBTYPE_WMV2, &MEDIASUBTYPE_WMV1};
  // The position found for each entry of kOrder, best codec first. With the list WMV1, WMV2, WMV3,
  // WVC1 it becomes 3, 2, 1, 0 and preferred is 3. When two codecs share a subtype, the later
  // position is kept.
  int position[4] = {-1, -1, -1, -1};
  for (int i = 0; i < static_cast<int>(l.codecs.size()); ++i)
    for (int k = 0; k < 4; ++k)
      if (l.codecs[static_cast<std::size_t>(i)].subtype == *kOrder[k]) {
        l.supported.push_back(i);
        position[k] = i;
      }
  l.preferred = -1;
  for (int k = 0; k < 4 && l.preferred < 0; ++k)
    l.preferred = position[k];
}

} // namespace

std::vector<WMEncoderEntry> libavcodecWMEncoders()
{
  static const struct
  {
    const char* encoder;
    GUID subtype;
  } kEncoders[] = {{"wmv1", MEDIASUBTYPE_WMV1},
                   {"wmv2", MEDIASUBTYPE_WMV2},
                   {"wmv3", MEDIASUBTYPE_WMV3},
                   {"vc1", MEDIASUBTYPE_WVC1}};
  std::vector<WMEncoderEntry> entries;
  // An encoder this libavcodec build lacks has no long name and is left out, so positions in the
  // result can shift.
  for (const auto& e : kEncoders)
    if (const auto name = ::platform::movie::videoEncoderLongName(e.encoder))
      entries.push_back(WMEncoderEntry{QString::fromUtf8(name->c_str()), e.subtype});
  return entries;
}

void setWMEncoderEnumeration(WMEncoderEnumeration enumeration)
{
  CodecLists& l = lists();
  std::lock_guard lock(l.mutex);
  // Codec indices handed out before this call may name another codec afterwards.
  l.enumeration = std::move(enumeration);
  l.codecs.clear();
  l.supported.clear();
  l.preferred = -1;
}

std::vector<WMCodecInfo> WMCodecInfoList()
{
  CodecLists& l = lists();
  std::lock_guard lock(l.mutex);
  buildCodecs(l);
  return l.codecs;
}

std::vector<int> supportedWMCodecs(int& preferred)
{
  CodecLists& l = lists();
  std::lock_guard lock(l.mutex);
  buildSupported(l);
  preferred = l.preferred;
  return l.supported;
}

int numSupportedWMCodecs()
{
  int preferred = -1;
  return static_cast<int>(supportedWMCodecs(preferred).size());
}

void reconfigureVideoStream(WMStreamConfig& config, int codecIndex, const ov::vector::iVector2& size,
                            float frameRate, float bitRateFactor, std::int64_t maxBitRate,
                            int quality, int complexity)
{
  const std::vector<WMCodecInfo> codecs = WMCodecInfoList();
  DEBUG_PRECONDITION(codecIndex >= 0 && codecIndex < static_cast<int>(codecs.size()));
  VideoMediaType type = config.mediaType;
  type.setSize(size[0], size[1]);
  type.setFrameRate(frameRate);
  type.setSubtype(codecs[static_cast<std::size_t>(codecIndex)].subtype);

  // With a factor of 0 or less the rate the media type already has is the starting point. An
  // uncompressed rate of 200000000 and a factor of 0.5 give 100000000, which a maxBitRate of
  // 8000000 lowers to 8000000.
  std::uint64_t bitRate = type.bitRate();
  if (bitRateFactor > 0.0f)
    bitRate = static_cast<std::uint64_t>(
        static_cast<double>(uncompressedBitRate(size[0], size[1], 24, frameRate)) *
        std::min(bitRateFactor, 1.0f));
  // A negative limit means none; it must be tested before the cast, which would make it a huge
  // number.
  if (maxBitRate >= 0)
    bitRate = std::min(static_cast<std::uint64_t>(maxBitRate), bitRate);
  // Capped before narrowing, since a plain cast would wrap a large rate to a small one.
  type.setBitRate(static_cast<std::uint32_t>(std::min<std::uint64_t>(bitRate, UINT32_MAX)));

  config.mediaType = type;
  config.bitRate = type.bitRate();
  if (quality >= 0 && config.quality)
    config.quality = std::min(quality, 100);
  if (complexity >= 0 && config.complexity) {
    // Only the low 16 bits survive: 65541 becomes 5.
    config.complexity = static_cast<int>(static_cast<std::uint16_t>(complexity));
    // Read back as the writer will see it; the value is not used further.
    [[maybe_unused]] const int readBack = *config.complexity;
  }
}

QStringList compressorNames() { return {}; }

bool findCompressorName(const QStringList& names, const QString& prefix, QString& name)
{
  // Without a match name keeps the caller's value, so only the return value tells the outcome.
  for (const QString& candidate : names)
    if (candidate.startsWith(prefix, Qt::CaseInsensitive)) {
      name = candidate;
      return true;
    }
  return false;
}

bool findCompressorName(const QString& prefix, QString& name)
{
  return findCompressorName(compressorNames(), prefix, name);
}

QStringList recommendedCompressors()
{
  CodecLists& l = lists();
  std::lock_guard lock(l.mutex);
  // A flag is needed because an empty list is a valid result and would otherwise be searched for
  // again.
  if (!l.compressorsBuilt) {
    QString divx;
    if (findCompressorName(QStringLiteral("DivX"), divx))
      l.compressors.push_back(divx);
    l.compressorsBuilt = true;
  }
  return l.compressors;
}

} // namespace DirectShow::Private
