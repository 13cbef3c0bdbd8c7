// The 3D coordinate frame: its arrows and labels projected through the lens, far parts
// first, and its copies.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/String.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/Transform3DParameters.h"
#include "posekit/videopipe/Overlay3DCoordinateFrame.h"
#include "posekit/videopipe/OverlaySegment.h"
#include "posekit/videopipe/OverlayText.h"

#include "OverlayPicture.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace overlay3_d_coordinate_frame_test {

using namespace overlay_testing;
using ov::vector::dVector3;
using ov::vector::fVector2;
using videoLib::Overlay3DCoordinateFrame;
using videoLib::OverlayObject;
using Pose = ov::projgeom::Euclidean3D<double>;

// Recomputes with a plain pinhole formula where the arrows and labels of a coordinate frame should
// land, and compares that with the items the frame built. The lens and project() share these
// constants, so both sides use the same focal length and centre. Frames come from frameOf(), which
// gives each axis its own colour; the tests then use the colour to tell which axis an item belongs
// to. Further tests cover the depth order, the refusal of a chain without lens parameters, and
// clones and copies that own their items.
constexpr double kFocal = 500.0;
constexpr double kCentre = 100.0;
constexpr double kLength = 0.1;

ov::image::coords::LensParameters lens()
{
  return ov::image::coords::LensParameters(kFocal, kFocal, kCentre, kCentre, 0, 0, 200, 200);
}

// The pinhole projection of a camera-frame point, computed here and not by the chain.
fVector2 project(const dVector3& c)
{
  // For example, (0.1, 0, 0.5) gives x = 500 * 0.1 / 0.5 + 100 = 200 and y = 100. The depth must
  // not be zero; with turnedPose() it stays at 0.375 or more, as the labels reach at most 0.125
  // from the origin at 0.5.
  return fVector2(static_cast<float>(kFocal * c.x() / c.z() + kCentre), static_cast<float>(kFocal * c.y() / c.z() + kCentre));
}

Pose turnedPose()
{
  // 40 degrees about (1, 2, 0.5), then 0.5 in front of the camera.
  const double half = 0.5 * 40.0 * M_PI / 180.0;
  dVector3 axis(1.0, 2.0, 0.5);
  // The quaternion below has unit length only if the axis has. Here the length before scaling is
  // sqrt(1 + 4 + 0.25), about 2.29.
  axis *= 1.0 / std::sqrt(axis.x() * axis.x() + axis.y() * axis.y() + axis.z() * axis.z());
  const ov::projgeom::RotationQuaternion<double> q(std::cos(half), std::sin(half) * axis.x(), std::sin(half) * axis.y(),
                                                  std::sin(half) * axis.z());
  return Pose(q, dVector3(0.02, -0.01, 0.5));
}

Overlay3DCoordinateFrame frameOf(const Pose& pose, const ov::image::coords::ImageTransformChain& chain,
                                 const char* x = "", const char* y = "", const char* z = "")
{
  // An empty label adds no text item, so the defaults give a frame of segments alone.
  return Overlay3DCoordinateFrame(pose, chain, kLength, 1.0, x, y, z, kRed, kGreen, kBlue);
}

bool near(const fVector2& a, const fVector2& b)
{
  // A thousandth of a pixel leaves room for rounding, as the coordinates are held as float.
  return std::abs(a.x() - b.x()) < 1e-3f && std::abs(a.y() - b.y()) < 1e-3f;
}

