/*
 * Turns a grey image into scored detections through a chain of free functions that share no state.
 * detect optionally turns the image, then acceptedWindows builds the scale levels, makes integral
 * images of each, classifies them and converts accepted result pixels to boxes in image pixels.
 * groupWindows averages neighbouring boxes into detections, detect moves these back if the image
 * was turned, and match scores them against the boxes from readBoxes. Coordinates put pixel
 * centres on whole numbers, so box edges at scale 1 lie on halves.
 */
#include "Level0Recall.h"

#include "posekit/facedetection/FaceDetectorModel.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Integral.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/image/png/PngLoad.h"

#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QList>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace posekit::level0recall {

using namespace ov::image;
using ov::learning::cascade::ImageClassificationCascade;
using ov::vector::iVector2;

double intersectionOverUnion(const Box& a, const Box& b)
{
  const double w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  // Boxes that are apart or only touch end here, as do empty ones, so the division below has a
  // positive denominator. Two 10 x 10 boxes shifted by 5 overlap in 50, giving 50 / 150 = 0.33.
  if (w <= 0 || h <= 0)
    return 0.0;
  const double overlap = w * h;
  return overlap / (a.w * a.h + b.w * b.h - overlap);
}

Level0Model loadModel(const QByteArray& bytes)
{
  QDataStream stream(bytes);
  // The version must be set before load, because QDataStream decodes by the version in force.
  ov_ks_fsv2::facedetector::setFaceDetectorModelInputQDataStreamVersion(stream);
  ov_ks_fsv2::facedetector::FaceDetectorModel read;
  ov_ks_fsv2::facedetector::load(stream, read);
  Level0Model model;
  model.roll_step_deg = read.roll_step_deg;
  model.depth_ratio = read.depth_ratio;
  model.cascade = read.cascade_data; // builds the evaluator
  return model;
}

// Each level is resized from the full image, not from the level before, so interpolation losses do
// not add up. The window sides must be positive, or the loop would not end.
std::vector<Level> scaleLevels(const Image<GRAY_8U>& gray, const iVector2& window)
{
  std::vector<Level> levels;
  for (int k = 0;; ++k) {
    const double factor = std::pow(kScaleStep, k);
    const int cols = static_cast<int>(std::floor(gray.cols() / factor));
    const int rows = static_cast<int>(std::floor(gray.rows() / factor));
    // One window needs window - 1 pixels, and the windows of row and column 0 are rejected.
    if (cols < window[0] || rows < window[1])
      break;
    Level& level = levels.emplace_back();
    // Level 0 skips the interpolation and keeps the default scales of 1.
    if (k == 0) {
      ops::create::copyImageBase(gray, level.image);
      continue;
    }
    level.image.resize(iVector2(cols, rows));
    ops::geom::resize(gray, level.image, ops::InterpolationMode::linear());
    // Corner alignment maps the first and last pixel centres onto each other, so the scale differs
    // slightly from the step: 100 columns shrink to floor(100 / 1.1) = 90, and the scale is 99 /
    // 89 = 1.112.
    level.scale_x = (gray.cols() - 1.0) / (cols - 1.0);
    level.scale_y = (gray.rows() - 1.0) / (rows - 1.0);
  }
  return levels;
}

Integrals integrals(const Image<GRAY_8U>& image)
{
  Integrals out;
  // At 32767 pixels the largest sum of squares is 32767 x 255 x 255 = 2130674175, which still fits
  // a signed 32-bit integer. The product is taken in 64 bits so that it cannot overflow itself.
  out.wide = std::int64_t{image.cols()} * image.rows() > 32767;
  if (out.wide) {
    ops::integral::sqrIntegral(image, out.sum, out.squared64);
  } else {
    ops::integral::sqrIntegral(image, out.sum, out.squared32);
    ops::integral::sqrIntegral(image, out.sum, out.squared64);
  }
  return out;
}

void classify(const ImageClassificationCascade& cascade, const Integrals& integrals,
              Image<GRAY_8U>& result)
{
  // squared32 stays empty for a wide image, so the flag has to choose the overload.
  if (integrals.wide)
    cascade.classify(integrals.sum, integrals.squared64, nullptr, result, true);
  else
    cascade.classify(integrals.sum, integrals.squared32, nullptr, result, true);
}

