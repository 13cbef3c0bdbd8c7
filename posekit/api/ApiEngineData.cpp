// Engine output for clients: the conversions of output records into the C
// interface's records, and the polling exports ovEngineDataWaitNext and
// ovEngineDataDestroy.

#include "posekit/api/ApiEngineData.h"

#include "posekit/api/ApiEngine.h"
#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/diagnostics/CodeLocation.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/engines/EngineInterface.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/FaceTextureOutputData.h"
#include "posekit/outputdata/GazeOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/ImageOutputData.h"
#include "posekit/outputdata/PupilOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"

#include <cstring>

using ov::eod::EngineOutputData;
using ov::eod::EyeOutputData;
using ov::eod::FaceOutputDataV2;
using ov::eod::FaceSetOutputData;
using ov::eod::HeadOutputDataV2;

namespace ov::miravue {

namespace {

// The eye records count the right eye as 0 and the left eye as 1, as the output records do.
constexpr int kRightEye = 0;
constexpr int kLeftEye = 1;

// at() throws on a vector with fewer than three elements, so a short record cannot be read past
// its end. The array overload below has its length fixed by type and needs no such check.
ovCoord3f coord3(const std::vector<double>& v)
{
  return {static_cast<float>(v.at(0)), static_cast<float>(v.at(1)), static_cast<float>(v.at(2))};
}

ovCoord3f coord3(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

// The point must already be in the camera frame. The projection runs in doubles and is narrowed to
// float at the end.
ovPixel project(const ov::image::coords::ImageTransformChain& chain, const ovCoord3f& world)
{
  const ov::vector::dVector2 p = chain.p_from_w(ov::vector::dVector3(world.x, world.y, world.z));
  return {static_cast<float>(p[0]), static_cast<float>(p[1])};
}

// A null face set gives a null record, so callers can pass on a look-up's result untested; the
// head and face versions below do the same.
std::shared_ptr<EyeOutputData> eyeOutputSubObject(const FaceSetOutputData* faceSet)
{
  return faceSet ? faceSet->subObject<EyeOutputData>(EyeOutputData::OBJECT_ID) : nullptr;
}

template <class Element>
Element* firstOf(std::vector<Element>& entries)
{
  // data() of an empty vector may be non-null, so an empty list is given to the client as a plain
  // null pointer.
  return entries.empty() ? nullptr : entries.data();
}

/// Fills the eye entry i from the face set's eye record.
void fillEyes(EngineDataHolder& holder, std::size_t i, const EyeOutputData& eye)
{
  // The arrays were sized from face 0. If that face has gaze but no pupils, the pupils of face 1
  // are dropped; if face 1 lacks gaze, makeGazeData gets null and its entry is zero.
  if (!holder.eyeClosures.empty())
    holder.eyeClosures[i] = makeEyeClosureData(eye.eyeClosureOutputData().get());
  if (!holder.gazes.empty())
    holder.gazes[i] = makeGazeData(eye.gazeOutputData().get());
  if (holder.pupils.empty())
    return;
  ovEnginePupilData& pupil = holder.pupils[i];
  pupil = {};
  if (const auto record = eye.pupilOutputData()) {
    for (const int e : {kLeftEye, kRightEye}) {
      pupil.pupil_pos[e] = coord3(record->pupilPosition(e));
      pupil.pupil_diameter[e] = record->pupilDiameter(e);
    }
  }
}

/// Steps after the zeroing: the holder, the image handle, the header, the faces.
void fillEngineData(ovEngineData& data, const ov::engine::EngineInterface::EODAndImage& eod)
{
  // This wipes the old holder key and pointers, so the caller must have released the previous
  // contents first.
  data = {};
  const auto holder = std::make_shared<EngineDataHolder>();
  // The key is set before anything that follows can throw, so a partly filled record can still be
  // released through ovEngineDataDestroy. The holder's vectors back the pointers set below and
  // live as long as the registry keeps it.
  data.holder_key = engineDataRegistry().add(holder);
  EngineOutputData* const output = eod.outputData.get();
  const auto timing = output ? timingOf(*output) : nullptr;
  // The record owns one owner of the image exactly when its header names it.
  const ovImageHandle image = timing ? registerFrameImage(eod.image) : nullptr;
  // releaseEngineData gives back the image noted here and not the one in the header, which the
  // client is free to overwrite.
  holder->image = image;
  data.video_frame =
      makeVideoFrame(image, output ? static_cast<std::int32_t>(output->frameNumber()) : 0, timing.get());
  if (!output)
    return;
  // This comes before the count, which looks for face sets only; heads, faces or eyes lying
  // directly in the record would otherwise be missed.
  toFaceSetLayout(*output);
  data.num_faces = output->numSubObjects(FaceSetOutputData::OBJECT_ID);
  const auto first = faceSetOf(*output, 0);
  if (!first) {
    // A count without a face set at index 0 is reported as no faces, so the client does not walk
    // arrays that were not made.
    data.num_faces = 0;
    return;
  }
  const auto n = static_cast<std::size_t>(data.num_faces);
  // Face 0 decides which arrays exist for the whole record. Each one is sized to n once, before
  // its address is taken, since growing it later would move the elements under the client's
  // pointer.
  if (headOutputSubObject(first.get())) {
    holder->headPoses.resize(n);
    data.head_pose_data = holder->headPoses.data();
  }
  if (faceOutputSubObject(first.get())) {
    holder->faces.resize(n);
    holder->faceHolders.resize(n);
    data.face_data = holder->faces.data();
  }
  if (const auto eye = eyeOutputSubObject(first.get())) {
    holder->eyes.resize(n);
    data.eye_data = holder->eyes.data();
    if (eye->eyeClosureOutputData())
      holder->eyeClosures.resize(n);
    if (eye->gazeOutputData())
      holder->gazes.resize(n);
    if (eye->pupilOutputData())
      holder->pupils.resize(n);
    // The addresses are taken after the resizes above, and a kind that face 0 lacks is null for
    // each face. With n = 2 and gaze alone, both entries have a gaze pointer and null closure and
    // pupil pointers.
    for (std::size_t i = 0; i < n; ++i)
      holder->eyes[i] = {holder->eyeClosures.empty() ? nullptr : &holder->eyeClosures[i],
                         holder->gazes.empty() ? nullptr : &holder->gazes[i],
                         holder->pupils.empty() ? nullptr : &holder->pupils[i]};
  }
  // The image is not null here, as ovEngineDataWaitNext returns earlier without one. The chain
  // lies inside the image and is used only while eod holds it.
  const ov::image::coords::ImageTransformChain* const chain = projectionOf(*eod.image);
  for (std::size_t i = 0; i < n; ++i) {
    const auto faceSet = faceSetOf(*output, static_cast<int>(i));
    if (!faceSet)
      throw Debug::FatalProgramError("Fatal Error", "Condition failure: fsod",
                                     Debug::CodeLocation(__LINE__, __FILE__, "ovEngineDataWaitNext"));
    // It stays null when face 0 had no head; makeFaceData then leaves the world and pixel
    // positions at zero.
    std::shared_ptr<HeadOutputDataV2> head;
    if (!holder->headPoses.empty()) {
      head = headOutputSubObject(faceSet.get());
      holder->headPoses[i] = makeHeadPoseData(head.get());
    }
    if (!holder->faces.empty())
      holder->faces[i] =
          makeFaceData(faceOutputSubObject(faceSet.get()).get(), head.get(), chain, holder->faceHolders[i]);
    // A face without an eye record keeps the zeros that resize gave its entries.
    if (!holder->eyes.empty())
      if (const auto eye = eyeOutputSubObject(faceSet.get()))
        fillEyes(*holder, i, *eye);
  }
}

} // namespace

void toFaceSetLayout(EngineOutputData& output)
{
  // One such object directly in the record is enough to trigger the conversion; a record with none
  // of them is left as it is.
  if (output.hasSubObject(HeadOutputDataV2::OBJECT_ID) || output.hasSubObject(FaceOutputDataV2::OBJECT_ID) ||
      output.hasSubObject(EyeOutputData::OBJECT_ID) || output.hasSubObject(11) || output.hasSubObject(91))
    output.upgradeToFaceSetData();
}

std::shared_ptr<FaceSetOutputData> faceSetOf(EngineOutputData& output, int index)
{
  // The index is passed as a single byte, so face indices run from 0 to 255.
  return output.subObject<FaceSetOutputData>(FaceSetOutputData::OBJECT_ID, static_cast<std::uint8_t>(index));
}

std::shared_ptr<HeadOutputDataV2> headOutputSubObject(const FaceSetOutputData* faceSet)
{
  return faceSet ? faceSet->subObject<HeadOutputDataV2>(HeadOutputDataV2::OBJECT_ID) : nullptr;
}

std::shared_ptr<FaceOutputDataV2> faceOutputSubObject(const FaceSetOutputData* faceSet)
{
  return faceSet ? faceSet->subObject<FaceOutputDataV2>(FaceOutputDataV2::OBJECT_ID) : nullptr;
}

std::shared_ptr<ov::eod::TimingOutputData> timingOf(const EngineOutputData& output)
{
  return output.subObject<ov::eod::TimingOutputData>(ov::eod::TimingOutputData::OBJECT_ID);
}

const ov::image::coords::ImageTransformChain* projectionOf(const ov::image::ImageBase& image)
{
  // Null means the image cannot project, and callers then leave pixel positions at zero. The
  // pointer refers into the image and must not outlive it.
  return image.transformChain().hasLensParameters() ? &image.transformChain() : nullptr;
}

ovCameraVideoFrame makeVideoFrame(ovImageHandle image, std::int32_t frameNumber,
                                  const ov::eod::TimingOutputData* timing)
{
  ovCameraVideoFrame frame{};
  // Without timing the whole header stays zero, frame number and image included. fillEngineData
  // registers no image in that case, so none is left without a name.
  if (!timing)
    return frame;
  frame.image = image;
  frame.frame_num = frameNumber;
  frame.time.secs = static_cast<std::int64_t>(timing->gmtSeconds());
  // Milliseconds become microseconds: 250 gives 250000.
  frame.time.usecs = static_cast<std::int32_t>(timing->gmtMilliseconds()) * 1000;
  return frame;
}

ovEngineHeadPoseData makeHeadPoseData(const HeadOutputDataV2* head)
{
  ovEngineHeadPoseData pose{};
  // A missing head and one that is not being tracked look the same to the client: all zero, with
  // confidence 0.
  if (!head || !head->trackState())
    return pose;
  pose.confidence = static_cast<float>(head->headConfidence());
  pose.head_pos = coord3(head->pos());
  pose.left_eyeball_pos = coord3(head->eyeballPos(kLeftEye));
  pose.right_eyeball_pos = coord3(head->eyeballPos(kRightEye));
  // headPose in ApiCoordinates.cpp reads these angles back as Rx Ry Rz, so the order must agree
  // for ovCoordFaceToWorld to give the same positions as the landmarks here.
  pose.head_rot = coord3(head->rotationEuler());
  return pose;
}

// Computes R p + t from the record's quaternion and position. With no rotation and t = (0, 0, 1),
// the point (0.5, 0, 0) goes to (0.5, 0, 1). A record with too few elements makes at() throw.
ovCoord3f facePointToWorld(const ovCoord3f& point, const HeadOutputDataV2& head)
{
  const std::vector<double> q = head.rotationQuaternion();
  const std::vector<double> t = head.pos();
  const ov::projgeom::Euclidean3D<double> pose(ov::projgeom::RotationQuaternion<double>(q.at(0), q.at(1), q.at(2), q.at(3)),
                                               ov::vector::dVector3(t.at(0), t.at(1), t.at(2)));
  const ov::vector::dVector3 w = pose.transformPoint(ov::vector::dVector3(point.x, point.y, point.z));
  return {static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])};
}

