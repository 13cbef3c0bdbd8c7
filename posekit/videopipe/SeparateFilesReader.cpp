/*
 * Plays a sequence of single-image files as video frames. Making or opening a reader gathers the
 * file names, from a list file or by counting up numbered names, loads the first image to learn
 * code and size, and opens the pools to match. Each read then borrows an image and a frame, loads
 * the file at the current position, converts it into the borrowed image and steps on. Position,
 * loop flag and name list are plain members without a lock here.
 */
#include "posekit/videopipe/SeparateFilesReader.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/png/PngLoad.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <climits>

namespace VideoSourcePack {

namespace {

using ReaderError = Debug::Error<FileReaderInterface>;
constexpr const char* kSeparateFilesReaderTitle = "FileReaderInterface";

// After the last dot, as it is; empty without a dot.
QString extensionOf(const QString& name)
{
  // The search covers the whole path, so "/rec/a.b.png" gives "png", and a name that ends in a dot
  // gives an empty extension.
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot + 1);
}

bool isReadableFile(const QString& name)
{
  const QFileInfo info(name);
  return info.isFile() && info.isReadable();
}

void warn(const QString& message, const Debug::CodeLocation& location)
{
  Debug::logMessage(QStringLiteral("WARNING: ") + message, location);
}

} // namespace

SeparateFilesReader::SeparateFilesReader(int channel, const QString& path, int capacity)
    : _channel(channel), _capacity(capacity)
{
  init(path);
}

SeparateFilesReader::SeparateFilesReader(int channel, int capacity, const QString& path,
                                         const QString& prefix, int first_number)
    : _channel(channel), _firstNumber(first_number), _capacity(capacity)
{
  // An empty prefix leaves "folder/", which namesFromPattern still sees as a folder and so gives
  // the prefix "img". When path is not a folder, the prefix argument is not used.
  if (QFileInfo(path).isDir())
    init(path + QLatin1Char('/') + prefix);
  else
    init(path);
}

SeparateFilesReader::~SeparateFilesReader() = default;

void SeparateFilesReader::init(const QString& path)
{
  QString name;
  std::vector<QString> names = extensionOf(path) == QLatin1String("lst") ? namesFromListFile(path, name)
                                                                         : namesFromPattern(path, name);
  // From here on the list holds at least one name, which readNextImage relies on when it goes back
  // to position 0.
  if (names.empty())
    throw ReaderError(kSeparateFilesReaderTitle, "Could not find any image at path: ", path,
                      DEBUG_CODE_LOCATION);
  const QString& first = names.front();
  if (extensionOf(first).toLower() != QLatin1String("png"))
    throw ReaderError(kSeparateFilesReaderTitle, "Could not load image at: ", first,
                      DEBUG_CODE_LOCATION);
  const std::shared_ptr<ov::image::ImageBase> image = ov::image::io::png::load(ov::string::String(first));
  // Members change only after the names were found and the first image was loaded, so that a throw
  // above leaves the reader with its old sequence.
  _fileNames = std::move(names);
  _name = name;
  _frameSize = image->size();
  _code = image->imageCode();
  // Must come last: start opens the pools with the code and size just stored.
  start();
}

std::vector<QString> SeparateFilesReader::namesFromListFile(const QString& path, QString& name) const
{
  const QFileInfo info(path);
  if (!info.exists())
    throw ReaderError(kSeparateFilesReaderTitle, "File does not exist: ", path,
                      DEBUG_CODE_LOCATION);
  QFile file(path);
  if (!info.isReadable() || !file.open(QIODevice::ReadOnly))
    throw ReaderError(kSeparateFilesReaderTitle, "File is not readable: ", path,
                      DEBUG_CODE_LOCATION);
  name = path;
  const QByteArray text = file.readAll();
  const QString folder = info.path();
  std::vector<QString> names;
  int at = 0;
  const int size = text.size();
  while (at < size) {
    // The cast matters for bytes above 127, as in UTF-8 names: as a negative char they would be
    // outside the range std::isspace accepts.
    while (at < size && std::isspace(static_cast<unsigned char>(text[at])))
      ++at;
    const int begin = at;
    while (at < size && !std::isspace(static_cast<unsigned char>(text[at])))
      ++at;
    // Only white space at the end of the text leaves an empty token; at then equals size and the
    // loop ends.
    if (at == begin)
      continue;
    QString token = QFile::decodeName(text.mid(begin, at - begin));
    if (QFileInfo(token).isRelative())
      token = folder + QLatin1Char('/') + token;
    // A name that is left out takes no position: if the second of three files is missing, the
    // third is played as number 1.
    if (isReadableFile(token))
      names.push_back(token);
    else
      Debug::logMessage(token + QStringLiteral(" does not exists."), DEBUG_CODE_LOCATION);
  }
  return names;
}