std::vector<Window> acceptedWindows(const ImageClassificationCascade& cascade,
                                    const Image<GRAY_8U>& gray, std::int64_t* windows_evaluated)
{
  const iVector2 window = cascade.data().window_size;
  // A result pixel stands for the window whose first corner lies this offset up and left of it.
  // With 21 corners the offset is 10, so result column 15 means corner x = 5.
  const iVector2 offset((window[0] - 1) / 2, (window[1] - 1) / 2);
  const coords::ImageTransformChain& image_chain = gray.transformChain();
  std::vector<Window> out;
  std::int64_t evaluated = 0;
  for (const Level& level : scaleLevels(gray, window)) {
    Image<GRAY_8U> result;
    classify(cascade, integrals(level.image), result);
    // A row of n pixels has n + 1 corners. For 30 pixels and a window of 21 corners that makes 11
    // positions, and 10 once the rejected column 0 is left out.
    evaluated += std::int64_t{level.image.cols() + 1 - window[0]} *
                 (level.image.rows() + 1 - window[1]);
    const double sx = level.scale_x, sy = level.scale_y;
    for (int py = 0; py < result.rows(); ++py) {
      const unsigned char* row = result.rowPointer(py);
      for (int px = 0; px < result.cols(); ++px) {
        if (row[px] == 0)
          continue;
        // The window at integral corner (x, y) covers level pixels x .. x + window - 2.
        const int x = px - offset[0];
        const int y = py - offset[1];
        Window w;
        // The half pixel moves from the first pixel's centre to its outer edge. With x = 5, 21
        // corners and scale 1, pixels 5 to 24 give a box from 4.5 to 24.5, 20 wide.
        w.box = Box{(x - 0.5) * sx, (y - 0.5) * sy, (window[0] - 1) * sx, (window[1] - 1) * sy};
        // The reference point as the detector takes it: the result pixel through the result's
        // transform chain (which holds the cascade's whole-pixel translation) into the image.
        // The image has no lens, so the point goes through the chains' 2-D parts, which the
        // detector's camera chains share.
        const ov::vector::dVector2 reference = image_chain.p_from_l(
            result.transformChain().l_from_p(ov::vector::dVector2(px, py)));
        w.reference_x = reference.x();
        w.reference_y = reference.y();
        w.scale = sx;
        out.push_back(w);
      }
    }
  }
  if (windows_evaluated != nullptr)
    *windows_evaluated = evaluated;
  return out;
}

std::vector<Detection> groupWindows(const std::vector<Window>& windows)
{
  // Union-find over all pairs, so the time grows with the square of the window count. For boxes 20
  // wide the tolerance is 4: windows at x = 0, 3 and 6 form one group, though the outer two are 6
  // apart.
  const std::size_t n = windows.size();
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  auto root = [&](std::size_t i) {
    // Each step also points the entry at its grandparent, which shortens later walks.
    while (parent[i] != i)
      i = parent[i] = parent[parent[i]];
    return i;
  };
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const Box& a = windows[i].box;
      const Box& b = windows[j].box;
      // The tolerance comes from the widths alone and serves the vertical comparisons too.
      const double delta = kGroupTolerance * (a.w + b.w) / 2;
      if (std::abs(a.x - b.x) <= delta && std::abs(a.y - b.y) <= delta &&
          std::abs(a.w - b.w) <= delta && std::abs(a.h - b.h) <= delta)
        parent[root(i)] = root(j);
    }
  // These are running sums, so scale must start at 0 and not at its default of 1.
  std::vector<Detection> groups(n, Detection{Box{}, 0.0, 0.0, 0.0, 0});
  for (std::size_t i = 0; i < n; ++i) {
    Detection& d = groups[root(i)];
    const Window& w = windows[i];
    d.box.x += w.box.x;
    d.box.y += w.box.y;
    d.box.w += w.box.w;
    d.box.h += w.box.h;
    d.reference_x += w.reference_x;
    d.reference_y += w.reference_y;
    d.scale += w.scale;
    ++d.windows;
  }
  std::vector<Detection> out;
  for (Detection& d : groups) {
    // This also drops the slots of windows that are not a root, whose count stayed 0.
    if (d.windows < kMinGroupSize)
      continue;
    const double m = d.windows;
    d.box = Box{d.box.x / m, d.box.y / m, d.box.w / m, d.box.h / m};
    d.reference_x /= m;
    d.reference_y /= m;
    d.scale /= m;
    out.push_back(d);
  }
  return out;
}

namespace {

// The backward map of a turn by `degrees` about the image centre: destination to source.
ov::matrix::dMatrix3x3 turnBack(const Image<GRAY_8U>& gray, double degrees)
{
  const double a = degrees * M_PI / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const double cx = (gray.cols() - 1) / 2.0, cy = (gray.rows() - 1) / 2.0;
  ov::matrix::dMatrix3x3 m;
  m(0, 0) = c;
  m(0, 1) = -s;
  // The translations keep the centre fixed. For 101 x 51 pixels and 90 degrees they are 75 and
  // -25: (50, 25) maps to itself, and destination (50, 0) reads source (75, 25), so what was right
  // of the centre moves above it.
  m(0, 2) = cx - c * cx + s * cy;
  m(1, 0) = s;
  m(1, 1) = c;
  m(1, 2) = cy - s * cx - c * cy;
  m(2, 0) = 0.0;
  m(2, 1) = 0.0;
  m(2, 2) = 1.0;
  return m;
}

} // namespace