ovFaceLandmark makeFaceLandmark(const ov::eod::FaceLandmark& landmark, const HeadOutputDataV2* head,
                                const ov::image::coords::ImageTransformChain* chain)
{
  ovFaceLandmark made{};
  made.id = landmark.id;
  made.face_pos = {landmark.x, landmark.y, landmark.z};
  made.texture_coord = {landmark.u, landmark.v};
  // The world position needs the head, and the pixel needs both the world position and a lens.
  // Whatever cannot be computed stays zero, while the id, face and texture coordinates are filled
  // regardless.
  if (head) {
    made.world_pos = facePointToWorld(made.face_pos, *head);
    if (chain)
      made.pixel_pos = project(*chain, made.world_pos);
  }
  return made;
}

ovEngineFaceData makeFaceData(const FaceOutputDataV2* face, const HeadOutputDataV2* head,
                              const ov::image::coords::ImageTransformChain* chain,
                              std::shared_ptr<ovEngineFaceDataHolder>& holder)
{
  // The holder is made even for an empty face, so each entry of faceHolders is set. It owns the
  // landmark arrays and the texture record that the returned struct points to.
  holder = std::make_shared<ovEngineFaceDataHolder>();
  ovEngineFaceData made{};
  // A face without landmarks is reported as wholly empty: its glasses value and texture are not
  // passed on either.
  if (!face || face->landmarks().empty())
    return made;
  for (const auto& [id, landmark] : face->landmarks())
    holder->landmarks.push_back(makeFaceLandmark(landmark, head, chain));
  made.num_landmarks = static_cast<std::int32_t>(holder->landmarks.size());
  // The address is taken after the last push_back, since growth can move the elements.
  made.landmarks = holder->landmarks.data();
  made.glasses = face->glasses();
  const auto texture = face->faceTextureOutputData();
  const auto image = texture ? texture->textureImage() : nullptr;
  // A texture record without an image is left out entirely, so a non-null face_texture comes with
  // image details.
  if (image) {
    holder->texture = std::make_shared<ovFaceTexture>();
    ovFaceTexture& made_texture = *holder->texture;
    made_texture = {};
    made_texture.type = texture->textureType();
    made_texture.image_info.format = image->imageFormat();
    made_texture.image_info.res = {static_cast<std::int32_t>(image->width()),
                                   static_cast<std::int32_t>(image->height())};
    made_texture.image_info.step_bytes[0] = static_cast<std::int32_t>(image->bytesPerLine());
    made_texture.image_info.plane_addr[0] = const_cast<std::uint8_t*>(image->pixels());
    for (const auto& [id, landmark] : texture->landmarks())
      holder->maskLandmarks.push_back(makeFaceLandmark(landmark, head, chain));
    made_texture.num_mask_landmarks = static_cast<std::int32_t>(holder->maskLandmarks.size());
    // Null when there are no mask landmarks; the count is then 0, and ovFaceTexMaskIndexToPixel
    // refuses any index before it reads the array.
    made_texture.mask_landmarks = firstOf(holder->maskLandmarks);
    const std::array<float, 4> projection = texture->textureProjection();
    // The projection holds the origin in its first two elements and the scale in the last two.
    // With {10, 20, 100, 200}, the coordinate (0.5, 0.25) falls on pixel (60, 70) in
    // ovFaceTexCoordToPixel.
    made_texture.origin = {projection[0], projection[1]};
    made_texture.scale = {projection[2], projection[3]};
    made.face_texture = holder->texture.get();
  }
  if (head) {
    // The zero point of the face frame maps to the head position itself, as the rotation has no
    // effect on it.
    made.face_origin_world = facePointToWorld({0, 0, 0}, *head);
    if (chain)
      made.face_origin_pixel = project(*chain, made.face_origin_world);
  }
  return made;
}

