#pragma once
// The training patches of one level-1 landmark cascade, cut from the labelled frames of the
// landmark annotations (tools/pk-landmark-data) by the landmark detector's own face-aligned
// sampler under each frame's fitted pose and shape, at the cascade's resolution and with the
// detector's search extent, so that training sees what detection sees:
// - every landmark of the detector's table that takes the cascade, with the table's mirror
//   flag, is a Landmark patch, its positive at the labelled landmark; the nose tip, which
//   has no partner, also mirrored (what a mirrored training image gives; for the paired
//   landmarks a mirrored image gives the very patches the table already samples);
// - every other landmark is an OtherLandmark patch, and patches beside the face (a face
//   width left and right, a face height above and below) are AwayFromFace ones;
// - besides the fitted pose, each frame is sampled under `augmented_poses` poses turned by up
//   to ±8° of roll and ±10° of yaw and pitch about the head's origin and moved by up to ±8 %
//   along the line of sight, drawn from the seed; each positive is jittered by up to ±0.5
//   patch pixel;
// - held-out frames and frames whose fit was dropped are never used (unless the settings ask
//   for the held-out frames alone).
// - besides the annotation folder's sources, the training faces of a folder of face-mesh labels
//   of photos (`extra_faces`: tools/pk-acquisition-check/faces, its identities.txt naming who is
//   in each face and on which side of the identity split): every face of a training person, in
//   a photo that shows no held-out person, its pose fitted to its labels as the annotations'
//   are (a fit that leaves an eye corner off is dropped), the photo found in the sample folder;
// - besides each labelled image, `changed_copies` changed copies of it and, for an extra face
//   labelled with every mesh vertex, `extra_rendered` re-renderings of it through the face
//   mesh (FaceAugmentation.h), each with its pose fitted to its carried labels and cut like
//   the image.
//
// The patches are cut once, when the source is built, and held (a few kilobytes each). The
// images are cut in parallel, each by a job drawing from its own generator (the seed and the
// job's number), so that any thread count cuts the same patches.

#include "FaceAugmentation.h"
#include "LandmarkTrainer.h"
#include "TrainingPatches.h"

#include "posekit/facefeatures/FacialFeaturesDetectorV2.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace posekit::landmarktrain {

struct AnnotatedPatchSettings
{
  std::uint32_t seed = kDefaultSeed;
  /// Turned poses per frame besides the fitted one.
  int augmented_poses = 2;
  /// Every frame_step-th training frame of a movie (1: every frame).
  int frame_step = 1;
  double max_roll_degrees = 8.0;
  double max_yaw_pitch_degrees = 10.0;
  double max_depth_change = 0.08;
  double jitter_pixels = 0.5;
  /// Cut the patches from the held-out frames instead (under poses fitted to their labels),
  /// to check a trained cascade on frames it never saw.
  bool held_out = false;
  /// A folder of photo labels with its identities.txt whose training faces are trained on too
  /// (none when empty); with held_out, its held-out people's faces are the ones cut.
  std::string extra_faces;
  /// Turned poses per extra face (each person there has one or a few photos, the recorded
  /// man of the clips hundreds of frames).
  int extra_augmented_poses = 2;
  /// Changed copies of every labelled image (FaceAugmentation.h: a roll, a smaller face,
  /// lighting, blur and noise), each cut like the image.
  int changed_copies = 0;
  /// Re-renderings through the face mesh of every extra face labelled with all its vertices,
  /// each changed as a copy is but for the roll, and cut like the face.
  int extra_rendered = 0;
  /// The face mesh of the re-renderings (data/meshes/faceshapemodel.txt).
  std::string face_mesh;
  FaceAugmentationSettings augmentation;
  /// OpenMP threads cutting the images (0: the run time's default); any count cuts the same.
  int threads = 0;
};

/// A labelled face of the extra faces' folder: its label file (name) and face id.
struct ExtraFace
{
  std::string labels;
  int face = 0;
  bool operator<(const ExtraFace& o) const { return labels < o.labels || (labels == o.labels && face < o.face); }
};

/// The faces of identities.txt in `folder` on the asked side ("training" or "heldout"),
/// leaving out, for the training side, every face in a label file that also holds a held-out
/// person.
/// - throws std::runtime_error for a missing or broken identities.txt.
std::vector<ExtraFace> extraFaces(const std::string& folder, bool held_out);

/// A photo as the trainers and checks cut it: gray, with the pinhole lens of the pose fits.
/// - throws landmarkdata::SourceError when it cannot be read.
std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>> labelledPhoto(const std::string& path);

/// A pose turned about the head's origin (pitch about x, yaw about y, roll about z of the
/// head model, each uniform within the settings' bounds) and moved along the line of sight,
/// drawn from rng: the trainer's turned poses.
ov::projgeom::dEuclidean3D turnedPose(const ov::projgeom::dEuclidean3D& c_Rt_h, std::mt19937& rng,
                                      const AnnotatedPatchSettings& settings);

class AnnotatedPatchSource : public TrainingPatchSource
{
public:
  /// Reads the annotation folder (its files and split.txt) and cuts the patches of the
  /// cascade from the samples in sample_folder.
  /// - throws the annotation readers' AnnotationError and the sources' SourceError.
  AnnotatedPatchSource(const std::string& annotation_folder, const std::string& sample_folder,
                       ov_ks_fsv2::facialfeaturedetector::Level1CascadeIndex cascade,
                       const AnnotatedPatchSettings& settings);

  std::size_t patchCount() const override { return _patches.size(); }
  TrainingPatch patch(std::size_t index) const override { return _patches.at(index); }

  /// Frames sampled, and Landmark patches (positives).
  int frames() const noexcept { return _frames; }
  /// Of them, faces of the extra folder, and changed copies or re-renderings.
  int extraFrames() const noexcept { return _extra_frames; }
  int copies() const noexcept { return _copies; }
  int positives() const noexcept { return _positives; }

private:
  std::vector<TrainingPatch> _patches;
  int _frames = 0;
  int _extra_frames = 0;
  int _copies = 0;
  int _positives = 0;
};

} // namespace posekit::landmarktrain