TEST(Overlay3DCoordinateFrameTest, ArrowsAndLabelsAreTheProjectedAxes)
{
  // World and camera frames are one: every point projects as project() does.
  const ov::image::coords::ImageTransformChain chain(lens());
  const Pose pose = turnedPose();
  // Four segments for each of three axes: the shaft, the two sides of the head and its base.
  // Labels add one item per axis, which makes 15.
  EXPECT_EQ(frameOf(pose, chain).items().size(), 12u) << "no labels";
  const Overlay3DCoordinateFrame frame = frameOf(pose, chain, "X", "Y", "Z");
  ASSERT_EQ(frame.items().size(), 15u);

  struct Axis
  {
    QRgb colour;
    // The axis direction u, and v, the direction in which its head spreads.
    dVector3 u, v;
    const char* label;
  };
  const Axis axes[] = {{kRed, {1, 0, 0}, {0, 1, 0}, "X"}, {kGreen, {0, 1, 0}, {1, 0, 0}, "Y"},
                       {kBlue, {0, 0, 1}, {1, 0, 0}, "Z"}};
  // The head is a tenth of the axis: with a length of 0.1 its base sits at 0.09 and reaches 0.01
  // to either side.
  const double d = 0.1 * kLength;
  for (const Axis& axis : axes) {
    // The head of the x axis lies in the frame's x-y plane, those of y and z in the plane
    // of their axis and the frame's x axis.
    const fVector2 o = project(pose.translation());
    const fVector2 t = project(pose.transformPoint(axis.u * kLength));
    const fVector2 h1 = project(pose.transformPoint(axis.u * (kLength - d) + axis.v * d));
    const fVector2 h2 = project(pose.transformPoint(axis.u * (kLength - d) - axis.v * d));
    // The shaft, both sides of the head and its base. The direction counts, because p0 is compared
    // with the first point and p1 with the second.
    std::vector<std::pair<fVector2, fVector2>> expected = {{o, t}, {t, h1}, {t, h2}, {h1, h2}};
    int texts = 0;
    for (const auto& item : frame.items()) {
      if (item->colour().rgba() != axis.colour)
        continue;
      EXPECT_EQ(item->width(), 1.0f);
      if (const auto* text = dynamic_cast<const videoLib::OverlayText*>(item.get())) {
        ++texts;
        EXPECT_EQ(text->text(), axis.label);
        EXPECT_EQ(text->style().fontSize, 0);
        EXPECT_FALSE(text->style().background);
        // The label stands beyond the tip, at 0.125 along an axis of 0.1.
        EXPECT_TRUE(near(text->style().position, project(pose.transformPoint(axis.u * (1.25 * kLength)))))
            << axis.label;
        continue;
      }
      const auto* segment = dynamic_cast<const videoLib::OverlaySegment*>(item.get());
      // An item that is not a text has to be a segment.
      ASSERT_NE(segment, nullptr);
      bool found = false;
      for (auto it = expected.begin(); it != expected.end() && !found; ++it)
        if (near(segment->segment().p0(), it->first) && near(segment->segment().p1(), it->second)) {
          expected.erase(it);
          found = true;
        }
      EXPECT_TRUE(found) << axis.label << ": " << segment->segment().p0().x() << "," << segment->segment().p0().y();
    }
    // Matched segments leave the list, so an empty list means that all four were found.
    EXPECT_TRUE(expected.empty()) << axis.label << ": " << expected.size() << " segments missing";
    EXPECT_EQ(texts, 1) << axis.label;
  }
  keepPicture([&] {
    QImage image = blackImage();
    QPainter painter(&image);
    // The items were already projected when the frame was built, so an empty chain is enough to
    // paint them.
    frame.paint(&painter, ov::image::coords::ImageTransformChain(), 1.0f);
    return image;
  }());
}

TEST(Overlay3DCoordinateFrameTest, ItemsFartherFromTheCameraComeFirst)
{
  // A turned world-to-camera pose gives the three axis ends three different depths.
  const double n = std::sqrt(0.81 + 0.09 + 0.04 + 0.01);
  const ov::image::coords::ImageTransformChain chain(
      lens(), ov::geom::Transform3DParameters(0.9 / n, 0.3 / n, -0.2 / n, 0.1 / n, 0.0, 0.0, 1.0));
  const std::map<QRgb, dVector3> ends = {{kRed, {kLength, 0, 0}}, {kGreen, {0, kLength, 0}}, {kBlue, {0, 0, kLength}}};
  std::set<double> axis_depths;
  for (const auto& [colour, end] : ends)
    axis_depths.insert(chain.c_from_w(end).z());
  // The set merges equal depths, so three entries prove that the axes can be told apart by depth.
  ASSERT_EQ(axis_depths.size(), 3u);

  // The order follows the chain's camera frame, not the pose.
  for (const Pose& pose : {Pose(), turnedPose()}) {
    const Overlay3DCoordinateFrame frame = frameOf(pose, chain, "X", "Y", "Z");
    // Lets the first item pass whatever its depth.
    double previous = std::numeric_limits<double>::infinity();
    for (const auto& item : frame.items()) {
      const bool text = dynamic_cast<const videoLib::OverlayText*>(item.get()) != nullptr;
      // Segments are ordered by the end of their axis and a text by its own place at 1.25 times
      // that. The pose is left out of the key on purpose of the check: both poses must give an
      // order that fits the same keys.
      const dVector3 key = ends.at(item->colour().rgba()) * (text ? 1.25 : 1.0);
      const double depth = chain.c_from_w(key).z();
      // Equal depths are allowed, because the four segments of an axis share one key.
      EXPECT_LE(depth, previous);
      previous = depth;
    }
  }
}

