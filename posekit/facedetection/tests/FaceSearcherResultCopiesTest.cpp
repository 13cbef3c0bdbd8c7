/*
 * Checks how face search results are created, copied and read. A result holds a face set record
 * plus direct pointers to the head and face records inside it, and a clone must rebuild that
 * structure with records of its own while sharing the video frame. The remaining tests cover the
 * helpers that read and write head poses, look up landmark coordinates and find the transform
 * chain of a result's frame.
 */
#include "posekit/facedetection/ConstFaceOutputDataV2Helper.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/detail/Contract.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"

#include <gtest/gtest.h>

#include <cmath>

namespace face_searcher_result_copies_test {

using namespace ov::facesearch;
using ov::facedetection::test::preconditionFailed;
using ov::facedetection::test::preconditionOf;
using Euclidean = ov::projgeom::Euclidean3D<double>;
using Quaternion = ov::projgeom::RotationQuaternion<double>;

// The focal length fx, used for both axes, is the one value that varies and can be read back from
// the chain.
std::shared_ptr<ov::camera::VideoFrame> frameWithChain(double fx)
{
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(32, 24));
  image->setImageTransformChain(ov::image::coords::ImageTransformChain(
      ov::image::coords::LensParameters(fx, fx, 16.0, 12.0, 0.0, 0.0, 32, 24)));
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  frame->setSourceImage(image);
  return frame;
}

TEST(FaceSearcherResultCopiesTest, NewOutputRecordsAreAFaceSetHoldingTheHeadAndFaceRecords)
{
  FaceSearcherResult result;
  result.createOutputData();
  ASSERT_TRUE(result.outputData && result.headOutputData && result.faceOutputData);
  EXPECT_EQ(result.outputData->objectID(), ov::eod::FaceSetOutputData::OBJECT_ID);
  EXPECT_EQ(result.outputData->subObject(ov::eod::HeadOutputDataV2::OBJECT_ID),
            result.headOutputData);
  EXPECT_EQ(result.outputData->subObject(ov::eod::FaceOutputDataV2::OBJECT_ID),
            result.faceOutputData);

  // Holding on to the old head keeps it alive, so the new one cannot get the same address and the
  // comparison below is reliable.
  const auto first_head = result.headOutputData;
  result.createOutputData();
  EXPECT_NE(result.headOutputData, first_head);
  // The second call starts a new face set; adding to the old one would give 2 heads.
  EXPECT_EQ(result.outputData->numSubObjects(ov::eod::HeadOutputDataV2::OBJECT_ID), 1u);
}

TEST(FaceSearcherResultCopiesTest, AResultWithoutRecordsClonesToNullRecordsAndTheSameRest)
{
  // Without createOutputData the three record pointers stay null, and cloning has to cope with
  // that.
  auto source = std::make_shared<FaceSearcherResult>();
  source->setSearchLevel(2);
  source->videoFrame = frameWithChain(40.0);
  source->landmarks[4] = ov::vector::dVector2(3.0, 5.0);

  const FaceSearcherResultPtr copy = cloneResult(source);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, source);
  EXPECT_FALSE(copy->outputData || copy->headOutputData || copy->faceOutputData);
  EXPECT_EQ(copy->searchLevel(), 2);
  // Compares pointers: the frame is shared, not copied.
  EXPECT_EQ(copy->videoFrame, source->videoFrame);
  EXPECT_EQ(copy->landmarks, source->landmarks);
}

TEST(FaceSearcherResultCopiesTest, ACloneOwnsItsRecordsAndSharesTheFrame)
{
  auto source = std::make_shared<FaceSearcherResult>();
  source->createOutputData();
  source->videoFrame = frameWithChain(40.0);
  source->headOutputData->setPos({0.1, 0.2, 0.9});
  source->faceOutputData->setFaceId(17);

  const FaceSearcherResultPtr copy = source->clone();
  ASSERT_TRUE(copy->outputData && copy->headOutputData && copy->faceOutputData);
  // Different addresses alone would not show that the parts belong together, so the sub-records
  // are compared with the direct pointers next.
  EXPECT_NE(copy->outputData, source->outputData);
  // The clone's head and face are the sub-records of its own face set.
  EXPECT_EQ(copy->outputData->subObject(ov::eod::HeadOutputDataV2::OBJECT_ID),
            copy->headOutputData);
  EXPECT_EQ(copy->outputData->subObject(ov::eod::FaceOutputDataV2::OBJECT_ID),
            copy->faceOutputData);
  EXPECT_EQ(copy->faceOutputData->faceId(), 17);

  // Writing to the copy and reading the source proves that the records are separate all the way
  // down.
  copy->headOutputData->setPos({1.0, 1.0, 1.0});
  copy->faceOutputData->setFaceId(3);
  EXPECT_EQ(source->headOutputData->pos(), (std::vector<double>{0.1, 0.2, 0.9}));
  EXPECT_EQ(source->faceOutputData->faceId(), 17);
  EXPECT_EQ(copy->videoFrame, source->videoFrame);
}

