/*
 * Answers questions about a movie file (validity, channels, frame counts, formats, times) whatever
 * its container. setFile picks an adapter by the file's suffix, and the public methods forward to
 * it, those for a single channel after checking the channel number. The adapters for ".mov" and
 * raw sequences gather their answers once, in the constructor, while the one for the other
 * containers asks its probe on each call. A null adapter stands in when there is no usable file,
 * so the forwarding methods need no null test.
 */
#include "posekit/videopipe/MovieFileInfo.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageCode.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/movie/MovieInfo.h"
#include "posekit/imagetransform/MovieReader.h"
#include "posekit/videopipe/HD3Stream.h"
#include "posekit/videopipe/media/AviFileInfo.h"

#include <QStringList>

#include <vector>

namespace CameraPack {

namespace {

using InfoInterface = MovieFileInfo::InfoInterface;

// Stands for no file or an unknown suffix. With 0 channels no channel number passes checkChannel,
// so its per-channel values are not reached through MovieFileInfo.
class NullInfoAdapter : public InfoInterface
{
public:
  bool isValid() const override { return false; }
  QString errorString() const override { return QString(); }
  bool isUncompressed() const override { return false; }
  int numVideoChannels() const override { return 0; }
  bool hasTransformChain(int) const override { return false; }
  int numFrames(int) const override { return 0; }
  VideoFormat videoFormat(int) const override { return VideoFormat(); }
  double duration(int) const override { return 0.0; }
  double frameRate(int) const override { return 0.0; }
};

// A raw sequence: one gray channel at the stream's fixed 50 Hz, which the format repeats.
class HD3InfoAdapter : public InfoInterface
{
public:
  explicit HD3InfoAdapter(const QString& path)
  {
    try {
      // Opening already reads frame 0 as a trial, so a stream that opens has at least one frame
      // and a count of 0 can stand for failure. The stream is closed again at the end of this
      // block; only the count and the size are kept.
      VideoSourcePack::HD3Stream stream;
      stream.open(path);
      _numFrames = stream.numFrames();
      _size = stream.size();
    } catch (...) {
      // An unreadable sequence is reported as invalid, not raised.
      _numFrames = 0;
      _size = ov::vector::iVector2(0, 0);
    }
  }

  bool isValid() const override { return _numFrames != 0; }
  QString errorString() const override { return QString(); }
  bool isUncompressed() const override { return false; }
  // One channel even when the sequence could not be read: channel 0 can still be asked and then
  // reports 0 frames.
  int numVideoChannels() const override { return 1; }
  bool hasTransformChain(int) const override { return false; }
  int numFrames(int) const override { return _numFrames; }
  VideoFormat videoFormat(int) const override
  {
    return VideoFormat(ov::image::GRAY_8U, 50.0, _size[0], _size[1]);
  }
  // 125 frames last 125 / 50 = 2.5 s.
  double duration(int) const override { return _numFrames / 50.0; }
  double frameRate(int) const override { return 50.0; }

private:
  int _numFrames = 0;
  ov::vector::iVector2 _size{0, 0};
};

// A ".mov" file through the movie layer, with each track's first frame looked at for a
// chain of its own.
class QuickTimeInfoAdapter : public InfoInterface
{
public:
  explicit QuickTimeInfoAdapter(const QString& path)
  {
    // The movie layer must be initialized before Info and Reader use it; the test keeps a second
    // adapter from doing it again.
    if (!ov::image::io::movie::isInitialized())
      ov::image::io::movie::initialize();
    const ov::string::String name(path);
    const ov::image::io::movie::Info info(name);
    // No codec on the file means its frames are stored uncompressed.
    _uncompressed = !info.codec();
    // The values stand in the order of Track's fields, as the braces fill them by position. chain
    // starts as false and is settled by the loop below.
    for (unsigned int t = 0; t < info.numTracks(); ++t)
      _tracks.push_back({static_cast<int>(info.frameCount(t)), info.duration(t), info.frameRate(t),
                         info.imageSize(t), info.bestImageCode(t), false});
    ov::image::io::movie::Reader reader(name);
    // Bounded by both counts, since the reader and the info object each report their own number of
    // tracks. A track beyond the reader's count, or one without a first frame, keeps or gets
    // false.
    for (int t = 0; t < reader.numTracks() && t < static_cast<int>(_tracks.size()); ++t) {
      reader.rewind(t);
      const std::shared_ptr<ov::image::ImageBase> first = reader.nextFrame(t);
      _tracks[static_cast<std::size_t>(t)].chain = first && !first->transformChain().isEmpty();
    }
  }

  // Only the first track decides; later ones may be empty.
  bool isValid() const override { return !_tracks.empty() && _tracks[0].frames > 0; }
  QString errorString() const override { return QString(); }
  bool isUncompressed() const override { return _uncompressed; }
  int numVideoChannels() const override { return static_cast<int>(_tracks.size()); }
  bool hasTransformChain(int channel) const override { return track(channel).chain; }
  int numFrames(int channel) const override { return track(channel).frames; }
  VideoFormat videoFormat(int channel) const override
  {
    const Track& t = track(channel);
    return VideoFormat(t.code, t.rate, t.size[0], t.size[1]);
  }
  // 25,000,000 units of 100 ns are 2.5 s.
  double duration(int channel) const override { return static_cast<double>(track(channel).duration) / 10'000'000.0; }
  double frameRate(int channel) const override { return track(channel).rate; }

private:
  struct Track
  {
    int frames;
    // 100 ns units.
    std::int64_t duration;
    double rate;
    ov::vector::iVector2 size;
    ov::image::ImageCode code;
    bool chain;
  };

