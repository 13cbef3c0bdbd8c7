/*
 * Maps a response to one of several equal bins and returns that bin's label, and reads and writes
 * the label table as a Qt data stream or as text. computeBinMapping turns a range and the current
 * table size into an offset and a scale, which computeBinIndex applies to a response. The scale
 * depends on the label count, so both readers install the new table before they compute the
 * mapping. In the data stream a coding width of 0 means raw floats and other widths mean packed
 * codes; the text form carries raw labels only.
 */
#include "posekit/learning/ResponseBins.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/FixedPointCoding.h"
#include "posekit/foundation/NbitsPacking.h"
#include "posekit/learning/detail/BinIndex.h"
#include "posekit/learning/detail/ModelStreamChecks.h"
#include "posekit/learning/detail/TextForm.h"

#include <cmath>
#include <istream>
#include <limits>
#include <ostream>

namespace ov::learning::classifier {

namespace {

namespace math {
inline float abs(float v)
{
  return std::fabs(v);
}
} // namespace math

constexpr unsigned kDefaultBinCount = 128;

// Applies the same test as the precondition of computeBinMapping, but as a result, so that the
// text reader can set the bad bit instead of failing a check. The two tests must stay alike. A NaN
// range compares false and is refused.
bool rangeAccepted(float minimum, float maximum)
{
  const float range = maximum - minimum;
  return math::abs(range) > std::numeric_limits<float>::epsilon();
}

// The coded table after the coding bits: n, origin, range and the packed codes.
std::vector<float> loadCodedTable(QDataStream& stream, unsigned bits,
                                  const ov::exception::SourceLocation& location)
{
  using namespace ov::tools::detail;
  quint32 n = 0;
  ov::io::load(stream, n);
  if (n == 0)
    ov::learning::detail::refuseStreamData(stream, location);
  float origin = 0.0f;
  float range = 0.0f;
  ov::io::load(stream, origin);
  ov::io::load(stream, range);
  std::vector<quint8> packed;
  ov::io::load(stream, packed);

  // Nothing is sized from n before the packed bytes show that the codes are there. A width
  // the unpacker does not take fails its own check before it looks at the bytes.
  const bool unpackable = bits >= kNbitsMinWidth && bits <= kNbitsMaxWidth;
  // For example, 128 codes of 6 bits are 768 bits and need 96 packed bytes; with 95 the read is
  // refused. Surplus bytes pass this test.
  if (unpackable && packed.size() < nbitsPackedByteSize(bits, n))
    ov::learning::detail::refuseStreamData(stream, location);
  std::vector<int> codes(unpackable ? n : 0u);
  nbitsUnpack(bits, n, packed, codes);
  std::vector<float> labels(n);
  ov::stats::detail::decodeFixedPointPreserveMaxAbs(bits, codes, origin, range, labels.begin());
  return labels;
}

} // namespace

// The table is filled before the body runs, as the mapping divides its size by the range. With the
// default range a response of 0.5 falls into bin 64 and gets label 0.
ResponseBins::ResponseBins(int mode) : _mode(mode), _bin_labels(kDefaultBinCount, 0.0f)
{
  OV_PRECONDITION(mode == weakclassifier::CONFIDENCE_BINS || mode == weakclassifier::MAP_BINS);
  computeBinMapping(_min_response, _max_response);
}

void ResponseBins::computeBinMapping(float minimum, float maximum)
{
  const float range = maximum - minimum;
  OV_PRECONDITION(math::abs(range) > std::numeric_limits<float>::epsilon());
  _bin_offset = minimum;
  // The scale is the number of bins per unit of response. Four labels over -1 to 1 give 2, so a
  // response of 0.25 lies at (0.25 + 1) × 2 = 2.5, in bin 2. A table of another size makes this
  // value stale until the mapping is computed again.
  _bin_scale = static_cast<float>(static_cast<double>(_bin_labels.size()) / range);
  _bin_mapping_computed = true;
}

unsigned ResponseBins::computeBinIndex(float response) const
{
  OV_PRECONDITION(_bin_mapping_computed);
  return static_cast<unsigned>(
      ov::learning::detail::binIndex(response, _bin_offset, _bin_scale, _bin_labels.size()));
}

float ResponseBins::classify(float response) const
{
  OV_PRECONDITION(_bin_mapping_computed);
  // The index is clamped to the label count and neither reader installs an empty table, so the
  // subscript stays in range.
  return _bin_labels[computeBinIndex(response)];
}

bool ResponseBins::equals(const WeakClassifierInterface& other) const
{
  // The mode is the classifier type, so equal tables in different modes compare unequal. The
  // coding width counts below as well: a raw and a coded table with the same labels differ.
  if (other.classifierType() != _mode)
    return false;
  const auto& b = dynamic_cast<const ResponseBins&>(other);
  return _bin_mapping_computed == b._bin_mapping_computed && _bin_offset == b._bin_offset &&
         _bin_scale == b._bin_scale && _min_response == b._min_response &&
         _max_response == b._max_response && _coding_bits == b._coding_bits &&
         _bin_labels == b._bin_labels;
}

void ResponseBins::outputToStream(QDataStream& stream) const
{
  OV_PRECONDITION(_bin_mapping_computed);
  ov::io::save(stream, quint32{2});
  ov::io::save(stream, _min_response);
  ov::io::save(stream, _max_response);
  ov::io::saveAs<quint8>(stream, _coding_bits);
  if (_coding_bits == 0) {
    ov::io::save(stream, _bin_labels);
    return;
  }
  std::vector<int> codes;
  float origin = 0.0f;
  float range = 0.0f;
  // Origin and range go into the stream with the codes because the decoder needs both. The object
  // keeps its own labels, so reading a coded table back may give slightly different values.
  ov::stats::detail::encodeFixedPointPreserveMaxAbs(static_cast<unsigned>(_coding_bits),
                                                    _bin_labels, codes, origin, range);
  const std::vector<std::uint8_t> packed =
      ov::tools::detail::nbitsPack(static_cast<unsigned>(_coding_bits), codes);
  // The packed size alone does not fix the count: 3 codes of 6 bits are 18 bits and fill 3 bytes,
  // which would also hold a fourth code.
  ov::io::saveAs<quint32>(stream, codes.size());
  ov::io::save(stream, origin);
  ov::io::save(stream, range);
  ov::io::save(stream, std::vector<quint8>(packed.begin(), packed.end()));
}

std::ostream& ResponseBins::outputToStream(std::ostream& stream) const
{
  OV_PRECONDITION(_bin_mapping_computed);
  const ov::learning::detail::TextFloatPrecision precision(stream);
  stream << "Min response: " << _min_response << std::endl;
  stream << "Max response: " << _max_response << std::endl;
  stream << "Num bins: " << static_cast<unsigned>(_bin_labels.size()) << std::endl;
  stream << "Bin classification labels: " << std::endl;
  for (const float label : _bin_labels)
    stream << label << " ";
  stream << std::endl;
  return stream;
}

void ResponseBins::inputFromStream(QDataStream& stream)
{
  using namespace ov::learning::detail;
  const quint32 version = loadObjectVersion(stream, {1, 2}, OV_SOURCE_LOCATION());
  ov::io::load(stream, _min_response);
  ov::io::load(stream, _max_response);
  // Version 1 has no width byte, so the width left by an earlier table is cleared first; otherwise
  // it would choose the coded branch for a raw table.
  _coding_bits = 0;
  if (version == 2) {
    quint8 bits = 0;
    ov::io::load(stream, bits);
    _coding_bits = bits;
  }
  std::vector<float> labels;
  if (_coding_bits != 0) {
    labels = loadCodedTable(stream, static_cast<unsigned>(_coding_bits), OV_SOURCE_LOCATION());
  } else {
    ov::io::load(stream, labels);
    if (labels.empty())
      refuseStreamData(stream, OV_SOURCE_LOCATION());
  }
  _bin_labels = std::move(labels);
  computeBinMapping(_min_response, _max_response);
}

std::istream& ResponseBins::inputFromStream(std::istream& stream)
{
  if (!stream.good())
    return stream;
  using ov::learning::detail::readTextField;
  float minimum = 0.0f;
  float maximum = 0.0f;
  readTextField(stream, 14, minimum);
  readTextField(stream, 14, maximum);
  if (!rangeAccepted(minimum, maximum)) {
    stream.setstate(std::ios::badbit);
    return stream;
  }
  unsigned n = 0;
  readTextField(stream, 10, n);
  if (n == 0) {
    stream.setstate(std::ios::badbit);
    return stream;
  }
  char heading[30];
  // The heading is 27 characters long with its trailing blank, and the buffer takes 29 and the
  // terminator. A longer line sets the fail bit, so the loop below reads no label.
  stream.getline(heading, sizeof heading);
  // The table grows as labels arrive: a count the text does not back costs nothing.
  std::vector<float> labels;
  float label = 0.0f;
  // The size is tested before the extraction; the other way round, a number following the table
  // would be swallowed.
  while (labels.size() < n && stream >> label)
    labels.push_back(label);
  // The last label leaves its blank and the line end unread. At most three characters are dropped,
  // stopping after the newline.
  stream.ignore(3, '\n');
  // The loop ends short only when an extraction fails, so the fail bit already tells the caller.
  if (labels.size() != n)
    return stream;
  _min_response = minimum;
  _max_response = maximum;
  _coding_bits = 0;
  _bin_labels = std::move(labels);
  computeBinMapping(minimum, maximum);
  return stream;
}

} // namespace ov::learning::classifier
