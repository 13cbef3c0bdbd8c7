/*
 * Evaluates a one-threshold classifier and moves its four values to and from a Qt data stream and
 * a text form. Evaluation hands the response and the fields to a shared helper, so whatever a
 * reader leaves in the fields takes effect at the next call. Writers and readers take the fields
 * in the same order, threshold, parity, positive label, negative label, and a change of order has
 * to be made on both sides together.
 */
#include "posekit/learning/Perceptron.h"

#include "posekit/foundation/DataStreamIo.h"
#include "posekit/learning/detail/ModelStreamChecks.h"
#include "posekit/learning/detail/PerceptronOutput.h"
#include "posekit/learning/detail/TextForm.h"

#include <istream>
#include <ostream>

namespace ov::learning::classifier {

float Perceptron::classify(float response) const
{
  return ov::learning::detail::perceptronOutput(response, _threshold, _parity, _positive_label,
                                                _negative_label);
}

bool Perceptron::equals(const WeakClassifierInterface& other) const
{
  // The type is compared first because the reference dynamic_cast below throws std::bad_cast for
  // an object of another class.
  if (other.classifierType() != classifierType())
    return false;
  const auto& p = dynamic_cast<const Perceptron&>(other);
  return _threshold == p._threshold && _parity == p._parity &&
         _positive_label == p._positive_label && _negative_label == p._negative_label;
}

void Perceptron::outputToStream(QDataStream& stream) const
{
  ov::io::save(stream, quint32{1});
  ov::io::save(stream, _threshold);
  // The parity is held in 32 bits but takes one signed byte here: -1 goes out as 0xFF, and the
  // qint8 in the reader turns it back into -1.
  ov::io::saveAs<qint8>(stream, _parity);
  ov::io::save(stream, _positive_label);
  ov::io::save(stream, _negative_label);
}

std::ostream& Perceptron::outputToStream(std::ostream& stream) const
{
  const ov::learning::detail::TextFloatPrecision precision(stream);
  stream << "Threshold: " << _threshold << std::endl;
  stream << "Parity: " << _parity << std::endl;
  stream << "Positive label: " << _positive_label << std::endl;
  stream << "Negative label: " << _negative_label << std::endl;
  return stream;
}

void Perceptron::inputFromStream(QDataStream& stream)
{
  using namespace ov::learning::detail;
  loadObjectVersion(stream, {1}, OV_SOURCE_LOCATION());
  ov::io::load(stream, _threshold);
  qint8 parity = 0;
  ov::io::load(stream, parity);
  _parity = parity;
  if (_parity != 1 && _parity != -1)
    refuseStreamData(stream, OV_SOURCE_LOCATION());
  ov::io::load(stream, _positive_label);
  ov::io::load(stream, _negative_label);
}

std::istream& Perceptron::inputFromStream(std::istream& stream)
{
  using ov::learning::detail::readTextField;
  if (!stream.good())
    return stream;
  // 11 is the length of "Threshold: " and 8 that of "Parity: ", so a change to the writer's
  // wording has to be matched here.
  readTextField(stream, 11, _threshold);
  int parity = 0;
  readTextField(stream, 8, parity);
  if (parity != 1 && parity != -1) {
    stream.setstate(std::ios::badbit);
    return stream;
  }
  _parity = parity;
  readTextField(stream, 100, _positive_label);
  readTextField(stream, 100, _negative_label);
  return stream;
}

} // namespace ov::learning::classifier
