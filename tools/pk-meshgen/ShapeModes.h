#pragma once
// The five shape modes of the face and head models: smooth displacement fields over space
// (face width, face height, nose depth, jaw width, mouth width), made orthogonal in that
// order over the face's vertices and scaled to their sizes, so that evaluating the same
// combinations at any point moves the head exactly as the face where the two meet.

#include "CanonicalMesh.h"

#include <array>
#include <vector>

namespace posekit::meshgen {

constexpr int kModeCount = 5;

/// The places of the face that the fields are shaped by, in the face frame (metres).
struct FaceLandmarks
{
  double widest_x;       // largest |x| of the face
  double forehead_y;     // top of the forehead
  double chin_y;         // bottom of the chin
  dVector3 nose_tip;     // the nose tip
  double inner_eye_x;    // |x| of the inner eye corners
  double mouth_y;        // height of the mouth corners
  dVector3 mouth_corner; // the mouth corner on +x
  dVector3 jaw_angle;    // the jaw angle on +x
};

class ShapeModes
{
public:
  /// Orthogonalises the fields over `face` (Gram-Schmidt on the 3 × N displacements) and
  /// scales mode k so that its largest displacement on the face is sizes[k] metres.
  ShapeModes(const FaceLandmarks& landmarks, const std::vector<dVector3>& face,
             const std::array<double, kModeCount>& sizes);

  /// The five modes' displacements at p.
  std::array<dVector3, kModeCount> at(const dVector3& p) const;

  /// The raw fields at p, before orthogonalisation and scaling.
  std::array<dVector3, kModeCount> fields(const dVector3& p) const;

private:
  FaceLandmarks _landmarks;
  std::array<std::array<double, kModeCount>, kModeCount>
      _combination{}; // mode k = sum_j c[k][j] field j
};

} // namespace posekit::meshgen
