/*
 * Checks which image the display picks from an image pyramid, over a table of cases. Each case
 * builds a pyramid on one source image, fetches some further images at level 0, and asks
 * selectDisplayImage for a code, level and method. The held images are listed before and after
 * that call, so a selection that makes an image fails the test. Only afterwards is the chosen
 * image fetched, which must succeed and leave it in the pyramid.
 */
#include "posekit/videodisplay/DisplayImageSelection.h"

#include "posekit/image/Image.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace display_image_selection_test {

using namespace ov::image;
using ov::vector::iVector2;
using videoLib::DisplayImageChoice;
using videoLib::selectDisplayImage;

// The cases store the addresses of these four lists, so the lists must live as long as the tests
// run.
const std::vector<ImageCode> kQtGray{GRAY_8U};
const std::vector<ImageCode> kQtColour{BGR_24U};
const std::vector<ImageCode> kGlGray{I420, GRAY_8U, GRAY_8S, GRAY_16U, GRAY_16S, GRAY_32U, GRAY_32S};
const std::vector<ImageCode> kGlColour{RGB_24U, BGR_24U, BGRA_32U, ARGB_32U};

struct SelectionCase
{
  std::string name;
  ImageCode source;
  /// Images fetched (made) at level 0 before the selection.
  std::vector<ImageCode> held;
  iVector2 display;
  const std::vector<ImageCode>* gray;
  const std::vector<ImageCode>* colour;
  bool opengl;
  bool colour_wanted;
  DisplayImageChoice expected;
};

// Any code other than GRAY_8U and BGR_24U gives a YUY2 image, so a case with another source code
// needs its own branch here.
std::shared_ptr<ImageBase> sourceImage(ImageCode code)
{
  std::shared_ptr<ImageBase> image;
  if (code == GRAY_8U)
    image = std::make_shared<Image<GRAY_8U>>(iVector2(640, 480));
  else if (code == BGR_24U)
    image = std::make_shared<Image<BGR_24U>>(iVector2(640, 480));
  else
    image = std::make_shared<Image<YUY2>>(iVector2(640, 480));
  // Each row, padding included, is filled with its own number cut to a byte: row 255 holds 255 and
  // row 256 holds 0 again.
  for (int y = 0; y < image->rows(); ++y)
    std::fill_n(image->rowPointer(y), image->stepBytes(), static_cast<unsigned char>(y));
  return image;
}

// Which (code, level, method) images the pyramid holds, for levels 0 and 1.
std::vector<bool> heldImages(const ImagePyramid& pyramid)
{
  // The loop order is fixed, so two results compare entry by entry: 8 codes, 2 levels and 2
  // methods give 32 flags. A code missing from the list would go unnoticed.
  std::vector<bool> held;
  for (const ImageCode code : {GRAY_8U, BGR_24U, RGB_24U, BGRA_32U, ARGB_32U, I420, YUY2, GRAY_16U})
    for (const int level : {0, 1})
      for (const int method : {0, 1})
        held.push_back(pyramid.hasImage(code, iVector2(level, level), method));
  return held;
}

class DisplayImageSelectionTest : public ::testing::TestWithParam<SelectionCase>
{
};

TEST_P(DisplayImageSelectionTest, choosesCodeLevelAndMethodWithoutMakingImages)
{
  const SelectionCase& c = GetParam();
  ImagePyramid pyramid;
  pyramid.setSourceImage(sourceImage(c.source));
  // These are fetched before the first listing, so they count as held on both sides of the
  // comparison.
  for (const ImageCode code : c.held)
    pyramid.image(code, iVector2(0, 0), 1);

  const std::vector<bool> before = heldImages(pyramid);
  const DisplayImageChoice choice = selectDisplayImage(pyramid, c.display, *c.gray, *c.colour, c.opengl, c.colour_wanted);
  EXPECT_EQ(heldImages(pyramid), before) << "the selection makes no image";
  EXPECT_EQ(choice.code, c.expected.code) << imageCodeName(choice.code).toStdString();
  EXPECT_EQ(choice.level, c.expected.level);
  EXPECT_EQ(choice.method, c.expected.method);
  // Fetching the choice makes it once.
  EXPECT_TRUE(pyramid.image(choice.code, choice.level, choice.method));
  EXPECT_TRUE(pyramid.hasImage(choice.code, choice.level, choice.method));
}

// The source is 640 x 480, so a display of that size expects level (0, 0) and one of 320 x 240
// expects (1, 1). The last argument turns each case's name into the test's name, so names must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayImageSelectionTest,
    ::testing::Values(
        SelectionCase{"GreySourceOnQPainter", GRAY_8U, {}, {640, 480}, &kQtGray, &kQtColour, false, true,
                      {GRAY_8U, {0, 0}, 1}},
        SelectionCase{"ColourWanted", BGR_24U, {}, {640, 480}, &kQtGray, &kQtColour, false, true,
                      {BGR_24U, {0, 0}, 1}},
        SelectionCase{"ColourNotWantedSourceAlone", BGR_24U, {}, {640, 480}, &kQtGray, &kQtColour, false, false,
                      {BGR_24U, {0, 0}, 1}},
        SelectionCase{"ColourNotWantedGreyHeld", BGR_24U, {GRAY_8U}, {640, 480}, &kQtGray, &kQtColour, false, false,
                      {GRAY_8U, {0, 0}, 1}},
        SelectionCase{"Yuy2ByCostTable", YUY2, {}, {640, 480}, &kGlGray, &kGlColour, true, true,
                      {RGB_24U, {0, 0}, 1}},
        SelectionCase{"OpenGLDropsGreyForI420", GRAY_8U, {I420}, {640, 480}, &kGlGray, &kGlColour, true, true,
                      {I420, {0, 0}, 1}},
        SelectionCase{"SmallerDisplayLevelMadeOnDemand", BGR_24U, {}, {320, 240}, &kQtGray, &kQtColour, false, true,
                      {BGR_24U, {1, 1}, 1}}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

} // namespace display_image_selection_test