  // at() throws std::out_of_range for a bad number, a negative one included, since the cast makes
  // it huge.
  const Track& track(int channel) const { return _tracks.at(static_cast<std::size_t>(channel)); }

  bool _uncompressed = false;
  std::vector<Track> _tracks;
};

// The other movie containers through the movie probe.
class AviInfoAdapter : public InfoInterface
{
public:
  explicit AviInfoAdapter(const QString& path) : _info(path) {}

  bool isValid() const override { return _info.isValid(); }
  QString errorString() const override { return _info.errorText(); }
  // One RGB stream is enough to call the whole file uncompressed.
  bool isUncompressed() const override
  {
    for (int i = 0; i < _info.numVideoStreams(); ++i)
      if (_info.isRgb(i))
        return true;
    return false;
  }
  int numVideoChannels() const override { return _info.numVideoStreams(); }
  bool hasTransformChain(int) const override { return false; }
  int numFrames(int channel) const override { return static_cast<int>(_info.numFrames(channel)); }
  VideoFormat videoFormat(int channel) const override
  {
    const DirectShow::Private::VideoMediaType& stream = _info.videoStream(channel);
    return VideoFormat(ov::image::RGB_24U, stream.frameRate(), stream.width(), stream.height());
  }
  // The probe has one duration for the file, so every channel gets the same.
  double duration(int) const override { return _info.duration(); }
  // An average over the file, 250 frames in 10 s giving 25. It can differ from the rate in
  // videoFormat, which comes from the stream's own description. Without a known duration it is 0,
  // not a division by zero.
  double frameRate(int channel) const override
  {
    const double seconds = duration(channel);
    return seconds > 0.0 ? numFrames(channel) / seconds : 0.0;
  }

private:
  DirectShow::Private::AviFileInfo _info;
};

// The suffix lists, each built once, on its first use.

const QStringList& aviSuffixes()
{
  static const QStringList suffixes{QStringLiteral("avi"), QStringLiteral("asf"), QStringLiteral("wmv"),
                                    QStringLiteral("mpg"), QStringLiteral("mp4"), QStringLiteral("flv")};
  return suffixes;
}

// Empty for the rest of the process when the movie framework was not available the
// first time; a failed first attempt (off the main thread) leaves it to the next one.
const QStringList& quickTimeSuffixes()
{
  static const QStringList suffixes = ov::image::io::movie::isMovieFrameworkAvailable()
                                          ? QStringList{QStringLiteral("mov")}
                                          : QStringList{};
  return suffixes;
}

const QStringList& hd3Suffixes()
{
  static const QStringList suffixes{QStringLiteral("hd3")};
  return suffixes;
}

} // namespace

// The null adapter goes in first because setFile may return at once: an empty name equals the path
// of the still empty _fileInfo.
MovieFileInfo::MovieFileInfo(const QString& file_name) : _info(std::make_shared<NullInfoAdapter>())
{
  setFile(file_name);
}

MovieFileInfo::~MovieFileInfo() = default;

void MovieFileInfo::setFile(const QString& file_name)
{
  // The same path again keeps the present adapter and its answers; the file is not opened anew.
  if (file_name == _fileInfo.filePath())
    return;
  _fileInfo = QFileInfo(file_name);
  // Replaced before the choice, so that an unknown suffix, a missing file or an adapter whose
  // constructor throws does not leave the previous file's answers in place.
  _info = std::make_shared<NullInfoAdapter>();
  if (_fileInfo.exists() && _fileInfo.isFile()) {
    // Lower case lets "CLIP.AVI" match. Only the part after the last dot counts, so "take.1.mov"
    // gives "mov".
    const QString suffix = _fileInfo.suffix().toLower();
    const QString path = _fileInfo.filePath();
    if (aviSuffixes().contains(suffix))
      _info = std::make_shared<AviInfoAdapter>(path);
    else if (quickTimeSuffixes().contains(suffix))
      _info = std::make_shared<QuickTimeInfoAdapter>(path);
    else if (hd3Suffixes().contains(suffix))
      _info = std::make_shared<HD3InfoAdapter>(path);
  }
  DEBUG_POSTCONDITION(_info);
}

bool MovieFileInfo::isValid() const
{
  // The path must name a file, not a directory, and the adapter must have found something to play
  // in it.
  return _fileInfo.exists() && _fileInfo.isFile() && _info->isValid();
}

QString MovieFileInfo::errorString() const
{
  return _info->errorString();
}

bool MovieFileInfo::isUncompressed() const
{
  return _info->isUncompressed();
}

int MovieFileInfo::numVideoChannels() const
{
  return _info->numVideoChannels();
}

// The per-channel methods call this before they forward, since several adapters ignore the number
// and would answer for a channel that does not exist. A file with 2 channels accepts 0 and 1.
void MovieFileInfo::checkChannel(int channel_num) const
{
  DEBUG_PRECONDITION(channel_num >= 0 && channel_num < numVideoChannels());
}

bool MovieFileInfo::hasTransformChain(int channel_num) const
{
  checkChannel(channel_num);
  return _info->hasTransformChain(channel_num);
}

int MovieFileInfo::numFrames(int channel_num) const
{
  checkChannel(channel_num);
  return _info->numFrames(channel_num);
}

VideoFormat MovieFileInfo::videoFormat(int channel_num) const
{
  checkChannel(channel_num);
  return _info->videoFormat(channel_num);
}

double MovieFileInfo::duration(int channel_num) const
{
  checkChannel(channel_num);
  return _info->duration(channel_num);
}

double MovieFileInfo::frameRate(int channel_num) const
{
  checkChannel(channel_num);
  return _info->frameRate(channel_num);
}

} // namespace CameraPack
