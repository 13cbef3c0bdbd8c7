// The raw image selection: the level-0 source image of every camera on every item
// as made, one entry per camera, camera 0 first; chosen cameras, levels and items.

#include "posekit/cameras/VideoFrame.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/recording/ImageSelectionPolicy.h"
#include "posekit/videopipe/tests/PipeTesting.h"

#include <gtest/gtest.h>

namespace image_selection_policy_test {

using VideoPipePack::ImageSelectionPolicyRaw;
using VideoPipePack::VideoData;

// gtest builds a new fixture for each test, so both tests start with their own two scripted
// cameras and share no items.
class ImageSelectionPolicyTest : public ::testing::Test
{
protected:
  std::shared_ptr<VideoData> item(int frame_number) { return testing_support::pipeItem(cameras, frame_number); }
  testing_support::Cameras cameras = testing_support::scriptedCameras(2);
};

TEST_F(ImageSelectionPolicyTest, AsMadeItTakesTheSourceImageOfEveryCameraInOrder)
{
  const ImageSelectionPolicyRaw policy;
  EXPECT_EQ(policy.numImages(), -1);
  for (int frame : {0, 1, 7}) {
    const auto data = item(frame);
    const auto images = policy.selectImages(data);
    ASSERT_EQ(images.size(), 2u);
    // Entry i is compared with camera i's own source image, so a policy that returned the right
    // images in another order would fail.
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(images[std::size_t(i)], data->videoFrame(i).sourceImage().sourceImage()) << frame << " " << i;
  }
}

TEST_F(ImageSelectionPolicyTest, CamerasLevelsAndItemsCanBeChosen)
{
  ImageSelectionPolicyRaw::Selection listed;
  // Camera 0 is not listed and 3 is no multiple of 2, so its entry is null. The entry itself
  // stays, which keeps the index equal to the camera number.
  listed.cameras = {1};
  listed.frameDivisor = 2;
  const auto odd = item(3);
  auto images = ImageSelectionPolicyRaw(listed).selectImages(odd);
  EXPECT_FALSE(images[0]);
  EXPECT_TRUE(images[1]) << "a listed camera is taken on every item";

  ImageSelectionPolicyRaw::Selection divided;
  // With no camera listed the divisor applies to camera 0 too: item 3 is skipped and item 4 is
  // taken.
  divided.frameDivisor = 2;
  EXPECT_FALSE(ImageSelectionPolicyRaw(divided).selectImages(odd)[0]);
  EXPECT_TRUE(ImageSelectionPolicyRaw(divided).selectImages(item(4))[0]);

  ImageSelectionPolicyRaw::Selection parity;
  parity.parityMode = true;
  // Parity mode with evenFrames false takes odd items, so item 3 passes and item 4 does not.
  parity.evenFrames = false;
  EXPECT_TRUE(ImageSelectionPolicyRaw(parity).selectImages(odd)[1]);
  EXPECT_FALSE(ImageSelectionPolicyRaw(parity).selectImages(item(4))[1]);

  ImageSelectionPolicyRaw::Selection half;
  // With levelGiven off the image is picked by targetSize, and the picked image must keep the
  // image code of the source.
  half.levelGiven = false;
  half.targetSize = ov::vector::iVector2(32, 24);
  images = ImageSelectionPolicyRaw(half).selectImages(odd);
  ASSERT_TRUE(images[0]);
  EXPECT_EQ(images[0]->cols(), 32);
  EXPECT_EQ(images[0]->rows(), 24);
  EXPECT_EQ(images[0]->imageCode(), odd->videoFrame(0).sourceImage().sourceImageCode());
}

} // namespace image_selection_policy_test
