/*
 * Links a head pose filter to the frame: trackedHead yields the record to filter and
 * writeFilteredPose stores the result. Position, rotation, both eyeball centres and the tracker
 * data's w_RT_h are changed together, so that later readers of the frame find one consistent pose.
 */
#include "posekit/headtracker/detail/FilteredHeadPose.h"

#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/videopipe/VideoData.h"

namespace HeadTrackerPack::detail {

namespace {

ov::projgeom::dEuclidean3D poseOf(const ov::vector::dVector3& r, const ov::vector::dVector3& p)
{
  return ov::projgeom::dEuclidean3D(ov::projgeom::ops::toRotationQuaternion(r, ov::geom::XYZ), p);
}

} // namespace

std::shared_ptr<ov::eod::HeadOutputDataV2> trackedHead(const VideoPipePack::VideoData& item)
{
  const std::shared_ptr<ov::eod::EngineOutputData> eod = item.engineOutputData();
  if (!eod)
    return nullptr;
  std::shared_ptr<ov::eod::HeadOutputDataV2> head = eod->headOutputData();
  if (!head || !head->trackState())
    return nullptr;
  return head;
}

void writeFilteredPose(VideoPipePack::VideoData& item, ov::eod::HeadOutputDataV2& head,
                       const ov::vector::dVector3& p, const ov::vector::dVector3& r,
                       const ov::vector::dVector3& p_new, const ov::vector::dVector3& r_new)
{
  head.setPos({p_new[0], p_new[1], p_new[2]});
  head.setRotationEuler({r_new[0], r_new[1], r_new[2]});

  const ov::projgeom::dEuclidean3D B = poseOf(r_new, p_new);
  // The old pose comes from the arguments, as the record already holds the new one here. A p and r
  // other than the record's former pose would shift the eyes relative to the head.
  const ov::projgeom::dEuclidean3D M = poseOf(r, p);
  for (const int eye : {ov::eod::RIGHT_EYE, ov::eod::LEFT_EYE}) {
    const std::vector<double> e = head.eyeballPos(eye);
    // Into head coordinates by the old pose, back out by the new one: with the rotation unchanged
    // and p moved by 0.05 along z, the eye centre also moves by 0.05 along z.
    const ov::vector::dVector3 moved =
        B.transformPoint(M.inverseTransformPoint(ov::vector::dVector3(e[0], e[1], e[2])));
    head.setEyeballPos(eye, {moved[0], moved[1], moved[2]});
  }

  using DataPtr = std::shared_ptr<HeadTrackerData>;
  // The entry may be absent or hold a null pointer, so both are tested.
  if (item.extraData().contains<DataPtr>())
    if (const DataPtr data = item.extraData().get<DataPtr>())
      data->w_RT_h = B;
}

} // namespace HeadTrackerPack::detail
