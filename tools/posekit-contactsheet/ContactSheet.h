#pragma once
// Contact sheets: a few frames spread evenly over a movie, each at half size (at most
// 640 x 480) with its time written under it, six to a row, saved as one PNG. posekit-contactsheet makes one of any
// movie FFmpeg decodes, read with the library's general movie reader; posekit-findfaces makes one of
// the frames it searched, their faces boxed.
//
//   const std::vector<long> chosen = sheetFrames(movie_frames, 24);
//   ... collect makeTile(frame, seconds) of each chosen frame ...
//   saveSheet(tiles, "sheet.png");
//
// Drawing the times needs a QGuiApplication.

#include "posekit/image/Image.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class QImage;

namespace posekit::contactsheet {

/// A failure the programs report in one line and end with exit code 1.
class ContactSheetError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// Tiles of a sheet unless asked otherwise.
constexpr int kDefaultCount = 24;
/// Tiles to a row.
constexpr int kColumns = 6;

/// The largest tile: a frame larger than twice this is scaled to fit it.
constexpr int kLargestTileWidth = 640;
constexpr int kLargestTileHeight = 480;

/// One frame of the sheet, at the size it is drawn, and its time from the movie's start.
/// A sheet keeps only its tiles, not the frames: a movie of large frames costs the sheet
/// what small ones do.
struct Tile
{
  ov::image::Image<ov::image::RGB_24U> image;
  double seconds = 0.0;
};

/// The tile size of a frame: half of it (rounded up), within the largest tile, the frame's
/// shape kept (each side at least 1).
std::pair<int, int> tileSize(int frame_width, int frame_height);

/// The tile of a frame of any image code the converter takes: its colour copy, on which
/// `mark` draws first (at the frame's size), smoothly scaled to tileSize.
Tile makeTile(const ov::image::ImageBase& frame, double seconds,
              const std::function<void(ov::image::Image<ov::image::RGB_24U>&)>& mark = {});

/// The frame numbers of a sheet of at most `count` tiles among `total` frames, spread evenly
/// from the first to the last, in increasing order.
std::vector<long> sheetFrames(long total, int count = kDefaultCount);

/// The time under a tile: "12.34 s".
std::string timeLabel(double seconds);

/// The sheet of the tiles (all of the first one's size), six to a row, each with its time in
/// a strip below it; black between. Empty without tiles.
QImage composeSheet(const std::vector<Tile>& tiles);

/// composeSheet saved as PNG.
/// - throws ContactSheetError "cannot write <path>" when it cannot be written, "no frames to
///   put on the sheet" without tiles.
void saveSheet(const std::vector<Tile>& tiles, const std::string& path);

/// `count` frames spread over the movie, read with the library's general movie reader (any
/// container and codec FFmpeg decodes), in colour; their times are their frame numbers over
/// the movie's frame rate.
/// - throws ContactSheetError "cannot read movie <path>: <reason>".
std::vector<Tile> movieTiles(const std::string& movie, int count = kDefaultCount);

/// The one-line text of an exception: its message (without the raise sites the library's
/// errors list) with line breaks turned into spaces.
std::string oneLine(const std::exception& e);

} // namespace posekit::contactsheet
