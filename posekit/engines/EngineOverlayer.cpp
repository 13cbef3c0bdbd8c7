/*
 * Draws the engine output for one camera image: the tracker's state as text, then for each face a
 * coordinate frame, a mask and landmark squares. draw() brings the frame into its face-set form
 * and calls drawFace, which finds the remembered model by face id, refits its mesh when the
 * reference landmarks change and passes it to drawMask. Mask points come partly from tracked
 * landmarks and partly from the fitted mesh, both in head coordinates, and are projected just
 * before drawing. The point lists are members reused between calls, so calls on one object must
 * not overlap.
 */
#include "posekit/engines/EngineOverlayer.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/engines/detail/QtColours.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/foundation/String.h"
#include "posekit/headmodel/HeadMesh.h"
#include "posekit/headmodel/HeadModelDataUtils.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/videopipe/OverlayData.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

namespace ov::engine {

namespace {

using namespace detail;

constexpr std::array<std::int32_t, 3> kBrow300{300, 301, 302};
constexpr std::array<std::int32_t, 3> kBrow400{400, 401, 402};
// The position in this list selects the entry of lidSubstitutes, so both must keep the same order:
// lid 602 is at index 1 and takes lidSubstitutes[1].
constexpr std::array<std::int32_t, 4> kSubstitutedLids{601, 602, 701, 702};

bool isLipLandmark(std::int32_t id)
{
  return id == 4 || (id >= 100 && id <= 105) || (id >= 200 && id <= 207);
}

bool isBrowLandmark(std::int32_t id)
{
  return (id >= 300 && id <= 302) || (id >= 400 && id <= 402);
}

/// The points of the ids in the face's landmarks (head coordinates); false when one is
/// missing.
template <std::size_t N>
bool landmarkPoints(const ov::eod::FaceOutputDataV2& face, const std::array<std::int32_t, N>& ids,
                    EngineOverlayer::Points& points)
{
  // The points keep the order of the ids, which callers rely on when they index them. On false the
  // list holds only the points found before the missing one.
  points.clear();
  for (const std::int32_t id : ids) {
    const auto found = face.landmarks().find(id);
    if (found == face.landmarks().end())
      return false;
    points.emplace_back(found->second.x, found->second.y, found->second.z);
  }
  return true;
}

ov::vector::fVector2 project(const ov::image::ImageBase& image, const EngineOverlayer::Pose& pose,
                             const ov::vector::dVector3& h)
{
  // The pose takes the head point to world coordinates and the transform chain takes it on into
  // the image. The chain needs lens parameters, which drawFace checks before anything is
  // projected.
  const ov::vector::dVector2 l = image.transformChain().l_from_w(pose.transformPoint(h));
  return ov::vector::fVector2(static_cast<float>(l.x()), static_cast<float>(l.y()));
}

void drawPolyline(const EngineOverlayer::Points& points, const EngineOverlayer::Pose& pose,
                  const ov::image::ImageBase& image, QRgb colour, videoLib::OverlayData& layer)
{
  if (points.size() < 2)
    return;
  std::vector<ov::vector::fVector2> projected;
  projected.reserve(points.size());
  for (const ov::vector::dVector3& p : points)
    projected.push_back(project(image, pose, p));
  layer.addPolyline(projected, true, colour, 1.0f);
}

void log(const std::string& text, int line, const char* function)
{
  Debug::logMessage(text, Debug::CodeLocation(line, __FILE__, function));
}

} // namespace

const FaceMaskMeshPoints& FaceMaskMeshPoints::genericHeadMesh()
{
  // Each number is a vertex index into the head mesh, so the lists only fit a mesh with this
  // vertex numbering. The local static is built once, and every caller gets the same object.
  static const FaceMaskMeshPoints points{{47, 20, 52, 44, 112, 116, 88, 114},
                                         {47, 10, 46, 14},
                                         {29, 11, 49, 48, 115, 80, 97},
                                         {82, 113, 79, 114},
                                         {61, 59, 122, 120}};
  return points;
}

// The four tables are the same colour cycle at different offsets, so the three axes and the mask
// of one face always differ. Face index 7 wraps to 1 and gets green, blue and cyan axes with a red
// mask.
const std::array<QRgb, 6> EngineOverlayer::kAxisX{kRed, kGreen, kBlue, kCyan, kMagenta, kYellow};
const std::array<QRgb, 6> EngineOverlayer::kAxisY{kGreen, kBlue, kCyan, kMagenta, kYellow, kRed};
const std::array<QRgb, 6> EngineOverlayer::kAxisZ{kBlue, kCyan, kMagenta, kYellow, kRed, kGreen};
const std::array<QRgb, 6> EngineOverlayer::kMaskColour{kYellow, kRed, kGreen, kBlue, kCyan, kMagenta};

EngineOverlayer::FaceColours EngineOverlayer::faceColours(std::size_t index) noexcept
{
  const std::size_t i = index % 6;
  return {kAxisX[i], kAxisY[i], kAxisZ[i], kMaskColour[i]};
}

EngineOverlayer::EngineOverlayer() : _meshPoints(FaceMaskMeshPoints::genericHeadMesh()) {}

EngineOverlayer::~EngineOverlayer() = default;

void EngineOverlayer::HODModel::updateReferencePoints(const ov::eod::FaceOutputDataV2* face)
{
  Points fitting;
  // All six landmarks are needed. When the face is empty or one is missing, the earlier points and
  // mesh stay in use; equal points do not trigger another fit.
  if (face && landmarkPoints(*face, std::array<std::int32_t, 6>{0, 1, 2, 3, 4, 5}, fitting) && fitting != points) {
    points = std::move(fitting);
    dirty = true;
  }
  if (points.size() != HeadModel::HeadModelDataUtils::NUM_REF_POINTS || !dirty)
    return;
  // Tried once per change of the points: a fit that fails now fails again on the same ones.
  dirty = false;
  try {
    // The fit fills a new mesh, so another holder of the previous one does not see it change. If
    // fitting throws, the mesh is dropped and drawFace leaves out the mask until the points
    // change.
    mesh = std::make_shared<FaceMeshPack::HeadMesh>();
    HeadModel::HeadModelDataUtils::loadAndFitMeshToReferencePoints(points, *mesh);
  } catch (const std::exception& e) {
    mesh.reset();
    log(e.what(), __LINE__, "ov::engine::EngineOverlayer::HODModel::updateReferencePoints");
  }
}

// Keeps the models in order of use, the latest at the front. With room for three and the ids 3, 1,
// 2 in the list, asking for 7 recycles the model of 2 and leaves 7, 3, 1. Splicing moves list
// nodes without copying, so references to the other models stay valid.
EngineOverlayer::HODModel& EngineOverlayer::faceModel(std::int32_t face_id)
{
  const auto found = std::find_if(_faceModels.begin(), _faceModels.end(),
                                  [&](const HODModel& model) { return model.faceId == face_id; });
  if (found != _faceModels.end()) {
    _faceModels.splice(_faceModels.begin(), _faceModels, found);
    return _faceModels.front();
  }
  if (_faceModels.size() < static_cast<std::size_t>(kMaxFaceModels)) {
    _faceModels.emplace_front();
  } else {
    _faceModels.splice(_faceModels.begin(), _faceModels, std::prev(_faceModels.end()));
    // The recycled model is emptied first, otherwise the new face would start with the points and
    // mesh of the old one.
    _faceModels.front() = HODModel{};
  }
  _faceModels.front().faceId = face_id;
  return _faceModels.front();
}

void EngineOverlayer::draw(const ov::image::ImageBase& image, ov::eod::EngineOutputData& frame,
                           videoLib::OverlayData& layer2, videoLib::OverlayData& layer5,
                           videoLib::OverlayData& layer3, videoLib::OverlayData& layer6)
{
  const std::shared_ptr<ov::eod::EngineStateOutputData> engine_state = frame.engineStateOutputData();
  const std::shared_ptr<ov::eod::HeadTrackerStateOutputData> tracker_state =
      engine_state ? engine_state->headtrackerStateOutputData() : nullptr;
  if (tracker_state) {
    const char* text = "";
    QRgb colour = kRed;
    switch (tracker_state->state()) {
    case -1: text = "HT: Invalid"; break;
    case 1: text = "HT: BControl"; break;
    case 2: text = "HT: Init"; break;
    case 3: text = "HT: Search"; colour = kYellow; break;
    case 4: text = "HT: Track"; colour = kGreen; break;
    // Any other state keeps the empty text and the red colour.
    default: break;
    }
    // Two or more remembered face models make the text yellow whatever the state. The count is
    // taken before this frame's faces are looked up.
    if (_faceModels.size() >= 2)
      colour = kYellow;
    videoLib::OverlayTextStyle style;
    // The anchor is given in pixels, 10 columns in from the image width and at row 25, for example
    // (630, 25) at 640 columns, and then converted to the coordinates the layer uses.
    const ov::vector::dVector2 at = image.l_from_p(ov::vector::dVector2(image.cols() - 10.0, 25.0));
    style.position = ov::vector::fVector2(static_cast<float>(at.x()), static_cast<float>(at.y()));
    style.horizontalAlignment = 1;
    style.verticalAlignment = 0;
    style.fontSize = 0;
    style.background = false;
    layer2.addText(text, style, colour);
  }

  // This changes the shared frame itself and must run before the face sets are counted and read.
  frame.upgradeToFaceSetData();
  const std::uint8_t faces = frame.numFaceSets();
  for (std::uint8_t i = 0; i < faces; ++i)
    if (const std::shared_ptr<ov::eod::FaceSetOutputData> face_set = frame.faceSetOutputData(i))
      drawFace(i, *face_set, image, layer5, layer3, layer6);
}

void EngineOverlayer::drawFace(std::size_t index, const ov::eod::FaceSetOutputData& face_set,
                               const ov::image::ImageBase& image, videoLib::OverlayData& layer5,
                               videoLib::OverlayData& layer3, videoLib::OverlayData& layer6)
{
  const auto face = face_set.subObject<ov::eod::FaceOutputDataV2>(ov::eod::FaceOutputDataV2::OBJECT_ID);
  const auto head = face_set.subObject<ov::eod::HeadOutputDataV2>(ov::eod::HeadOutputDataV2::OBJECT_ID);
  const auto eyes = face_set.subObject<ov::eod::EyeOutputData>(ov::eod::EyeOutputData::OBJECT_ID);
  const auto closure = eyes ? eyes->eyeClosureOutputData() : nullptr;

  // Faces without a face record share the model with id -1. The lookup and refit come before the
  // early return below, so the model follows the face even while nothing is drawn.
  HODModel& model = faceModel(face ? face->faceId() : -1);
  model.updateReferencePoints(face.get());
  // Without a lens nothing of the face can be placed in the image.
  if (!head || head->trackState() == 0 || !image.transformChain().hasLensParameters())
    return;
  const Pose pose = ov::facesearch::headPoseFromOutputData(*head);
  const FaceColours colours = faceColours(index);

  if (showCoordinateFrame) {
    std::string label;
    if (face && face->glasses() == 1)
      label = "glasses";
    else if (face && face->glasses() == 0)
      label = "no glasses";
    // The line break is added only after a glasses label, giving either "blinking" alone or two
    // lines.
    if (closure && closure->blinking())
      label += label.empty() ? "blinking" : "\nblinking";
    layer5.addCoordinateFrame(pose, image.transformChain(), kAxisLength, 1.0, ov::string::String(),
                              ov::string::String(label), ov::string::String(), colours.axisX, colours.axisY,
                              colours.axisZ);
  }
  if (!face)
    return;
  if (model.mesh)
    drawMask(model, *face, pose, image, colours.mask, layer3);

  for (const auto& [id, landmark] : face->landmarks()) {
    // Ids 0 to 7 are drawn whatever the settings. Id 4 also counts as a lip landmark, so with lips
    // hidden it still appears while id 103 is skipped.
    const bool core = id >= 0 && id <= 7;
    if (!core && ((isLipLandmark(id) && !showLips) || (isBrowLandmark(id) && !showEyebrows)))
      continue;
    const ov::vector::fVector2 centre = project(image, pose, dVector3(landmark.x, landmark.y, landmark.z));
    // The corners lie half a unit from the projected centre, which gives a square of side 1 at any
    // face distance.
    const std::vector<ov::vector::fVector2> square{
        centre + ov::vector::fVector2(-0.5f, -0.5f), centre + ov::vector::fVector2(0.5f, -0.5f),
        centre + ov::vector::fVector2(0.5f, 0.5f), centre + ov::vector::fVector2(-0.5f, 0.5f)};
    layer6.addPolygon(square, true, true, kBlue, 1.0f);
  }
}

void EngineOverlayer::drawMask(const HODModel& model, const ov::eod::FaceOutputDataV2& face, const Pose& pose,
                               const ov::image::ImageBase& image, QRgb colour, videoLib::OverlayData& layer3)
{
  if (face.landmarks().empty())
    return;
  FaceMeshPack::HeadMesh& mesh = *model.mesh;
  // The jaw is copied out of the mesh because lowerJaw changes the points; the fitted mesh must
  // stay as it is for later frames.
  _jawPoints.clear();
  for (const int vertex : _meshPoints.jaw)
    _jawPoints.push_back(mesh.vertex(vertex));
  if (landmarkPoints(face, kLipContour, _lipPoints)) {
    if (showLips)
      drawPolyline(_lipPoints, pose, image, colour, layer3);
    // Runs even when the lips are hidden, so the face outline does not depend on that setting.
    lowerJaw(_lipPoints[6], _jawPoints);
  }
  if (showEyebrows) {
    if (landmarkPoints(face, kBrow300, _browPoints300))
      drawPolyline(_browPoints300, pose, image, colour, layer3);
    if (landmarkPoints(face, kBrow400, _browPoints400))
      drawPolyline(_browPoints400, pose, image, colour, layer3);
  }
  // The outline is all or nothing: both eye curves are needed, because the bridge lines below take
  // their ends from them.
  if (!showFaceOutline || !eyeCurve(face, kFirstEyeContour, mesh, _eyeCurve1) ||
      !eyeCurve(face, kSecondEyeContour, mesh, _eyeCurve2))
    return;
  drawPolyline(_jawPoints, pose, image, colour, layer3);
  drawPolyline(_eyeCurve1, pose, image, colour, layer3);
  drawPolyline(_eyeCurve2, pose, image, colour, layer3);

  const std::vector<int>* lines[3] = {&_meshPoints.bridge1, &_meshPoints.bridge2, &_meshPoints.bridge3};
  for (std::size_t k = 0; k < 3; ++k) {
    _bridgeLines[k].clear();
    for (const int vertex : *lines[k])
      _bridgeLines[k].push_back(mesh.vertex(vertex));
  }
  // The lines end at the eye curves' corners rather than at the mesh's.
  _bridgeLines[0].back() = _eyeCurve2[0];
  // Index 0 of an eye curve is its first corner and index 10 its second, so this line joins the
  // second corners of the two eyes.
  _bridgeLines[1].front() = _eyeCurve2[10];
  _bridgeLines[1].back() = _eyeCurve1[10];
  _bridgeLines[2].front() = _eyeCurve1[0];
  for (const Points& line : _bridgeLines)
    drawPolyline(line, pose, image, colour, layer3);
}

// Moves the jaw down until it leaves room below the lower lip. With the lip at y -0.05, jaw[3] at
// -0.06 and jaw[0] at 0, d is 0.01 and b is 0.01. If jaw[1] is at -0.03 and jaw[2] at -0.054, c1
// is 0.005 and c2 is 0.009. Points 1 and 6 drop by c1, points 2 to 5 by c2, and all six gain c1 in
// z; jaw[0] stays. A gap of 0.02 or more changes nothing, and D of 0 is refused as a divisor.
void EngineOverlayer::lowerJaw(const dVector3& lower_lip, Points& jaw)
{
  const double d = lower_lip.y() - jaw[3].y();
  const double D = jaw[0].y() - jaw[3].y();
  if (!(d < 0.02) || D == 0.0)
    return;
  const double b = 0.02 - d;
  const double c1 = (jaw[0].y() - jaw[1].y()) / D * b;
  const double c2 = (jaw[0].y() - jaw[2].y()) / D * b;
  for (const std::size_t k : {1u, 6u})
    jaw[k].y() -= c1;
  for (const std::size_t k : {2u, 5u, 3u, 4u})
    jaw[k].y() -= c2;
  for (const std::size_t k : {1u, 6u, 2u, 5u, 3u, 4u})
    jaw[k].z() += c1;
}

std::array<double, 3> EngineOverlayer::parabola(const dVector3& p0, const dVector3& p1, const dVector3& p2)
{
  // Cramer's rule on the rows (x^2, x, 1) = y.
  const double m[3][3] = {{p0.x() * p0.x(), p0.x(), 1.0}, {p1.x() * p1.x(), p1.x(), 1.0}, {p2.x() * p2.x(), p2.x(), 1.0}};
  const double y[3] = {p0.y(), p1.y(), p2.y()};
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  // Two points with the same x make the determinant 0. The negated test also catches NaN, and the
  // zero coefficients then describe the flat line y = 0.
  if (!(std::fabs(d) > kSingularDeterminant))
    return {0.0, 0.0, 0.0};
  std::array<double, 3> result{};
  for (int column = 0; column < 3; ++column) {
    double replaced[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        replaced[r][c] = c == column ? y[r] : m[r][c];
    result[static_cast<std::size_t>(column)] = det(replaced) / d;
  }
  return result;
}

bool EngineOverlayer::eyeCurve(const ov::eod::FaceOutputDataV2& face, const std::array<std::int32_t, 5>& ids,
                               FaceMeshPack::HeadMesh& mesh, Points& curve) const
{
  Points p;
  double f = kLidFactor;
  if (!landmarkPoints(face, ids, p)) {
    // The first corner fills the places of both lids, so the list keeps its five entries and the
    // lids can be overwritten below. Without both corners there is no curve.
    if (!landmarkPoints(face, std::array<std::int32_t, 5>{ids[0], ids[0], ids[2], ids[0], ids[0]}, p))
      return false;
    auto substitute = [&](std::int32_t lid) -> int {
      const auto at = std::find(kSubstitutedLids.begin(), kSubstitutedLids.end(), lid);
      return at == kSubstitutedLids.end() ? -1 : _meshPoints.lidSubstitutes[static_cast<std::size_t>(at - kSubstitutedLids.begin())];
    };
    const int upper = substitute(ids[1]);
    const int lower = substitute(ids[3]);
    if (upper < 0 || lower < 0)
      return false;
    p[1] = mesh.vertex(upper);
    p[3] = mesh.vertex(lower);
    f = kSubstituteLidFactor;
  }
  // The lids are placed evenly about the mean height of the corners. With lids at 0.012 and 0.002,
  // h is 0.005; with corners at 0.004 and 0.006, the middle is 0.005, so a factor of 2 would give
  // 0.015 and -0.005.
  const double h = std::fabs(p[1].y() - p[3].y()) * 0.5;
  const double middle = (p[0].y() + p[2].y()) / 2.0;
  p[1].y() = middle + h * f;
  p[3].y() = middle - h * f;
  // Shifts the second corner by 0.01 against the sign of its x, so 0.03 becomes 0.02. This must
  // precede the parabolas and steps, which use the shifted corner.
  p[2].x() += p[2].x() > 0.0 ? -0.01 : 0.01;

  const std::array<double, 3> upper = parabola(p[0], p[1], p[2]);
  const std::array<double, 3> lower = parabola(p[0], p[3], p[2]);
  const double dx = (p[0].x() - p[2].x()) / 10.0;
  const double dz = (p[0].z() - p[2].z()) / 10.0;
  curve.assign(kEyeCurvePoints, dVector3(0.0, 0.0, 0.0));
  // Eleven points run along the upper lid from the first corner to the second, at equal steps in x
  // and z.
  for (int k = 0; k <= 10; ++k) {
    const double x = p[0].x() - k * dx;
    curve[static_cast<std::size_t>(k)] = dVector3(x, upper[0] * x * x + upper[1] * x + upper[2], p[0].z() - k * dz);
  }
  // The lower lid fills indices 20 down to 11, so the list reads on from the second corner back to
  // the first. k stops at 9 because index 10 already holds the second corner.
  for (int k = 0; k <= 9; ++k) {
    const double x = p[0].x() - k * dx;
    curve[static_cast<std::size_t>(20 - k)] =
        dVector3(x, lower[0] * x * x + lower[1] * x + lower[2], p[0].z() - k * dz);
  }
  return true;
}

} // namespace ov::engine