Image<GRAY_8U> rotated(const Image<GRAY_8U>& gray, double degrees)
{
  // The size is kept so that detect can rebuild the same matrix from the unturned image; whatever
  // turns past the border is cut off.
  Image<GRAY_8U> out(gray.size());
  ops::geom::warpAffine(gray, turnBack(gray, degrees), out, ops::INTERPOLATION_LINEAR);
  return out;
}

std::vector<Detection> detect(const ImageClassificationCascade& cascade, const Image<GRAY_8U>& gray,
                              double degrees)
{
  if (degrees == 0.0)
    return groupWindows(acceptedWindows(cascade, gray));
  std::vector<Detection> detections = groupWindows(acceptedWindows(cascade, rotated(gray, degrees)));
  // The warp's matrix already leads from the turned image to the source, so it brings points back
  // without an inversion.
  const ov::matrix::dMatrix3x3 m = turnBack(gray, degrees);
  auto back = [&](double& x, double& y) {
    // Both results are computed before either is stored, since x and y are also the inputs.
    const double u = m(0, 0) * x + m(0, 1) * y + m(0, 2);
    const double v = m(1, 0) * x + m(1, 1) * y + m(1, 2);
    x = u;
    y = v;
  };
  for (Detection& d : detections) {
    double cx = d.box.centreX(), cy = d.box.centreY();
    back(cx, cy);
    d.box.x = cx - d.box.w / 2;
    d.box.y = cy - d.box.h / 2;
    back(d.reference_x, d.reference_y);
  }
  return detections;
}

MatchResult match(const std::vector<Detection>& detections, const std::vector<Box>& boxes)
{
  struct Pair
  {
    double iou;
    std::size_t detection, box;
  };
  std::vector<Pair> pairs;
  for (std::size_t d = 0; d < detections.size(); ++d)
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      const double iou = intersectionOverUnion(detections[d].box, boxes[b]);
      if (iou > kMatchIoU)
        pairs.push_back({iou, d, b});
    }
  // Greedy choice, with ties kept in detection order, then box order. It need not find the most
  // boxes: with overlaps d0-b0 0.6, d0-b1 0.5 and d1-b0 0.4, d0 takes b0, and both b1 and d1 stay
  // unmatched.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& a, const Pair& b) { return a.iou > b.iou; });
  MatchResult r;
  r.boxes = static_cast<int>(boxes.size());
  r.found_by.assign(boxes.size(), -1);
  std::vector<bool> used(detections.size(), false);
  for (const Pair& p : pairs)
    if (!used[p.detection] && r.found_by[p.box] < 0) {
      used[p.detection] = true;
      r.found_by[p.box] = static_cast<int>(p.detection);
      ++r.found;
    }
  // A second detection on a box already taken counts here too.
  r.others = static_cast<int>(std::count(used.begin(), used.end(), false));
  return r;
}

std::vector<Box> readBoxes(const QByteArray& text)
{
  const QList<QByteArray> lines = text.split('\n');
  std::vector<Box> boxes;
  // The index is shared with the corner loop and with fail, which reports it counted from 1.
  int i = 0;
  auto fail = [&](const std::string& why) {
    throw std::runtime_error("box file, line " + std::to_string(i + 1) + ": " + why);
  };
  for (; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (line.isEmpty())
      continue;
    if (!line.startsWith("detection_"))
      fail("expected detection_N");
    double r0 = 1e300, r1 = -1e300, c0 = 1e300, c1 = -1e300;
    for (int k = 0; k < 4; ++k) {
      // Corner lines must follow directly: a blank line is skipped between boxes but fails inside
      // one.
      if (++i >= lines.size())
        fail("a box needs four corners");
      const QList<QByteArray> words = lines[i].simplified().split(' ');
      bool ok_r = false, ok_c = false;
      const double row = words.size() == 2 ? words[0].toDouble(&ok_r) : 0.0;
      const double col = words.size() == 2 ? words[1].toDouble(&ok_c) : 0.0;
      if (!ok_r || !ok_c)
        fail("expected \"row column\"");
      // The corners may come in any order. Rows 10 and 50 with columns 20 and 60 give x = 20, y =
      // 10 and a size of 40 x 40.
      r0 = std::min(r0, row);
      r1 = std::max(r1, row);
      c0 = std::min(c0, col);
      c1 = std::max(c1, col);
    }
    boxes.push_back(Box{c0, r0, c1 - c0, r1 - r0});
  }
  return boxes;
}

std::string sampleFolder()
{
  const QByteArray cache = qgetenv("XDG_CACHE_HOME");
  // An unset and an empty variable both lead to the home folder.
  const QString base = cache.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache")
                                       : QString::fromLocal8Bit(cache);
  return (base + QStringLiteral("/posekit/samples")).toStdString();
}

Image<GRAY_8U> loadGray(const std::string& path)
{
  const std::shared_ptr<ImageBase> image = io::png::load(ov::string::String(path.c_str()));
  Image<GRAY_8U> gray;
  ops::convert::convertImageBase(*image, gray, 0);
  return gray;
}

} // namespace posekit::level0recall
