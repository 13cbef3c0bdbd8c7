#pragma once
// The interface of every two-class SVM model of the library: the libsvm record
// wrapper (SVMModelLibSVM), the kernel model (SVMModelOV) and the compressed
// model (SVMModelOVCompressed). Models are loaded from Qt data streams
// (big-endian) or from text, then evaluated once per feature vector.
//
// Thread safety: the const operations only read, so a loaded model may be
// evaluated from several threads; reading and assignment need exclusive access.
// Every reader of this family is all or nothing: a read that fails leaves the
// model as it was before the read.

#include "posekit/learning/SVMTypes.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

class QDataStream;

namespace ov::learning::svm {

class SVMModel
{
public:
  virtual ~SVMModel() = default;

  /// A deep copy of the same dynamic type.
  virtual std::unique_ptr<SVMModel> clone() const = 0;
  /// Whether a libsvm model record is held.
  virtual bool modelAvailable() const = 0;
  /// True for the positive class.
  virtual bool classify(const Vector& x) const = 0;
  /// The support vectors of each class, in class order.
  virtual std::vector<std::uint32_t> numberOfSupportVectors() const = 0;
  /// The sum of numberOfSupportVectors().
  virtual std::uint64_t totalNumberOfSupportVectors() const = 0;
  virtual kernel::KernelType kernelType() const = 0;
  virtual algorithm::SVMType svmType() const = 0;
  /// False for models of another class; see each class for what it compares.
  bool operator==(const SVMModel& other) const { return isEqual(other); }

  /// - throws ov::exception::LoadException for stream errors and refused values.
  virtual void inputFromStream(QDataStream& stream) = 0;
  /// - throws the check-condition exception for a line that does not have its form.
  virtual void inputFromStream(std::istream& stream) = 0;
  /// - throws ov::exception::SaveException for stream errors.
  virtual void outputToStream(QDataStream& stream) const = 0;
  virtual void outputToStream(std::ostream& stream) const = 0;

protected:
  /// The equality of operator== (one function over every pair of model classes, so that a
  /// comparison of two classes is never ambiguous).
  virtual bool isEqual(const SVMModel& other) const = 0;

  // Copied only as part of a model of a derived class (clone), never on its own.
  SVMModel() = default;
  SVMModel(const SVMModel&) = default;
  SVMModel(SVMModel&&) = default;
  SVMModel& operator=(const SVMModel&) = default;
  SVMModel& operator=(SVMModel&&) = default;
};

} // namespace ov::learning::svm