TEST(Overlay3DCoordinateFrameTest, AChainWithoutLensParametersIsRefused)
{
  videoLib::OverlayData list;
  try {
    // This chain holds a homography and nothing else, so it has no lens parameters.
    list.addCoordinateFrame(turnedPose(), scalingChain(1), kLength, 1.0, "X", "Y", "Z", kRed, kGreen, kBlue);
    ADD_FAILURE() << "made";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.title(), "Fatal Error");
    EXPECT_EQ(error.message(), "Precondition failure: itc.hasLensParameters()");
    EXPECT_EQ(error.details(), "itc.hasLensParameters()");
    ASSERT_FALSE(error.trace().empty());
    EXPECT_EQ(error.trace().front().function(), "videoLib::Overlay3DCoordinateFrame::Overlay3DCoordinateFrame");
  }
  EXPECT_EQ(list.size(), 0u) << "nothing appended";
}

std::set<const OverlayObject*> itemsOf(const Overlay3DCoordinateFrame& frame)
{
  // Addresses serve as identity: when two such sets are merged, an object held by both frames
  // counts once.
  std::set<const OverlayObject*> items;
  for (const auto& item : frame.items())
    items.insert(item.get());
  return items;
}

QImage pictureOf(const OverlayObject& frame, const std::string& suffix)
{
  return paintObject(frame, ov::image::coords::ImageTransformChain(), 2.0f, suffix);
}

TEST(Overlay3DCoordinateFrameTest, ClonesAndCopiedDataShareNoShape)
{
  const ov::image::coords::ImageTransformChain chain(lens());
  const Overlay3DCoordinateFrame frame = frameOf(turnedPose(), chain, "X", "Y", "Z");
  const auto clone = frame.clone();
  const auto* cloned = dynamic_cast<const Overlay3DCoordinateFrame*>(clone.get());
  ASSERT_NE(cloned, nullptr);
  // The frame's own colour is that of its x axis.
  EXPECT_EQ(cloned->colour().rgba(), kRed);
  EXPECT_EQ(cloned->items().size(), frame.items().size());
  std::set<const OverlayObject*> all = itemsOf(frame);
  all.merge(itemsOf(*cloned));
  // 15 items from each frame; a single shared one would bring the count down to 29.
  EXPECT_EQ(all.size(), 30u) << "no shape shared";
  const QImage painted = pictureOf(frame, "_frame");
  // Rules out that the comparison below is between two black pictures.
  EXPECT_GT(litCount(painted), 0);
  EXPECT_EQ(pictureOf(*cloned, "_clone"), painted);

  // Differs from the source in pose and has no labels, so copyData() has to replace the items and
  // not merely update them: 12 become 15.
  Overlay3DCoordinateFrame other = frameOf(Pose({1, 0, 0, 0}, {0, 0, 0.4}), chain);
  ASSERT_EQ(other.items().size(), 12u);
  other.copyData(static_cast<const OverlayObject&>(frame));
  EXPECT_EQ(other.items().size(), 15u);
  all = itemsOf(frame);
  all.merge(itemsOf(other));
  EXPECT_EQ(all.size(), 30u);
  EXPECT_EQ(pictureOf(other, "_copied"), painted);
}

} // namespace overlay3_d_coordinate_frame_test