std::vector<QString> SeparateFilesReader::namesFromPattern(const QString& path, QString& name) const
{
  const QFileInfo info(path);
  QString folder;
  QString prefix;
  if (info.isDir()) {
    folder = QDir::cleanPath(info.absoluteFilePath());
    prefix = QStringLiteral("img");
  } else {
    // The path need not exist: "/rec/take" and "/rec/take.x" both give the folder "/rec" and the
    // prefix "take".
    folder = info.absolutePath();
    prefix = info.fileName().section(QLatin1Char('.'), 0, 0);
  }
  name = folder + QLatin1Char('/') + prefix;
  std::vector<QString> names;
  for (int n = _firstNumber;; ++n) {
    // The numbers are put into the literal before it is joined to name, so a "%1" in a folder name
    // stays as it is. Channel 1 and number 42 give "_1_000042"; a number above 999999 takes more
    // digits.
    const QString base = name + QStringLiteral("_%1_%2").arg(_channel).arg(n, 6, 10, QLatin1Char('0'));
    QString candidate = base + QStringLiteral(".png");
    if (!QFileInfo::exists(candidate)) {
      candidate = base + QStringLiteral(".ovs");
      if (!QFileInfo::exists(candidate))
        candidate = base;
    }
    // The first number without a readable file ends the sequence: with 0, 1 and 3 on disk, two
    // names are found.
    if (!isReadableFile(candidate))
      break;
    names.push_back(candidate);
    // Stops before ++n would overflow the int.
    if (n == INT_MAX)
      break;
  }
  return names;
}

void SeparateFilesReader::start()
{
  _pools.open(_code, _frameSize, _capacity);
  rewind();
}

void SeparateFilesReader::stop()
{
  _pools.close();
}

bool SeparateFilesReader::atEnd() const
{
  // A position beyond the end counts as the end too. setNextFrameNumber(-1) is stored as
  // 4294967295 and so lands here as well.
  return _position >= _fileNames.size();
}

std::shared_ptr<CameraPack::VideoFrame> SeparateFilesReader::readNextImage(const ImageConversion&)
{
  // Reached with loop on when looping was switched on, or the position set, after the last image;
  // a looping read otherwise rewinds as it takes the last one.
  if (atEnd()) {
    if (!_loop) {
      warn(QStringLiteral("End of sequence reached."), DEBUG_CODE_LOCATION);
      return nullptr;
    }
    rewind();
  }
  // Taken before the position moves, so that a timeout or a closed pool skips no file: the next
  // read tries the same one.
  ReaderPools::Lent lent = _pools.take();
  if (!lent)
    return nullptr;
  std::shared_ptr<ov::image::ImageBase>& image = lent.image;
  std::shared_ptr<CameraPack::VideoFrame>& frame = lent.frame;
  const QString& name = _fileNames.at(_position);
  // Kept now because the position is stepped, and perhaps rewound, before the frame gets its
  // number.
  const unsigned int number = _position;
  const QString extension = extensionOf(name);
  if (extension == QLatin1String("ovs"))
    throw ReaderError(kSeparateFilesReaderTitle, "Could not load image at: ", name,
                      DEBUG_CODE_LOCATION);
  if (extension != QLatin1String("png"))
    throw Debug::FatalProgramError("Fatal Error", "Unrecognized file format", DEBUG_CODE_LOCATION);
  // A file that cannot be used is passed over, so that playback goes on after it.
  ++_position;
  // Rewinding at once keeps atEnd false while looping. With three files, the read of position 2
  // leaves position 0.
  if (_position >= _fileNames.size() && _loop)
    rewind();
  try {
    const std::shared_ptr<ov::image::ImageBase> loaded = ov::image::io::png::load(ov::string::String(name));
    ov::image::ops::convert::convertImageBase(*loaded, *image, ov::image::ops::convert::SCALE);
  } catch (const ov::exception::LoadException&) {
    warn(QStringLiteral("Could not load image: ") + name, DEBUG_CODE_LOCATION);
    return nullptr;
  }
  if (image->size() != _frameSize) {
    warn(QStringLiteral("Unexpected image dimensions detected in image sequence: ") + name,
         DEBUG_CODE_LOCATION);
    return nullptr;
  }
  frame->setFrameNumber(number);
  frame->setSourceImage(image);
  return frame;
}

CameraPack::VideoFormat SeparateFilesReader::videoFormat() const
{
  return CameraPack::VideoFormat(_code, 60.0, _frameSize[0], _frameSize[1]);
}

} // namespace VideoSourcePack
