/*
 * Turns a movie into one picture of evenly spread, time-labelled frames. movieTiles picks frame
 * numbers with sheetFrames, reads the movie forward once and shrinks each picked frame with
 * makeTile; saveSheet then lays the tiles out through composeSheet and writes a PNG. Failures to
 * read or write leave as ContactSheetError, with the reader's own messages flattened by oneLine.
 */
#include "ContactSheet.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videopipe/DirectShowReader.h"

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace posekit::contactsheet {

namespace {

using ov::image::Image;
using ov::image::RGB_24U;

/// The strip under a tile that holds its time, in pixels.
constexpr int kLabelHeight = 20;
/// Frames the movie reader decodes ahead.
constexpr int kReaderBuffers = 3;

/// The tile's pixels as a Qt image (a copy).
QImage qtImage(const Image<RGB_24U>& image)
{
  // QImage pads each line of this format to a multiple of four bytes, so the pixels have to be
  // copied row by row and not as one block.
  QImage copy(image.cols(), image.rows(), QImage::Format_RGB888);
  for (int y = 0; y < image.rows(); ++y)
    std::copy_n(image.rowPointer(y), static_cast<std::size_t>(image.cols()) * 3, copy.scanLine(y));
  return copy;
}

/// Each pixel the mean of a 2 x 2 block (rounded); an odd last row or column is left out.
std::unique_ptr<Image<RGB_24U>> halved(const Image<RGB_24U>& image)
{
  const int width = image.cols() / 2;
  const int height = image.rows() / 2;
  auto half = std::make_unique<Image<RGB_24U>>(ov::vector::iVector2(width, height));
  for (int y = 0; y < height; ++y) {
    const unsigned char* top = image.rowPointer(2 * y);
    const unsigned char* bottom = image.rowPointer(2 * y + 1);
    unsigned char* row = half->rowPointer(y);
    for (int x = 0; x < 3 * width; ++x) {
      // x counts bytes, not pixels: x = 4 is the green of target pixel 1 and gives left = 7, the
      // green of source pixel 2, with left + 3 the same channel of pixel 3.
      const int left = x / 3 * 6 + x % 3;
      // Adding 2 before the division rounds to nearest: 10, 10, 11 and 11 sum to 42 and give 11,
      // not 10.
      row[x] = static_cast<unsigned char>((top[left] + top[left + 3] + bottom[left] + bottom[left + 3] + 2) / 4);
    }
  }
  return half;
}

} // namespace

// Half the frame's size, rounded up, then reduced by one common factor if it exceeds either limit.
// The 1.0 in the minimum prevents enlarging, and no side falls below one pixel.
std::pair<int, int> tileSize(int frame_width, int frame_height)
{
  const int half_width = std::max(1, (frame_width + 1) / 2);
  const int half_height = std::max(1, (frame_height + 1) / 2);
  const double scale = std::min({1.0, double(kLargestTileWidth) / half_width, double(kLargestTileHeight) / half_height});
  return {std::max(1, static_cast<int>(std::lround(half_width * scale))),
          std::max(1, static_cast<int>(std::lround(half_height * scale)))};
}

// The mark callback draws on the full-size converted copy, so its coordinates are the frame's own,
// the caller's frame stays untouched and the marks shrink along with the picture.
Tile makeTile(const ov::image::ImageBase& frame, double seconds, const std::function<void(Image<RGB_24U>&)>& mark)
{
  auto image = std::make_unique<Image<RGB_24U>>();
  ov::image::ops::convert::convertImageBase(frame, *image, ov::image::ops::convert::SATURATE_CAST);
  if (mark)
    mark(*image);
  const auto [width, height] = tileSize(image->cols(), image->rows());
  // Halved by 2 x 2 means while that stays at least the tile's size: a large frame is not
  // copied again whole, and only the last, small step is Qt's.
  while (image->cols() / 2 >= width && image->rows() / 2 >= height)
    image = halved(*image);
  // Even-sized frames within the limits arrive here at the exact size. A frame 641 wide aims at
  // 321 but would halve to 320, so it skips the loop and is scaled by Qt.
  if (image->cols() == width && image->rows() == height)
    return Tile{*image, seconds};
  const QImage scaled = qtImage(*image).scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  Tile tile{Image<RGB_24U>(ov::vector::iVector2(width, height)), seconds};
  for (int y = 0; y < height; ++y)
    std::copy_n(scaled.constScanLine(y), static_cast<std::size_t>(width) * 3, tile.image.rowPointer(y));
  return tile;
}

// Spreads the picks from the first frame to the last: 4 of 100 gives 0, 33, 66 and 99. Capping the
// count at the total keeps the numbers strictly rising, and negative input yields an empty list. A
// single pick is handled apart because n - 1 would divide by zero.
std::vector<long> sheetFrames(long total, int count)
{
  std::vector<long> frames;
  const long n = std::min<long>(std::max(count, 0), std::max<long>(total, 0));
  for (long i = 0; i < n; ++i)
    frames.push_back(n == 1 ? 0 : i * (total - 1) / (n - 1));
  return frames;
}

std::string timeLabel(double seconds)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// The first tile sets the cell size for the whole sheet; a tile of another size is stretched to
// fit it. An empty list gives a null image.
QImage composeSheet(const std::vector<Tile>& tiles)
{
  if (tiles.empty())
    return QImage();
  const int tile_width = tiles.front().image.cols();
  const int tile_height = tiles.front().image.rows();
  const int columns = std::min<int>(kColumns, static_cast<int>(tiles.size()));
  // Rounds up so that a partly filled last row still gets its space: 10 tiles in 4 columns take 3
  // rows.
  const int rows = (static_cast<int>(tiles.size()) + columns - 1) / columns;
  QImage sheet(columns * tile_width, rows * (tile_height + kLabelHeight), QImage::Format_RGB888);
  sheet.fill(Qt::black);
  QPainter painter(&sheet);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QFont font = painter.font();
  font.setPixelSize(kLabelHeight - 6);
  painter.setFont(font);
  painter.setPen(Qt::white);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const int x = static_cast<int>(i) % columns * tile_width;
    const int y = static_cast<int>(i) / columns * (tile_height + kLabelHeight);
    painter.drawImage(QRect(x, y, tile_width, tile_height), qtImage(tiles[i].image));
    painter.drawText(QRect(x, y + tile_height, tile_width, kLabelHeight), Qt::AlignCenter,
                     QString::fromStdString(timeLabel(tiles[i].seconds)));
  }
  // The painter has to let go of the image before it is handed back, since its destructor would
  // run only after the return value is made.
  painter.end();
  return sheet;
}

