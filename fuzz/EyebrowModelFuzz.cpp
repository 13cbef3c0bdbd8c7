// Feeds arbitrary bytes to the eyebrow shape model reader and samples the curves of what it
// read. Any input must end in a model (sound, defaulted or with a failed status), never a crash,
// a hang or an allocation the input cannot carry. Seeds: EyebrowModelSeeds (the synthetic
// model of the tests, the shipped model, and an input whose basis is shorter than the mean,
// which once made the sampling read past the basis).

#include "posekit/facetrackers/EyebrowPCAShapeModel.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
  QDataStream stream(bytes);
  FaceTrackerPack::EyebrowPCAShapeModel model;
  stream >> model;
  if (model.upperBounds().size() != model.lowerBounds().size())
    __builtin_trap();
  std::vector<ov::vector::dVector2> eyebrow0(4), eyebrow1(4);
  model.computeEyebrowPoints(std::vector<double>(model.shapeModel().numBases(), 0.1), eyebrow0, eyebrow1);
  return 0;
}
