// Feeds arbitrary bytes to the cascade converter's XML reader
// (tools/pk-cascade-convert). Any input must end in a cascade or a
// ConversionError: never a crash, an overrun or an allocation beyond the
// reader's caps. What it reads must convert or be refused, and what converts
// must load through the library's cascade readers and build its evaluator, so
// the converter never writes a model the library refuses.
//
// Seeds: fuzz/CascadeXmlSeeds.

#include "CascadeConversion.h"

#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/facedetection/FaceDetectorModel.h"
#include "posekit/learning/ImageClassificationCascade.h"
#include "posekit/learning/ModelStreamHeader.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using namespace posekit::cascadeconvert;
  static const bool started = (ov::initializeFoundation(), true);
  (void)started;
  const QByteArray xml(reinterpret_cast<const char*>(data), static_cast<int>(size));
  HaarCascade cascade;
  try {
    cascade = readHaarCascade(xml);
  } catch (const ConversionError&) {
    return 0;
  }
  // Stages of 17 to 24 members enumerate up to 2^24 leaf combinations: correct but too slow to
  // fuzz.
  for (const HaarStage& stage : cascade.stages)
    if (stage.stumps.size() > 16 && stage.stumps.size() <= kMaxEnumerated)
      return 0;
  QByteArray model;
  try {
    model = writeModel(convert(cascade, ModelValues{}));
  } catch (const ConversionError&) {
    return 0;
  }
  // A written model must load: any library exception here is a converter fault.
  QDataStream stream(model);
  ov_ks_fsv2::facedetector::setFaceDetectorModelInputQDataStreamVersion(stream);
  ov_ks_fsv2::facedetector::FaceDetectorModel read;
  ov_ks_fsv2::facedetector::load(stream, read);
  ov::learning::cascade::ImageClassificationCascade loaded;
  loaded = read.cascade_data; // builds the evaluator
  if (!stream.atEnd() || loaded.data().stages.size() != cascade.stages.size())
    std::abort();
  return 0;
}
