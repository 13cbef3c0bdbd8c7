// Feeds arbitrary bytes to the detection cascade readers: the model stream
// header or a fixed stream version, then the load of an ImageClassificationCascade
// (which builds its evaluator), and, when that succeeds, classify on a small
// fixed integral image. Any input must end in a cascade or a library error:
// never a crash, an overrun or an allocation beyond what the input can carry.
// What loads must also behave: its data meets the readers' rules, the result
// is 0 outside the windows' pixels, and the four-lane path and the scalar twin
// decide every window alike.
//
// Input: byte 0 picks the reading (bit 0: header first, else bit 1 chooses
// stream version 11 or 12; bit 2: a device that cannot tell its size; bit 3:
// the 32-bit squared integral; bit 4: no normalisation); the rest is the stream.
//
// Seeds: fuzz/CascadeSeeds.

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Integral.h"
#include "posekit/learning/ImageClassificationCascade.h"
#include "posekit/learning/ImageClassificationCascadeSSE.h"
#include "posekit/learning/ModelStreamHeader.h"
#include "posekit/learning/detail/CascadeDataChecks.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::learning::cascade::ImageClassificationCascade;
using ov::learning::cascade::ImageClassificationCascadeSSE;
using ov::vector::iVector2;

struct Integrals
{
  Image<GRAY_32S> sum;
  Image<GRAY_64F> squared64;
  Image<GRAY_32S> squared32;
};

const Integrals& integrals()
{
  static const std::unique_ptr<Integrals> images = [] {
    Image<GRAY_8U> gray(iVector2(37, 29));
    for (int y = 0; y < gray.rows(); ++y)
      for (int x = 0; x < gray.cols(); ++x)
        gray.pixelAt(x, y).set(static_cast<std::uint8_t>((x * 37 + y * y * 11 + (x ^ y) * 5) % 256));
    auto i = std::make_unique<Integrals>();
    Image<GRAY_32S> sum32;
    ops::integral::sqrIntegral(gray, i->sum, i->squared64);
    ops::integral::sqrIntegral(gray, sum32, i->squared32);
    return i;
  }();
  return *images;
}

std::optional<ImageClassificationCascade> load(QDataStream& stream, int mode)
{
  ImageClassificationCascade cascade;
  try {
    if ((mode & 1) != 0)
      ov::learning::cascade::setImageClassificationCascadeDataInputQDataStreamVersion(stream);
    else
      stream.setVersion((mode & 2) != 0 ? QDataStream::Qt_4_6 : QDataStream::Qt_4_5);
    load(stream, cascade);
  } catch (const ov::exception::InternalException&) {
    return std::nullopt;
  } catch (const boost::numeric::bad_numeric_cast&) {
    return std::nullopt; // a window extent beyond the int range
  }
  return cascade;
}

void exercise(const ImageClassificationCascade& cascade, int mode)
{
  const auto& data = cascade.data();
  if (!ov::learning::cascade::detail::meetsReaderRules(data))
    __builtin_trap();

  const Integrals& in = integrals();
  const bool normalise = (mode & 16) == 0;
  Image<GRAY_8U> result;
  try {
    if ((mode & 8) != 0)
      cascade.classify(in.sum, in.squared32, nullptr, result, normalise);
    else
      cascade.classify(in.sum, in.squared64, nullptr, result, normalise);
  } catch (const ov::exception::InternalException&) {
    return; // a window larger than the image, a 32-bit variance it cannot hold, a wild anchor
  }

  const iVector2 windows(in.sum.cols() - data.window_size[0] + 1,
                         in.sum.rows() - data.window_size[1] + 1);
  const iVector2 offset((data.window_size[0] - 1) / 2, (data.window_size[1] - 1) / 2);
  for (int y = 0; y < result.rows(); ++y)
    for (int x = 0; x < result.cols(); ++x) {
      const std::uint8_t v = result.pixelAt(x, y).get();
      if (v != 0 && (v != 255 || !iRect2D(offset, windows).contains(iVector2(x, y))))
        __builtin_trap();
    }

  // The twin over every column decides as classify did (whose rows and columns 0 stay 0 under
  // normalisation).
  const ImageClassificationCascadeSSE sse(data);
  Image<GRAY_32F> variance;
  if (normalise) {
    if ((mode & 8) != 0)
      ops::integral::variance(in.sum, in.squared32, iRect2D(1, 1, windows[0] - 1, windows[1] - 1),
                              data.window_size, variance);
    else
      ops::integral::variance(in.sum, in.squared64, iRect2D(1, 1, windows[0] - 1, windows[1] - 1),
                              data.window_size, variance);
  } else {
    variance.resize(windows);
    ops::create::set<GRAY_32F>(1.0f, variance);
  }
  std::vector<ImageClassificationCascadeSSE::CascadeStage> stages;
  ImageClassificationCascadeSSE::convert(in.sum.stepBytes() / 4, data, stages);
  Image<GRAY_8U> twin(in.sum.size());
  ops::create::set<GRAY_8U>(255, twin);
  sse.classifyScalar(variance, offset, iRect2D(iVector2(0, 0), windows), data.window_size, in.sum,
                     stages, twin);
  for (int y = 0; y < windows[1]; ++y)
    for (int x = 0; x < windows[0]; ++x) {
      const bool edge = normalise && (x == 0 || y == 0);
      const std::uint8_t expected = edge ? 0 : twin.pixelAt(x + offset[0], y + offset[1]).get();
      if (result.pixelAt(x + offset[0], y + offset[1]).get() != expected)
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  ov::initializeFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const int mode = data[0];
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
  std::optional<ImageClassificationCascade> cascade;
  if ((mode & 4) != 0) {
    ov::test::SequentialReadDevice device(bytes);
    QDataStream stream(&device);
    cascade = load(stream, mode);
  } else {
    QDataStream stream(bytes);
    cascade = load(stream, mode);
  }
  if (cascade)
    exercise(*cascade, mode);
  return 0;
}