ovEngineEyeClosureData makeEyeClosureData(const ov::eod::EyeClosureOutputData* closure)
{
  ovEngineEyeClosureData made{};
  // Only a status of exactly 1 counts. With any other, closures, confidences and blinking are all
  // zero, so zero confidence must not be read as an open eye.
  if (!closure || closure->calibStatus() != 1.0f)
    return made;
  for (const int e : {kLeftEye, kRightEye}) {
    made.closure[e] = closure->eyeClosure(e);
    made.closure_confidence[e] = closure->closureConfidence(e);
  }
  made.blinking = closure->blinking() ? 1 : 0;
  return made;
}

ovEngineGazeData makeGazeData(const ov::eod::GazeOutputData* gaze)
{
  ovEngineGazeData made{};
  if (!gaze)
    return made;
  for (const int e : {kLeftEye, kRightEye}) {
    made.eyeball_pos[e] = coord3(gaze->eyeballCentre(e));
    const std::array<float, 2> rotation = gaze->gazeRotation(e);
    made.gaze_rot[e] = {rotation[0], rotation[1]};
  }
  // The flag is passed on beside the directions and does not hold them back: an uncalibrated gaze
  // is still filled in.
  made.calibrated = gaze->gazeCalibrated() ? 1 : 0;
  // The value is 2 during a saccade and 0 otherwise; 1 is not produced here.
  made.eye_movement = gaze->saccade() ? 2 : 0;
  return made;
}

