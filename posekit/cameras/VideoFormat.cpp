/*
 * Describes a video format and chooses the best one from a list. Choosing works by narrowing a
 * normalized copy step by step: first by size, then by rate window, then by the rate nearest the
 * wanted one, and last by image code. The winner is then looked up in the caller's list to report
 * its index. Two rates count as equal when they differ by less than 1 Hz, a rule shared by
 * equality, sorting and selection.
 */
#include "posekit/cameras/VideoFormat.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageCode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace CameraPack {

namespace {

// 29.97 and 30 Hz are close; 30 and 31 Hz are not, since the limit itself is excluded.
bool ratesClose(double a, double b)
{
  return std::fabs(a - b) < 1.0;
}

std::int64_t area(const VideoFormat& f)
{
  // Widened before multiplying, so that large sizes do not overflow an int.
  return std::int64_t(f.width()) * f.height();
}

// Whether a comes before b in the preference order.
bool preferred(const VideoFormat& a, const VideoFormat& b)
{
  // The larger code number comes first; rate and size count only between formats of the same code.
  if (a.imageCode() != b.imageCode())
    return a.imageCode() > b.imageCode();
  // Close rates are decided by size, so 640x480 at 30 Hz precedes 320x240 at 30.5 Hz.
  if (ratesClose(a.frameRate(), b.frameRate()))
    return area(a) > area(b);
  return a.frameRate() > b.frameRate();
}

bool isVga(const VideoFormat& f)
{
  return f.width() == 640 && f.height() == 480;
}

std::int64_t distanceFromVga(const VideoFormat& f)
{
  return std::llabs(640 - std::int64_t(f.width())) * std::llabs(480 - std::int64_t(f.height()));
}

// Keeps only the formats whose rate lies in the window when at least one does.
void preferRateWindow(std::vector<VideoFormat>& list, double minimum, double maximum)
{
  // The window's bounds are compared in single precision.
  const double low = static_cast<float>(minimum);
  const double high = static_cast<float>(maximum);
  const auto inWindow = [&](const VideoFormat& f) {
    return f.frameRate() >= low && f.frameRate() <= high;
  };
  if (std::any_of(list.begin(), list.end(), inWindow))
    std::erase_if(list, [&](const VideoFormat& f) { return !inWindow(f); });
}

} // namespace

VideoFormat::VideoFormat(int imageCode, double frameRate, int width, int height, bool bottomUp)
    : _valid(imageCode >= 0 && frameRate > 0.0 && width > 0 && height > 0), _imageCode(imageCode),
      _frameRate(frameRate), _width(width), _height(height), _bottomUp(bottomUp)
{
  // An invalid format is logged but still constructed, so users of the object have to ask isValid.
  if (!_valid)
    Debug::logMessage("WARNING: Invalid format: " + toString(), DEBUG_CODE_LOCATION);
}

void VideoFormat::setFrameRate(double frame_rate)
{
  DEBUG_PRECONDITION(frame_rate > 0.0);
  _frameRate = frame_rate;
  // The rate is positive by the precondition and needs no test. A format that was invalid only for
  // its rate becomes valid here.
  _valid = _imageCode >= 0 && _width > 0 && _height > 0;
}

double VideoFormat::framePeriod() const noexcept
{
  // The period is in seconds, 0.04 for 25 Hz; the 0 for an invalid format avoids dividing by a
  // zero rate.
  return _valid ? 1.0 / _frameRate : 0.0;
}

bool VideoFormat::sameImage(const VideoFormat& other) const noexcept
{
  return _imageCode == other._imageCode && _width == other._width && _height == other._height;
}

// Orientation takes no part: formats that differ only in bottomUp are equal.
bool VideoFormat::operator==(const VideoFormat& other) const noexcept
{
  return sameImage(other) && ratesClose(_frameRate, other._frameRate);
}

std::string VideoFormat::toString() const
{
  char rate[64];
  // Independent of the locale, so the decimal separator is a point. A rate too long for the buffer
  // is shown as "?".
  const auto written = std::to_chars(rate, rate + sizeof rate, _frameRate, std::chars_format::fixed, 2);
  const std::string rateText = written.ec == std::errc() ? std::string(rate, written.ptr) : "?";
  return ov::image::imageCodeName(static_cast<ov::image::ImageCode>(_imageCode)).toStdString() +
         " (" + std::to_string(_width) + "," + std::to_string(_height) + ") " + rateText + " hz";
}

void VideoFormat::normalizeFormats(std::vector<VideoFormat>& formats)
{
  std::vector<VideoFormat> list;
  std::copy_if(formats.begin(), formats.end(), std::back_inserter(list),
               [](const VideoFormat& f) { return f.isValid(); });
  // Sorting has to come before unique, which removes only neighbouring duplicates. Being stable,
  // it leaves equivalent formats in the caller's order, and unique then keeps the first of them.
  std::stable_sort(list.begin(), list.end(), preferred);
  list.erase(std::unique(list.begin(), list.end()), list.end());
  formats = std::move(list);
}