void saveSheet(const std::vector<Tile>& tiles, const std::string& path)
{
  if (tiles.empty())
    throw ContactSheetError("no frames to put on the sheet");
  if (!composeSheet(tiles).save(QString::fromStdString(path), "PNG"))
    throw ContactSheetError("cannot write " + path);
}

std::vector<Tile> movieTiles(const std::string& movie, int count)
{
  const auto failed = [&](const std::string& reason) {
    return ContactSheetError("cannot read movie " + movie + ": " + reason);
  };
  std::vector<Tile> tiles;
  try {
    VideoSourcePack::DirectShowReader reader(QString::fromStdString(movie), kReaderBuffers);
    const double rate = reader.videoFormat().frameRate();
    const std::vector<long> chosen = sheetFrames(reader.numFrames(), count);
    reader.start();
    const VideoSourcePack::ImageConversion as_read;
    while (tiles.size() < chosen.size()) {
      const std::shared_ptr<CameraPack::VideoFrame> frame = reader.readNextImage(as_read);
      // A movie that ends before its announced frame count leaves fewer tiles than asked for,
      // which is accepted as long as there is at least one.
      if (!frame)
        break;
      const long number = static_cast<long>(frame->frameNumber());
      // Takes the first frame at or past the wanted number. If 33 and 66 are due and the reader
      // jumps from 32 to 70, frame 70 serves both, labelled with its own time.
      if (number < chosen[tiles.size()])
        continue;
      // Without a usable frame rate each label reads 0.00 s.
      tiles.push_back(makeTile(*frame->sourceImage().sourceImage(),
                               rate > 0 ? static_cast<double>(number) / rate : 0.0));
      // A frame that was skipped in the file stands for every chosen frame it passed.
      while (tiles.size() < chosen.size() && chosen[tiles.size()] <= number)
        tiles.push_back(tiles.back());
    }
    reader.stop();
  } catch (const std::exception& e) {
    throw failed(oneLine(e));
  }
  // Stands outside the try block so that this error is not caught and wrapped a second time. A
  // count of zero or less also ends here.
  if (tiles.empty())
    throw failed("it holds no frame");
  return tiles;
}

std::string oneLine(const std::exception& e)
{
  // Without the raise sites that what() of the library's errors lists first.
  std::string text;
  if (const auto* internal = dynamic_cast<const ov::exception::InternalException*>(&e))
    text = internal->message().toStdString();
  else if (const auto* program = dynamic_cast<const Debug::FatalProgramError*>(&e))
    text = program->messageText();
  else
    text = e.what();
  // Line breaks become spaces so that words on neighbouring lines stay apart; those at the end are
  // then trimmed.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

} // namespace posekit::contactsheet
