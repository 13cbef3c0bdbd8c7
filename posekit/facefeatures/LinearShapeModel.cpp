#include "posekit/facefeatures/LinearShapeModel.h"

#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/SourceLocation.h"

#include <QtCore/QDataStream>

namespace ov_ks_fsv2::kelp {

namespace {

constexpr quint32 kShapeModelVersion = 1;

[[noreturn]] void refuse(QDataStream& stream, const ov::exception::SourceLocation& location)
{
  stream.setStatus(QDataStream::ReadCorruptData);
  ov::io::detail::throwLoadFailed(stream, location);
}

template <class P> void loadPoints(QDataStream& stream, quint32 count, std::vector<P>& points)
{
  using Scalar = typename P::value_type;
  constexpr unsigned dim = P::storage_type::fix_dim;
  ov::io::detail::requireStreamHolds(stream, count,
                                     dim * ov::io::detail::storedSize<Scalar>(stream));
  // A stream that cannot tell its size grows the vector only as the points arrive.
  points.clear();
  for (quint32 i = 0; i < count; ++i) {
    P p;
    for (unsigned k = 0; k < dim; ++k)
      ov::io::load(stream, p[k]);
    points.push_back(p);
  }
}

} // namespace

template <class P> void loadShapeModel(QDataStream& stream, LinearShapeModel<P>& model)
{
  quint32 version = 0;
  ov::io::load(stream, version);
  if (version != kShapeModelVersion)
    refuse(stream, OV_SOURCE_LOCATION());

  quint32 n = 0;
  ov::io::load(stream, n);
  loadPoints(stream, n, model._mean);

  quint32 k = 0;
  ov::io::load(stream, k);
  // Each basis takes at least its own count.
  ov::io::detail::requireStreamHolds(stream, k, 4);
  model._bases.clear();
  for (quint32 b = 0; b < k; ++b) {
    quint32 length = 0;
    ov::io::load(stream, length);
    // Every use of the model indexes each basis at every point of the mean.
    if (length != n)
      refuse(stream, OV_SOURCE_LOCATION());
    std::vector<P> basis;
    loadPoints(stream, length, basis);
    model._bases.push_back(std::move(basis));
  }

  // Weights index the variances as far as they index the bases.
  ov::io::load(stream, model._variances);
  if (model._variances.size() != k)
    refuse(stream, OV_SOURCE_LOCATION());
}

void load(QDataStream& stream, LinearShapeModel2Dd& model)
{
  loadShapeModel(stream, model);
}
void load(QDataStream& stream, LinearShapeModel2Df& model)
{
  loadShapeModel(stream, model);
}

} // namespace ov_ks_fsv2::kelp
