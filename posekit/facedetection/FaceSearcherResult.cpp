/*
 * Creates, copies and reads the records behind a found face. The three record handles of a result
 * belong to one tree: creation and cloning both start from the face set and take the head and face
 * handles from it, so the three stay consistent. Copying a list goes entry by entry through
 * cloneResult to clone(). The two pose functions are inverses that must agree on the order of the
 * quaternion's components.
 */
#include "posekit/facedetection/FaceSearcherResult.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/SerializableFactory.h"

namespace ov::facesearch {

void FaceSearcherResult::createOutputData()
{
  // Everything is made before anything is replaced: a failure leaves the result as it was.
  auto output = std::dynamic_pointer_cast<ov::eod::FaceSetOutputData>(
      ov::eod::SerializableFactory::instance().createObject(ov::eod::FaceSetOutputData::OBJECT_ID));
  // The cast gives null both for a missing object and for one of another type, so this one check
  // covers both before output is used.
  OV_CHECKCONDITION(output);
  auto head = output->addNewSubObject<ov::eod::HeadOutputDataV2>(ov::eod::HeadOutputDataV2::OBJECT_ID);
  auto face = output->addNewSubObject<ov::eod::FaceOutputDataV2>(ov::eod::FaceOutputDataV2::OBJECT_ID);
  outputData = std::move(output);
  headOutputData = std::move(head);
  faceOutputData = std::move(face);
}

std::shared_ptr<FaceSearcherResult> FaceSearcherResult::clone() const
{
  auto copy = std::make_shared<FaceSearcherResult>();
  if (outputData) {
    const auto output = std::dynamic_pointer_cast<ov::eod::FaceSetOutputData>(
        std::shared_ptr<ov::eod::Serializable>(outputData->clone()));
    OV_CHECKCONDITION(output);
    // Looked up in the cloned parent rather than cloned one by one; separate clones would be
    // records that copy->outputData does not hold, and changes made through the handles would not
    // reach it.
    copy->headOutputData =
        output->subObject<ov::eod::HeadOutputDataV2>(ov::eod::HeadOutputDataV2::OBJECT_ID);
    copy->faceOutputData =
        output->subObject<ov::eod::FaceOutputDataV2>(ov::eod::FaceOutputDataV2::OBJECT_ID);
    copy->outputData = output;
  }
  copy->_search_level = _search_level;
  copy->videoFrame = videoFrame;
  copy->landmarks = landmarks;
  return copy;
}

FaceSearcherResultPtr cloneResult(const FaceSearcherResultPtr& result)
{
  return result ? result->clone() : FaceSearcherResultPtr();
}

FaceSearcherResults cloneResults(const FaceSearcherResults& results)
{
  FaceSearcherResults copies;
  copies.reserve(results.size());
  // A result that sits in the list twice gets two independent copies; sharing between entries is
  // not carried over.
  for (const FaceSearcherResultPtr& result : results)
    copies.push_back(cloneResult(result));
  return copies;
}

ov::projgeom::Euclidean3D<double> headPoseFromOutputData(const ov::eod::HeadOutputDataV2& head)
{
  // The indexing below relies on four rotation values and three position values.
  const std::vector<double> q = head.rotationQuaternion();
  const std::vector<double> t = head.pos();
  // The quaternion's own constructor applies the unit test and the sign rule.
  return ov::projgeom::Euclidean3D<double>(ov::projgeom::RotationQuaternion<double>(q[0], q[1], q[2], q[3]),
                                           ov::vector::dVector3(t[0], t[1], t[2]));
}

void setHeadPoseOfOutputData(ov::eod::HeadOutputDataV2& head,
                             const ov::projgeom::Euclidean3D<double>& pose)
{
  const auto& q = pose.rotation();
  const auto& t = pose.translation();
  // Scalar part first, as headPoseFromOutputData reads it by index: no rotation is written as {1,
  // 0, 0, 0}. Changing the order on one side alone would give wrong rotations without an error.
  head.setRotationQuaternion({q.w(), q.x(), q.y(), q.z()});
  head.setPos({t[0], t[1], t[2]});
}

const ov::image::coords::ImageTransformChain& sourceImageTransformChain(
    const FaceSearcherResult& result)
{
  OV_PRECONDITION(result.videoFrame);
  // The frame's pyramid holds the image; the reference lives as long as it does.
  return result.videoFrame->sourceImage().sourceImage()->transformChain();
}

} // namespace ov::facesearch
