// The annotated faces as the face search would hand them on: the fit in the face frame, the
// head model's lips and brows of the fitted shape (against the head model mesh itself), and
// the search result that carries them.

#include "AnnotatedFaces.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/FaceOutputDataV2.h"

#include <gtest/gtest.h>

namespace posekit::annotatedfaces {
namespace {

const landmarkdata::AnnotationSet& annotations()
{
  static const auto set = landmarkdata::readAnnotationFolder(PK_LANDMARK_ANNOTATIONS);
  return set;
}

/// A few training faces of each source.
const std::vector<AnnotatedFace>& someFaces()
{
  static const std::vector<AnnotatedFace> some = [] {
    std::vector<AnnotatedFace> out;
    for (const auto& file : annotations().files) {
      const auto faces = annotatedFaces(annotations(), file, false);
      for (std::size_t i = 0; i < faces.size(); i += 400)
        out.push_back(faces[i]);
    }
    return out;
  }();
  return some;
}

TEST(AnnotatedFaces, theFitLiesInTheFaceFrameOnItsLabels)
{
  const auto faces = someFaces();
  ASSERT_GE(faces.size(), 6u);
  for (const AnnotatedFace& face : faces) {
    ASSERT_EQ(face.hLandmarks.size(), resultLandmarkIds().size());
    // The face frame: origin at the centre of the eye corners, the eye line along x.
    dVector3 centre(0.0, 0.0, 0.0);
    for (std::int32_t id = 0; id < 4; ++id)
      centre = centre + face.hLandmarks.at(id) * 0.25;
    EXPECT_LT(centre.length(), 1e-9) << face.id;
    const dVector3 eyes = (face.hLandmarks.at(0) + face.hLandmarks.at(1)) - (face.hLandmarks.at(2) + face.hLandmarks.at(3));
    EXPECT_GT(eyes[0], 0.0) << "the subject's right on +x";
    EXPECT_LT(std::abs(eyes[1]) + std::abs(eyes[2]), 1e-9 * eyes[0]) << face.id;
    // The fitted eye corners project onto their labels, within the fit's bound (0.005 of the
    // normalised face's 0.064 between the eye centres).
    const double width = (face.labels.at(0) - face.labels.at(3)).length();
    for (std::int32_t id = 0; id < 4; ++id)
      EXPECT_LT((face.project(face.hLandmarks.at(id)) - face.labels.at(id)).length(), 0.08 * width) << face.id;
    // Upright faces seen from the front: in the library's camera frame (x to the image's
    // left, y up) the head's axes lie near the camera's own.
    EXPECT_GT(face.pose.rotation().rotate(dVector3(1.0, 0.0, 0.0))[0], 0.8) << face.id;
    EXPECT_GT(face.pose.rotation().rotate(dVector3(0.0, 1.0, 0.0))[1], 0.8) << face.id;
    EXPECT_GT(face.pose.translation()[2], 0.0) << face.id;
  }
}

TEST(AnnotatedFaces, theLipsAndBrowsAreTheHeadModelMeshsOfTheFittedShape)
{
  for (const AnnotatedFace& face : someFaces()) {
    ov_ks_fsv2::kelp::HeadModelMesh mesh;
    mesh.setShape(face.shape);
    ov::projgeom::Euclidean3D<double> adjustment;
    ov_ks_fsv2::facemodel::facemodelutils::computeReferencePointsAdjustmentTransform(mesh.currentLandmarks(),
                                                                                    adjustment);
    mesh.transform(adjustment);
    const std::vector<std::int32_t> ids{100, 103, 201, 206, 300, 302, 400, 402};
    const std::vector<dVector3> expected = mesh.hLandmarks(ids);
    for (std::size_t i = 0; i < ids.size(); ++i)
      EXPECT_LT((face.hLandmarks.at(ids[i]) - expected[i]).length(), 1e-9) << face.id << " " << ids[i];
  }
}

TEST(AnnotatedFaces, theSearchResultCarriesTheFaceAndItsFrame)
{
  const AnnotatedFace face = someFaces().front();
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(face.width, face.height));
  image->setLensParameters(landmarkdata::cameraLens(face.width, face.height));
  const auto result = searchResult(face, image);
  ASSERT_TRUE(result->headOutputData && result->faceOutputData && result->videoFrame);
  const auto pose = ov::facesearch::headPoseFromOutputData(*result->headOutputData);
  EXPECT_LT((pose.translation() - face.pose.translation()).length(), 1e-6);
  EXPECT_LT((pose.transformPoint(dVector3(0.03, 0.02, 0.01)) - face.pose.transformPoint(dVector3(0.03, 0.02, 0.01))).length(), 1e-6);
  EXPECT_EQ(result->landmarks.size(), resultLandmarkIds().size());
  for (const std::int32_t id : resultLandmarkIds()) {
    float x, y, z;
    ASSERT_TRUE(result->faceOutputData->faceCoordinate(id, x, y, z)) << id;
    EXPECT_LT((dVector3(x, y, z) - face.hLandmarks.at(id)).length(), 1e-6) << id;
    EXPECT_LT((result->landmarks.at(id) - face.project(face.hLandmarks.at(id))).length(), 1e-9) << id;
  }
  // The result's pixels are the frame's: its chain projects them.
  const auto& chain = ov::facesearch::sourceImageTransformChain(*result);
  EXPECT_LT((chain.p_from_w(face.pose.transformPoint(face.hLandmarks.at(500))) - result->landmarks.at(500)).length(), 1e-9);
}

} // namespace
} // namespace posekit::annotatedfaces
