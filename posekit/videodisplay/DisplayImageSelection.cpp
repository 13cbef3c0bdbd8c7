/*
 * Chooses the code, level and method of the pyramid image to display. The caller's code lists are
 * first narrowed to candidates that suit the source, then intersected with the codes held at level
 * 0. If they share a code, one of the shared codes is taken; if not, the cost table picks the
 * candidate that is cheapest to convert to; if that is impossible too, a held code or the source
 * code is returned. Ties are settled by sorting, so the order of the sorts decides the result.
 */
#include "posekit/videodisplay/DisplayImageSelection.h"

#include "posekit/imagetransform/ImagePyramid.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace videoLib {

using ov::image::ImageCode;
using ov::vector::iVector2;

namespace {

using CodeList = std::vector<ImageCode>;

// Every code a pyramid may hold, in the order in which their presence is asked.
constexpr std::array<ImageCode, 16> kAllCodes{
    ov::image::BIT,      ov::image::GRAY_8U,  ov::image::GRAY_8S,  ov::image::GRAY_16U,
    ov::image::GRAY_32U, ov::image::GRAY_64U, ov::image::GRAY_32F, ov::image::GRAY_64F,
    ov::image::GRAY_16S, ov::image::GRAY_32S, ov::image::BGRA_32U, ov::image::I420,
    ov::image::YUY2,     ov::image::BGR_24U,  ov::image::RGB_24U,  ov::image::ARGB_32U};

// The conversion costs: row the index of the held code, column that of the wanted one.
constexpr std::int32_t kCost[16][16] = {
    {0, 24, 3, 3, 117, 114, 23, 120, 121, 153, 148, 135, 154, 126, 12, 4},
    {2, 0, 3, 2, 117, 114, 0, 120, 120, 152, 140, 132, 147, 126, 2, 2},
    {1, 2, 0, 5, 119, 114, 4, 123, 122, 154, 125, 122, 145, 127, 192, 106},
    {2, 2, 4, 0, 117, 113, 1, 123, 121, 153, 125, 123, 146, 126, 191, 108},
    {95, 95, 95, 100, 0, 91, 0, 92, 92, 123, 95, 94, 100, 99, 182, 95},
    {103, 103, 101, 103, 95, 0, 1, 96, 118, 122, 95, 95, 131, 102, 189, 103},
    {1, 1, 4, 3, 24, 1, 0, 1, 1, 123, 2, 96, 122, 100, 1, 18},
    {101, 117, 103, 104, 96, 104, 0, 0, 0, 119, 95, 95, 118, 100, 186, 103},
    {102, 102, 102, 116, 95, 94, 0, 0, 0, 119, 96, 93, 118, 101, 186, 103},
    {125, 124, 124, 123, 96, 123, 115, 115, 114, 0, 116, 119, 120, 148, 211, 128},
    {101, 102, 102, 103, 93, 95, 1, 96, 95, 119, 0, 1, 120, 100, 196, 103},
    {101, 101, 103, 102, 96, 93, 93, 95, 94, 123, 2, 0, 118, 111, 188, 102},
    {124, 124, 128, 127, 97, 132, 117, 130, 131, 144, 133, 133, 0, 153, 211, 125},
    {122, 120, 125, 123, 96, 117, 117, 110, 111, 161, 120, 118, 152, 0, 207, 122},
    {2, 1, 4, 4, 210, 210, 1, 215, 216, 254, 218, 218, 242, 220, 0, 1},
    {3, 2, 114, 2, 95, 96, 1, 100, 101, 133, 102, 103, 126, 105, 0, 0},
};

// Gives the row and column of a code in kCost. The numbering is the table's own and differs from
// the order of kAllCodes, so a change here needs the same change in the table's rows and columns.
int costIndex(ImageCode code) noexcept
{
  switch (code) {
  case ov::image::RGB_24U: return 1;
  case ov::image::ARGB_32U: return 2;
  case ov::image::BGRA_32U: return 3;
  case ov::image::BIT: return 4;
  case ov::image::GRAY_8S: return 5;
  case ov::image::GRAY_8U: return 6;
  case ov::image::GRAY_16S: return 7;
  case ov::image::GRAY_16U: return 8;
  case ov::image::GRAY_32F: return 9;
  case ov::image::GRAY_32S: return 10;
  case ov::image::GRAY_32U: return 11;
  case ov::image::GRAY_64F: return 12;
  case ov::image::GRAY_64U: return 13;
  case ov::image::I420: return 14;
  case ov::image::YUY2: return 15;
  default: return 0; // BGR_24U and any code not listed
  }
}

std::int32_t conversionCost(ImageCode from, ImageCode to) noexcept
{
  // BGR_24U to GRAY_8U reads row 0, column 6 and costs 23, while BGRA_32U to GRAY_8U reads row 3
  // and costs 1. Different codes can also cost 0, as RGB_24U to GRAY_8U does.
  return from == to ? 0 : kCost[costIndex(from)][costIndex(to)];
}

// The grey codes of the choice; I420 and YUY2 count as colour.
bool isGreyCode(ImageCode code) noexcept
{
  switch (code) {
  case ov::image::BIT:
  case ov::image::GRAY_16U:
  case ov::image::GRAY_32U:
  case ov::image::GRAY_64U:
  case ov::image::GRAY_32F:
  case ov::image::GRAY_64F:
  case ov::image::GRAY_8S:
  case ov::image::GRAY_16S:
  case ov::image::GRAY_32S:
  case ov::image::GRAY_8U: return true;
  default: return false;
  }
}

void sortByCode(CodeList& codes)
{
  std::sort(codes.begin(), codes.end(),
            [](ImageCode a, ImageCode b) { return static_cast<std::uint32_t>(a) < static_cast<std::uint32_t>(b); });
}

// The sort is stable, so codes of equal size keep the order they came in, which is by code value
// after sortByCode.
void sortByBits(CodeList& codes)
{
  std::stable_sort(codes.begin(), codes.end(),
                   [](ImageCode a, ImageCode b) { return ov::image::bitsPerPixel(a) < ov::image::bitsPerPixel(b); });
}

void removeCode(CodeList& codes, ImageCode code)
{
  codes.erase(std::remove(codes.begin(), codes.end(), code), codes.end());
}

void removeGreyCodes(CodeList& codes)
{
  codes.erase(std::remove_if(codes.begin(), codes.end(), isGreyCode), codes.end());
}

int displayLevel(const ov::image::ImagePyramid& pyramid, const iVector2& display_size)
{
  iVector2 level(0, 0);
  if (display_size[0] > 0 && display_size[1] > 0)
    pyramid.sizeToLevel(display_size, level);
  // One level serves both axes, so the smaller component is taken after negative ones are raised
  // to 0: (2, 1) gives 1 and (-1, 3) gives 0. A display without area keeps level 0.
  return std::min(std::max(level[0], 0), std::max(level[1], 0));
}

// The code at level with method 1, else method 0, or nothing.
bool heldMethod(const ov::image::ImagePyramid& pyramid, ImageCode code, const iVector2& level, int& method)
{
  // Method 1 is preferred. When neither is held, method is left as it was.
  for (const int m : {1, 0})
    if (pyramid.hasImage(code, level, m)) {
      method = m;
      return true;
    }
  return false;
}

} // namespace

