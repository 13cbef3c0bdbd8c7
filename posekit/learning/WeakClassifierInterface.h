#pragma once
// The weak classifiers of the boosted classifiers: each maps one scalar
// feature response (a float computed by the caller, such as the value of one
// rectangle feature of a cascade stage) to a real-valued output, and a strong
// classifier takes the weighted vote of its weak classifiers' outputs.
//
// Weak classifiers live on the heap behind shared pointers. They read and write
// a Qt data-stream form (big-endian; floats 4 bytes up to stream version 11,
// 8 bytes from version 12; every object opens with its quint32 version) and a
// text form (floats with nine significant digits, lines ended by std::endl).
//
// Thread safety: classify, classifierType and equals only read, so a loaded
// classifier may be evaluated from several threads; reading and assignment
// need exclusive access.

#include <iosfwd>

class QDataStream;

namespace ov::learning::classifier {

namespace weakclassifier {

/// The weak-classifier types: an int in memory, a qint8 in streams.
inline constexpr int PERCEPTRON = 0;      ///< Perceptron
inline constexpr int CONFIDENCE_BINS = 1; ///< ResponseBins in that mode
inline constexpr int MAP_BINS = 2;        ///< ResponseBins in that mode

/// Reads the weak-classifier header that a strong classifier's stream holds once before its
/// members: quint32 version (must be 1), then qint8 type (0, 1 or 2), stored sign-extended in
/// `type`.
/// - throws ov::exception::LoadException: "ReadPastEnd" for a short stream, "ReadCorruptData"
///   for another version or type (`type` is then left unchanged).
void load(QDataStream& stream, int& type);

} // namespace weakclassifier

class WeakClassifierInterface
{
public:
  virtual ~WeakClassifierInterface() = default;

  /// The output for one feature response.
  virtual float classify(float response) const = 0;
  /// One of the weakclassifier type constants.
  virtual int classifierType() const = 0;
  /// True when `other` has the same type and equal parameters (floats compared by value).
  /// - throws std::bad_cast when `other` reports this type but is of another class.
  virtual bool equals(const WeakClassifierInterface& other) const = 0;

  /// Writes the data-stream form; throws ov::exception::SaveException on a stream error.
  virtual void outputToStream(QDataStream& stream) const = 0;
  /// Writes the text form.
  virtual std::ostream& outputToStream(std::ostream& stream) const = 0;
  /// Replaces the parameters from the data-stream form; throws ov::exception::LoadException.
  /// After a failure the object may hold a mix of old and new values.
  virtual void inputFromStream(QDataStream& stream) = 0;
  /// Replaces the parameters from the text form; never throws for bad text, which leaves the
  /// stream failed or bad.
  virtual std::istream& inputFromStream(std::istream& stream) = 0;

protected:
  WeakClassifierInterface() = default;
  WeakClassifierInterface(const WeakClassifierInterface&) = default;
  WeakClassifierInterface& operator=(const WeakClassifierInterface&) = default;
};

} // namespace ov::learning::classifier