TEST(FaceSearcherResultCopiesTest, ListCopiesKeepOrderAndEmptyEntries)
{
  EXPECT_TRUE(cloneResults({}).empty());
  auto a = std::make_shared<FaceSearcherResult>();
  a->setSearchLevel(1);
  // The null entry must stay in place so that positions match the source. The result listed twice
  // gives two separate copies.
  const auto copies = cloneResults({a, nullptr, a});
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_TRUE(copies[0] && copies[2]);
  EXPECT_FALSE(copies[1]);
  EXPECT_NE(copies[0], a);
  EXPECT_NE(copies[0], copies[2]);
  EXPECT_EQ(copies[2]->searchLevel(), 1);
  // A null result clones to null instead of failing.
  EXPECT_FALSE(cloneResult(nullptr));
}

TEST(FaceSearcherResultCopiesTest, HeadPosesReadWithTheSignRuleAndRoundTrip)
{
  ov::eod::HeadOutputDataV2 head;
  // A quaternion and its negative describe the same rotation. Reading turns this one into the form
  // with w = 1, the identity.
  head.setRotationQuaternion({-1.0, 0.0, 0.0, 0.0});
  head.setPos({0.5, -0.25, 1.5});
  const Euclidean identity = headPoseFromOutputData(head);
  EXPECT_EQ(identity.rotation().w(), 1.0);
  EXPECT_EQ(identity.rotation().x(), 0.0);
  EXPECT_EQ(identity.translation(), ov::vector::dVector3(0.5, -0.25, 1.5));

  // With w = h and y = -h, this is a turn of -90 degrees about y. Its w is already positive, so it
  // comes back with the signs unchanged.
  const double h = std::sqrt(0.5);
  const Euclidean pose(Quaternion(h, 0.0, -h, 0.0), ov::vector::dVector3(-0.1, 0.02, 0.7));
  setHeadPoseOfOutputData(head, pose);
  EXPECT_EQ(head.rotationQuaternion(), (std::vector<double>{h, 0.0, -h, 0.0}));
  EXPECT_EQ(head.pos(), (std::vector<double>{-0.1, 0.02, 0.7}));
  const Euclidean back = headPoseFromOutputData(head);
  EXPECT_EQ(back.rotation().y(), -h);
  EXPECT_EQ(back.translation(), pose.translation());

  // The norm is off by only about 5e-15, but reading still refuses it.
  head.setRotationQuaternion({1.0, 1e-7, 0.0, 0.0});
  try {
    headPoseFromOutputData(head);
    ADD_FAILURE() << "a non-unit rotation was read";
  } catch (const ov::debug::detail::CheckconditionException& e) {
    // Looks for the phrase only, as the message may hold more text around it. The try block is
    // there because the text is checked as well as the type.
    EXPECT_NE(e.message().toStdString().find("Unit norm error : "), std::string::npos);
  }
}

TEST(FaceSearcherResultCopiesTest, FaceCoordinatesOfPresentLandmarksOnly)
{
  ov::eod::FaceOutputDataV2 face;
  ov::eod::FaceLandmark corner;
  corner.id = 4;
  corner.x = 0.03f;
  corner.y = -0.04f;
  corner.z = 0.01f;
  face.setLandmark(corner);
  const ov::eodutils::ConstFaceOutputDataV2Helper helper(face);
  EXPECT_EQ(helper.faceCoordinate(4), ov::vector::fVector3(0.03f, -0.04f, 0.01f));
  // Landmark 5 was not set. The lookup itself is the checked condition, so its failure raises the
  // error and no coordinates are returned.
  EXPECT_EQ(preconditionOf([&] { helper.faceCoordinate(5); }),
            preconditionFailed("_face_output_data.faceCoordinate(landmark_id, fc)"));
}

TEST(FaceSearcherResultCopiesTest, TheSourceChainIsTheFramesSourceImageChain)
{
  FaceSearcherResult result;
  // A new result has no frame, and the check reports that before the chain is looked up.
  EXPECT_EQ(preconditionOf([&] { sourceImageTransformChain(result); }),
            preconditionFailed("result.videoFrame"));
  result.videoFrame = frameWithChain(55.0);
  // The first entry of the camera matrix is fx, so 55 shows that the chain came from this frame's
  // source image.
  EXPECT_EQ(sourceImageTransformChain(result).u_K_c()(0, 0), 55.0);
}

} // namespace face_searcher_result_copies_test