VideoFormat VideoFormat::findPreferredFormat(const std::vector<VideoFormat>& formats,
                                             unsigned int& index, bool vgaOnly,
                                             double min_vga_frame_rate, double max_vga_frame_rate,
                                             double preferred_frame_rate)
{
  DEBUG_PRECONDITION(min_vga_frame_rate >= 0.0);
  DEBUG_PRECONDITION(min_vga_frame_rate <= max_vga_frame_rate);
  // The wanted rate is pulled into the window: 60 Hz with a window of 20 to 30 becomes 30.
  if (min_vga_frame_rate > preferred_frame_rate)
    preferred_frame_rate = min_vga_frame_rate;
  else if (preferred_frame_rate > max_vga_frame_rate)
    preferred_frame_rate = max_vga_frame_rate;

  // The largest unsigned value stands for "none" and remains in place on each return without a
  // choice.
  index = static_cast<unsigned int>(-1);
  if (formats.empty())
    return VideoFormat();
  // A lone format is returned without looking at its rate; only the size can rule it out.
  if (formats.size() == 1) {
    if (vgaOnly && !isVga(formats.front()))
      return VideoFormat();
    index = 0;
    return formats.front();
  }

  // Works on a copy, because index must refer to the caller's own order.
  std::vector<VideoFormat> list = formats;
  normalizeFormats(list);
  // With no valid format there is nothing to choose from.
  if (list.empty())
    return VideoFormat();

  const bool hasVga = std::any_of(list.begin(), list.end(), isVga);
  if (vgaOnly && !hasVga)
    return VideoFormat();
  // Once 640x480 is on offer, other sizes are dropped even if they have a better rate.
  if (hasVga) {
    std::erase_if(list, [](const VideoFormat& f) { return !isVga(f); });
  } else {
    // Without 640x480 the nearest size wins: 800x600 scores 160 * 120 = 19200 and beats 320x240
    // with 320 * 240 = 76800.
    std::stable_sort(list.begin(), list.end(), [](const VideoFormat& a, const VideoFormat& b) {
      return distanceFromVga(a) < distanceFromVga(b);
    });
    const VideoFormat nearest = list.front();
    std::erase_if(list, [&](const VideoFormat& f) {
      return f.width() != nearest.width() || f.height() != nearest.height();
    });
  }
  // If no rate lies in the window the list stays whole, so it still has an entry for the search
  // below.
  preferRateWindow(list, min_vga_frame_rate, max_vga_frame_rate);

  // The first of the rates nearest the preferred one.
  auto nearestRate = list.begin();
  for (auto f = list.begin(); f != list.end(); ++f)
    if (std::fabs(f->frameRate() - preferred_frame_rate) <
        std::fabs(nearestRate->frameRate() - preferred_frame_rate))
      nearestRate = f;
  const double chosenRate = nearestRate->frameRate();
  // The nearest rate is close to itself, so at least one format survives.
  std::erase_if(list, [&](const VideoFormat& f) { return !ratesClose(f.frameRate(), chosenRate); });

  VideoFormat chosen;
  bool decided = false;
  // The order of this list is the preference among image codes at the chosen size and rate. Other
  // codes get a chance only when none of these five is left.
  for (const ov::image::ImageCode code :
       {ov::image::GRAY_8U, ov::image::I420, ov::image::YUY2, ov::image::BGR_24U,
        ov::image::BGRA_32U}) {
    const auto f = std::find_if(list.begin(), list.end(),
                                [&](const VideoFormat& g) { return g.imageCode() == code; });
    if (f != list.end()) {
      chosen = *f;
      decided = true;
      break;
    }
  }
  if (!decided) {
    // Top-down images go first; the stable sort otherwise keeps the normalized order.
    std::stable_sort(list.begin(), list.end(), [](const VideoFormat& a, const VideoFormat& b) {
      return !a.bottomUp() && b.bottomUp();
    });
    chosen = list.front();
  }

  bool found = false;
  for (std::size_t i = 0; i < formats.size() && !found; ++i) {
    // The chosen format is a copy of one of the caller's entries and its rate passed the test
    // against chosenRate, so a match exists. The first match is reported.
    if (formats[i].sameImage(chosen) && ratesClose(formats[i].frameRate(), chosenRate)) {
      index = static_cast<unsigned int>(i);
      found = true;
    }
  }
  DEBUG_POSTCONDITION(found);
  return chosen;
}

VideoFormat VideoFormat::findPreferredFormat(const std::vector<VideoFormat>& formats)
{
  unsigned int index = 0;
  // Accepts any size and aims for 60 Hz within 20 to 60: of 640x480 at 30 and at 120 Hz, the
  // window leaves the one at 30.
  return findPreferredFormat(formats, index, false, 20.0, 60.0, 60.0);
}

} // namespace CameraPack