void releaseEngineData(ovEngineData& data, const char* function)
{
  // This owner lives until the function returns, so the arrays are freed after the record's
  // pointers to them have been cleared.
  std::shared_ptr<EngineDataHolder> released;
  // A null key is skipped silently, and an unknown one is only logged; the pointers are cleared in
  // both cases.
  if (data.holder_key && !engineDataRegistry().remove(data.holder_key, released))
    ApiSite(__LINE__, __FILE__, function).warn("Unrecognized handle in ovEngineData.");
  // Only the owner this record's own holder took: the handle a copy shows, or one that the
  // client wrote in, is not this record's to release.
  if (released && released->image)
    unregisterImage(released->image);
  // With the key cleared, releasing the same record again finds nothing to remove. A separate copy
  // of the struct keeps its old key and gets the warning instead.
  data.holder_key = nullptr;
  data.head_pose_data = nullptr;
  data.face_data = nullptr;
  data.eye_data = nullptr;
  data.video_frame.image = nullptr;
}

} // namespace ov::miravue

using namespace ov::miravue;

ovReturnCode ovEngineDataWaitNext(ovEngineHandle engine_handle, ovEngineData* data, int32_t timeout_ms)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, data))
      return rc;
    // The engine registry lives under the interface lock: held for the look-up only,
    // the engine's owner then keeps it alive through the wait.
    std::shared_ptr<ov::engine::EngineInterface> engine;
    {
      // The lock is confined to this block because the wait below can last as long as the timeout,
      // and other API calls must be able to run meanwhile.
      ApiLock lock;
      if (!lock.owns())
        return ApiLock::refuseBusy(site);
      if (ovReturnCode rc = checkHandle(site, engineRegistry(), engine_handle))
        return rc;
      engine = engineInterfacePtr(engine_handle);
    }
    // The next frame of an engine comes from the thread that runs its callbacks.
    if (timeout_ms > 0 && insideCallbackOf(engine_handle)) {
      site.warn("Function cannot wait for the engine's next frame inside its callback");
      return OV_API_RC_NOT_POSSIBLE;
    }
    ov::engine::EngineInterface::EODAndImage eod;
    // A timeout, like the missing image below, returns before data is touched, so the client's
    // previous record stays valid until a new frame replaces it.
    if (!engine->waitNextOutputData(eod, timeout_ms))
      return OV_API_RC_TIMEOUT;
    if (!eod.image)
      return OV_API_RC_NO_DATA;
    // A record can be reused from call to call without destroying it in between. The key is looked
    // up first, so one the registry does not know is overwritten without a warning.
    if (data->holder_key && engineDataRegistry().exists(data->holder_key))
      releaseEngineData(*data, "ovEngineDataWaitNext");
    fillEngineData(*data, eod);
    return OV_API_RC_OK;
  });
}

ovReturnCode ovEngineDataDestroy(ovEngineData* data)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, data))
      return rc;
    // The struct itself stays the caller's; what goes is the holder with its arrays and the image
    // owner. An unknown key still ends in OK.
    releaseEngineData(*data, "ovEngineDataDestroy");
    return OV_API_RC_OK;
  });
}
