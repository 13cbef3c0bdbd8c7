#pragma once
// A synthetic training set: patches at the landmark cascades' resolution (533 pixels per
// head-model unit) with the test support's drawn marks (LandmarkCascadeTesting.h) in noise.
// Landmark patches show the trained mark near their centre, a little off by a random
// sub-pixel amount that the label follows; other-landmark patches show one of the other four
// marks there; away patches show no mark. Every patch has a few rectangles of clutter of random
// size, place and grey, and background, contrast and noise differ from patch to patch. Patch i
// is made from the seed and i alone.

#include "TrainingPatches.h"

#include "posekit/facefeatures/tests/support/LandmarkCascadeTesting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace posekit::landmarktrain::test {

using ov_ks_fsv2::facialfeaturedetector::test::LandmarkMark;

class SyntheticPatches : public TrainingPatchSource
{
public:
  static constexpr int kSize = 40;
  static constexpr double kResolution = 533.0;
  static constexpr int kClutter = 8;

  SyntheticPatches(LandmarkMark mark, std::size_t landmark_patches, std::size_t other_patches,
                   std::size_t away_patches, std::uint32_t seed = 7)
      : _mark(mark), _landmark(landmark_patches), _other(other_patches), _away(away_patches),
        _seed(seed)
  {
  }

  std::size_t patchCount() const override { return _landmark + _other + _away; }

  TrainingPatch patch(std::size_t index) const override
  {
    std::mt19937 rng(_seed * 7919u + static_cast<std::uint32_t>(index));
    auto uniform = [&rng](double a, double b) {
      return a + (b - a) * (static_cast<double>(rng()) / 4294967296.0);
    };
    TrainingPatch p;
    p.kind = index < _landmark            ? PatchKind::Landmark
             : index < _landmark + _other ? PatchKind::OtherLandmark
                                          : PatchKind::AwayFromFace;
    const double centre = (kSize - 1) / 2.0;
    p.landmark = ov::vector::dVector2(centre + uniform(-1.0, 1.0), centre + uniform(-1.0, 1.0));
    LandmarkMark shown = _mark;
    if (p.kind == PatchKind::OtherLandmark) {
      const auto k = static_cast<int>(rng() % 4u);
      shown = ov_ks_fsv2::facialfeaturedetector::test::kLandmarkMarks[static_cast<std::size_t>(
          (static_cast<int>(_mark) + 1 + k) % 5)];
    }
    const double background = uniform(90.0, 170.0);
    const double contrast = uniform(0.6, 1.2);
    const double noise = uniform(3.0, 12.0);
    std::normal_distribution<double> gauss(0.0, noise);
    struct Clutter
    {
      double x0, y0, x1, y1, offset;
    };
    std::vector<Clutter> clutter(kClutter);
    for (Clutter& r : clutter) {
      const double w = uniform(1.0, 10.0), h = uniform(1.0, 10.0);
      r.x0 = uniform(-w, kSize);
      r.y0 = uniform(-h, kSize);
      r.x1 = r.x0 + w;
      r.y1 = r.y0 + h;
      r.offset = (rng() % 2u == 0 ? -1.0 : 1.0) * uniform(30.0, 90.0);
    }
    p.image.resize(ov::vector::iVector2(kSize, kSize));
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        double sum = 0.0;
        for (int i = 0; i < 2; ++i)
          for (int j = 0; j < 2; ++j) {
            const double px = x - 0.25 + 0.5 * j, py = y - 0.25 + 0.5 * i;
            double g = background;
            for (const Clutter& r : clutter)
              if (px >= r.x0 && px < r.x1 && py >= r.y0 && py < r.y1)
                g += r.offset;
            if (p.kind != PatchKind::AwayFromFace) {
              const double u = (px - p.landmark[0]) / kResolution;
              const double v = (py - p.landmark[1]) / kResolution;
              if (const auto m = ov_ks_fsv2::facialfeaturedetector::test::markValue(shown, u, v))
                g = background +
                    contrast * (*m - static_cast<double>(
                                         ov_ks_fsv2::facialfeaturedetector::test::kBackground));
            }
            sum += g;
          }
        const double value = sum / 4.0 + gauss(rng);
        p.image.pixelAt(x, y).set(
            static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0))));
      }
    return p;
  }

private:
  LandmarkMark _mark;
  std::size_t _landmark;
  std::size_t _other;
  std::size_t _away;
  std::uint32_t _seed;
};

} // namespace posekit::landmarktrain::test
