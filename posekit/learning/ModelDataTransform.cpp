/*
 * Holds, applies and stores a per-feature offset and factor for SVM inputs. Both readers build a
 * separate ModelDataTransform and move it into place at the end, so a failed read leaves the
 * current one untouched. The binary form keeps each vector's presence as a flag, while the text
 * form expresses absence as a keyword without numbers. Offsets come before factors in both forms,
 * and the readers depend on that order.
 */
#include "posekit/learning/ModelDataTransform.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/learning/detail/ModelStreamChecks.h"
#include "posekit/learning/detail/StreamCapacity.h"
#include "posekit/learning/detail/SvmTextLines.h"
#include "posekit/learning/detail/TextForm.h"
#include "posekit/numerics/SignalAdaptor.h"

#include <boost/lexical_cast.hpp>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace ov::learning::svm {

namespace {

// Writer and reader share these keywords; changing one makes text already saved unreadable.
constexpr const char* kOffsetsKey = "input_data_offsets";
constexpr const char* kFactorsKey = "input_data_factors";

Vector toVector(const std::vector<double>& values)
{
  Vector v(static_cast<unsigned>(values.size()));
  std::copy(values.begin(), values.end(), v.begin());
  return v;
}

std::optional<Vector> loadOptionalVector(QDataStream& stream)
{
  bool present = false;
  ov::io::load(stream, present);
  // A cleared flag is followed by nothing, not even a count. A set flag with count 0 gives a
  // present, empty vector, which is distinct from an absent one.
  if (!present)
    return std::nullopt;
  quint32 n = 0;
  ov::io::load(stream, n);
  std::vector<double> values;
  ov::learning::detail::loadCounted(stream, n, values, OV_SOURCE_LOCATION());
  return toVector(values);
}

void saveOptionalVector(QDataStream& stream, const std::optional<Vector>& v)
{
  ov::io::save(stream, quint8{v ? quint8{1} : quint8{0}});
  if (!v)
    return;
  ov::io::save(stream, quint32{v->size()});
  for (const double value : *v)
    ov::io::save(stream, value);
}

// A present but empty vector yields the same bare keyword as an absent one.
void writeLine(std::ostream& stream, const char* key, const std::optional<Vector>& v)
{
  stream << key;
  if (v)
    for (const double value : *v)
      stream << ' ' << value;
  stream << std::endl;
}

std::vector<double> readLine(detail::LineReader& lines, const char* key)
{
  const std::string& line = lines.next();
  std::vector<std::string> texts;
  // The false admits a line without numbers, which is how an absent vector is written.
  const detail::ListPattern rex(key, detail::Syntax::Real, false, texts);
  OV_CHECKCONDITION(regex_match(line, rex));
  return detail::converted<double>(texts);
}

} // namespace

void ModelDataTransform::setTransform(const Vector& offsets, const Vector& factors)
{
  // Checked before either member changes, so a refused call keeps the previous pair.
  OV_PRECONDITION(offsets.size() == factors.size());
  _offsets = offsets;
  _factors = factors;
}

void ModelDataTransform::transformInputData(Vector& input_data) const
{
  if (!active())
    return;
  // The binary reader does not compare the two lengths, so each is checked here against the input
  // before the element-wise calls.
  OV_PRECONDITION(_offsets->size() == input_data.size());
  OV_PRECONDITION(_factors->size() == input_data.size());
  if (input_data.empty())
    return;
  // The order matters: with offset 10 and factor 0.5, an input of 14 becomes (14 - 10)·0.5 = 2,
  // whereas multiplying first would give 14·0.5 - 10 = -3.
  ov::ipps::detail::sub(*_offsets, input_data);
  ov::ipps::detail::mul(*_factors, input_data);
}

bool ModelDataTransform::operator==(const ModelDataTransform& other) const
{
  return _offsets == other._offsets && _factors == other._factors;
}

void ModelDataTransform::inputFromStream(QDataStream& stream)
{
  ov::learning::detail::loadObjectVersion(stream, {1}, OV_SOURCE_LOCATION());
  ModelDataTransform read;
  read._offsets = loadOptionalVector(stream);
  read._factors = loadOptionalVector(stream);
  *this = std::move(read);
}

void ModelDataTransform::outputToStream(QDataStream& stream) const
{
  // This version has to be among those accepted by the binary inputFromStream, currently just 1.
  ov::io::save(stream, quint32{1});
  saveOptionalVector(stream, _offsets);
  saveOptionalVector(stream, _factors);
}

void ModelDataTransform::inputFromStream(std::istream& stream)
{
  detail::LineReader lines(stream);
  const std::vector<double> offsets = readLine(lines, kOffsetsKey);
  const std::vector<double> factors = readLine(lines, kFactorsKey);
  ModelDataTransform read;
  // One bare line beside one with numbers also goes to setTransform, whose length check refuses
  // it, for example 2 offsets against 0 factors.
  if (!offsets.empty() || !factors.empty())
    read.setTransform(toVector(offsets), toVector(factors));
  *this = std::move(read);
}

void ModelDataTransform::outputToStream(std::ostream& stream) const
{
  const ov::learning::detail::TextFloatPrecision precision(stream, 17);
  writeLine(stream, kOffsetsKey, _offsets);
  writeLine(stream, kFactorsKey, _factors);
}

} // namespace ov::learning::svm
