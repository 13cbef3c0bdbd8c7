#pragma once
// Engine output for clients: the holders behind the plain records of the C
// interface and the conversions of an engine's output records into them. The
// polling exports (ovEngineDataWaitNext, ovEngineDataDestroy) and the callback
// adapters build their records here.
//
// Each conversion writes a whole record, zeroing it first. A record's pointers
// point into a holder: an ovEngineData into its EngineDataHolder (registered in
// engineDataRegistry under holder_key), an ovEngineFaceData into its
// FaceDataHolder, which lives as long as the owner the conversion returns.
//
// The conversions only read the output records. Records in the old layout (head,
// face or eye records in the root) are moved into the first face set first.

#include "posekit/ov_api.h"

#include <memory>
#include <vector>

namespace ov::eod {
class EngineOutputData;
class EyeClosureOutputData;
class FaceOutputDataV2;
class FaceSetOutputData;
class GazeOutputData;
class HeadOutputDataV2;
class TimingOutputData;
struct FaceLandmark;
} // namespace ov::eod
namespace ov::image {
class ImageBase;
}
namespace ov::image::coords {
class ImageTransformChain;
}

namespace ov::miravue {

/// The memory behind one ovEngineFaceData: its landmarks, its texture record and
/// the texture's mask landmarks.
class ovEngineFaceDataHolder
{
public:
  std::vector<ovFaceLandmark> landmarks;
  std::shared_ptr<ovFaceTexture> texture;
  std::vector<ovFaceLandmark> maskLandmarks;
};

/// The memory behind one filled ovEngineData: seven arrays, each empty or of
/// num_faces entries, and the owner of the frame image's handle that the record was
/// given (null when it was given none).
class EngineDataHolder
{
public:
  ovImageHandle image = nullptr;
  std::vector<ovEngineHeadPoseData> headPoses;
  std::vector<ovEngineFaceData> faces;
  std::vector<std::shared_ptr<ovEngineFaceDataHolder>> faceHolders;
  std::vector<ovEngineEyeData> eyes;
  std::vector<ovEngineEyeClosureData> eyeClosures;
  std::vector<ovEngineGazeData> gazes;
  std::vector<ovEnginePupilData> pupils;
};

/// Moves records of the old layout (head, face or eye records in the root) into the
/// first face set; a record already in the face-set layout is only read.
void toFaceSetLayout(ov::eod::EngineOutputData& output);

/// The face set's (or the first face set's) records; empty when absent. A record of
/// the id that is of another type throws SerializableError.
std::shared_ptr<ov::eod::FaceSetOutputData> faceSetOf(ov::eod::EngineOutputData& output, int index);
std::shared_ptr<ov::eod::HeadOutputDataV2> headOutputSubObject(const ov::eod::FaceSetOutputData* faceSet);
std::shared_ptr<ov::eod::FaceOutputDataV2> faceOutputSubObject(const ov::eod::FaceSetOutputData* faceSet);
std::shared_ptr<ov::eod::TimingOutputData> timingOf(const ov::eod::EngineOutputData& output);

/// The image's transform chain when it can project (it has a lens), else null.
const ov::image::coords::ImageTransformChain* projectionOf(const ov::image::ImageBase& image);

/// The frame header; all zero, without the handle, when there is no timing record.
ovCameraVideoFrame makeVideoFrame(ovImageHandle image, std::int32_t frameNumber,
                                  const ov::eod::TimingOutputData* timing);
/// All zero without a head record or when the head is not tracked.
ovEngineHeadPoseData makeHeadPoseData(const ov::eod::HeadOutputDataV2* head);
/// A point of the face's frame in world coordinates, by the head pose.
/// - throws the internal exception "Unit norm error : ..." for a rotation that is
///   not of unit length.
ovCoord3f facePointToWorld(const ovCoord3f& point, const ov::eod::HeadOutputDataV2& head);
ovFaceLandmark makeFaceLandmark(const ov::eod::FaceLandmark& landmark, const ov::eod::HeadOutputDataV2* head,
                                const ov::image::coords::ImageTransformChain* chain);
/// The face record with its holder; the zero record and an empty holder without a
/// face record or landmarks.
ovEngineFaceData makeFaceData(const ov::eod::FaceOutputDataV2* face, const ov::eod::HeadOutputDataV2* head,
                              const ov::image::coords::ImageTransformChain* chain,
                              std::shared_ptr<ovEngineFaceDataHolder>& holder);
/// All zero unless the record is calibrated (status exactly 1).
ovEngineEyeClosureData makeEyeClosureData(const ov::eod::EyeClosureOutputData* closure);
ovEngineGazeData makeGazeData(const ov::eod::GazeOutputData* gaze);

/// Releases what the record holds, as ovEngineDataDestroy does: its holder and the
/// image owner that the holder took; the pointers become null. A key no longer
/// registered (a copy of a record already released, a record never filled) releases
/// nothing and is warned about from the site's function: the image handle in such a
/// record belongs to someone else.
void releaseEngineData(ovEngineData& data, const char* function);

} // namespace ov::miravue
