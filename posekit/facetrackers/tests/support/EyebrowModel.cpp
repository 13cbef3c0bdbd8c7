/*
 * Supplies a small eyebrow shape model and writes it out as a complete model file. The mean and
 * the bases are built once, on first use, and handed out by reference. The file writer combines
 * them into a shape model, has mouthShapeModelFile serialise it, and places the result between a
 * version number and the tracking parameters.
 */
#include "EyebrowModel.h"

#include "DrawnLips.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <QtCore/QDataStream>

#include <cmath>
#include <numbers>
#include <utility>

namespace posekit::test {

using ov::vector::dVector2;

const std::vector<dVector2>& syntheticEyebrowMean()
{
  // The two eyebrows mirror each other about x = 0.5: points 0 and 5, 1 and 4, 2 and 3 have x
  // values adding up to 1 and equal y.
  static const std::vector<dVector2> mean{
      {0.289538852960819, 0.61724354396705},  {0.503057485195906, 0.603472369100622},
      {0.709645663846838, 0.660181420191451}, {0.290354336153159, 0.660181420191451},
      {0.496942514804093, 0.603472369100622}, {0.71046114703918, 0.61724354396705}};
  return mean;
}

const std::vector<std::vector<dVector2>>& syntheticEyebrowBases()
{
  static const std::vector<std::vector<dVector2>> bases = [] {
    // y weights of the six points, each row normalised below.
    const double rows[5][6] = {{1, 1, 1, 1, 1, 1},
                               {-1, 2, -1, -1, 2, -1},
                               {-1, 0, 1, 1, 0, -1},
                               {1, 1, 1, -1, -1, -1},
                               {-1, 2, -1, 1, -2, 1}};
    std::vector<std::vector<dVector2>> out;
    for (const auto& row : rows) {
      double norm = 0.0;
      for (double w : row)
        norm += w * w;
      // The rows are already orthogonal, so dividing by the length makes them orthonormal. Row 2
      // has length 2, giving weights of ±0.5 and 0.
      norm = std::sqrt(norm);
      std::vector<dVector2> basis;
      for (double w : row)
        basis.emplace_back(0.0, w / norm);
      out.push_back(std::move(basis));
    }
    return out;
  }();
  return bases;
}

QByteArray syntheticEyebrowModelFile()
{
  const HeadModelPack::LinearShapeModel<dVector2> shape(syntheticEyebrowMean(), syntheticEyebrowBases());
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << quint32{1};
  const QByteArray shape_bytes = mouthShapeModelFile(shape);
  // Written raw because operator<< for a QByteArray would put a length in front and shift
  // everything after it.
  out.writeRawData(shape_bytes.constData(), static_cast<int>(shape_bytes.size()));
  out << 0.0 << 0.95 << -0.25 << 3.5 << 2.5 << 0.15 << std::numbers::pi / 12.0;
  const std::pair<double, double> bounds[] = {{-0.6, 0.6}, {-0.5, 0.5}, {-0.2, 0.25}, {-0.2, 0.2}, {-0.2, 0.2}};
  for (const auto& [lower, upper] : bounds)
    out << lower << upper;
  return bytes;
}

} // namespace posekit::test