DisplayImageChoice selectDisplayImage(const ov::image::ImagePyramid& pyramid, const iVector2& display_size,
                                      const CodeList& gray_codes, const CodeList& colour_codes, bool uses_opengl,
                                      bool colour_wanted)
{
  const ImageCode source = pyramid.sourceImageCode();
  const bool grey_source = isGreyCode(source);

  CodeList candidates;
  // A grey source uses the grey codes, or the colour codes if the backend lists no grey ones. A
  // colour source uses only colour codes when colour is wanted, otherwise both lists.
  if (grey_source)
    candidates = gray_codes.empty() ? colour_codes : gray_codes;
  else if (colour_wanted)
    candidates = colour_codes;
  else {
    candidates = gray_codes;
    candidates.insert(candidates.end(), colour_codes.begin(), colour_codes.end());
  }
  // BIT has the fewest bits and would win the later sort by size, so it stays a candidate only for
  // a source that is itself BIT.
  if (source != ov::image::BIT)
    removeCode(candidates, ov::image::BIT);

  CodeList available;
  const iVector2 level0(0, 0);
  // Only level 0 counts: a code held just at higher levels is not available. The OpenGL search
  // below depends on this to end successfully.
  for (const ImageCode code : kAllCodes)
    if (pyramid.hasImage(code, level0, 1) || pyramid.hasImage(code, level0, 0))
      available.push_back(code);

  // set_intersection needs both lists sorted by the comparison it is given. As available has each
  // code once, a candidate named in both of the caller's lists still appears once in common.
  sortByCode(candidates);
  sortByCode(available);
  CodeList common;
  std::set_intersection(candidates.begin(), candidates.end(), available.begin(), available.end(),
                        std::back_inserter(common),
                        [](ImageCode a, ImageCode b) { return static_cast<std::uint32_t>(a) < static_cast<std::uint32_t>(b); });
  // With OpenGL, one shared colour code is enough to rule out the grey ones, even though they may
  // have fewer bits.
  if (uses_opengl && std::any_of(common.begin(), common.end(), [](ImageCode c) { return !isGreyCode(c); }))
    removeGreyCodes(common);
  sortByBits(common);

  const int top = displayLevel(pyramid, display_size);
  const iVector2 level(top, top);
  int method = 1;

  if (!common.empty()) {
    if (uses_opengl) {
      // The level outranks the size of the code here: with top at 2, all codes are tried at level
      // 2, then at 1, then at 0.
      for (int l = top; l >= 0; --l)
        for (const ImageCode code : common)
          if (heldMethod(pyramid, code, iVector2(l, l), method))
            return {code, iVector2(l, l), method};
      return {common.front(), level0, 1}; // not reached: level 0 holds every common code
    }
    // Without OpenGL only the display's level is searched, and the smallest held code wins. If
    // none is held there, the shared code with the most bits is returned for that level, and
    // fetching it has to produce the image.
    for (const ImageCode code : common)
      if (heldMethod(pyramid, code, level, method))
        return {code, level, method};
    return {common.back(), level, 1};
  }

  if (!candidates.empty()) {
    struct Pair
    {
      ImageCode to;
      std::int32_t cost;
    };
    std::vector<Pair> pairs;
    pairs.reserve(candidates.size() * available.size());
    for (const ImageCode to : candidates)
      for (const ImageCode from : available)
        pairs.push_back({to, conversionCost(from, to)});
    if (!pairs.empty()) {
      // Only the cheapest pairs survive, and among those the smallest wanted code wins. If just
      // BGR_24U is held and RGB_24U, ARGB_32U and BGRA_32U are wanted, the costs are 24, 3 and 3.
      // RGB_24U drops out, and the other two tie at 32 bits, so the stable sorts leave the lower
      // code value first.
      std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.cost < b.cost; });
      const std::int32_t cheapest = pairs.front().cost;
      pairs.erase(std::find_if(pairs.begin(), pairs.end(), [&](const Pair& p) { return p.cost != cheapest; }),
                  pairs.end());
      std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        return ov::image::bitsPerPixel(a.to) < ov::image::bitsPerPixel(b.to);
      });
      const ImageCode to = pairs.front().to;
      return uses_opengl ? DisplayImageChoice{to, level0, 1} : DisplayImageChoice{to, level, 1};
    }
  }

  // Reached when no candidates are left or level 0 holds no listed code. Grey codes are dropped if
  // a colour source is to be shown in colour; otherwise only BIT is, unless it is the source.
  CodeList codes = available;
  if (colour_wanted && !grey_source)
    removeGreyCodes(codes);
  else if (source != ov::image::BIT)
    removeCode(codes, ov::image::BIT);
  sortByBits(codes);
  // With nothing left to choose from, the source's own code is the answer.
  const ImageCode code = codes.empty() ? source : codes.front();
  if (heldMethod(pyramid, code, level, method))
    return {code, level, method};
  return {code, level, 1};
}

} // namespace videoLib
