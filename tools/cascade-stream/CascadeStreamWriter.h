#pragma once
// The writer of detection cascades in the stream the cascade readers take
// (posekit/learning/ImageClassificationCascadeData.h): big-endian, stream
// version 11 (4-byte floats), every point and weight list at 8 bits, each
// stage's members all perceptrons or all response bins.
//
// A cascade file is the model stream header (quint32 0x88888888, quint32 11)
// followed by the cascade data; the level-0 face detector's model puts its own
// record in between, so the data part is written on its own as well.
//
// The library itself only reads cascades; the programs that make them share
// this writer. Reentrant.

#include <QtCore/QByteArray>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

class QDataStream;

namespace posekit::cascadestream {

/// Refused input: the message says which stage and member.
class StreamError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// The weight pattern of a rectangle type 0 .. 4 (learning/RectangleFeature.h).
/// - requires: 0 <= type <= 4 (else StreamError).
const std::vector<int>& weightPattern(int type);

/// The points of a feature of `type` whose rectangles fill the box of w x h corner steps at
/// (x0, y0), in the type's order: the box split into 2 x 1, 1 x 2, 3 x 1, 2 x 2 or 1 x 3
/// equal cells for types 0 to 4. Empty when the box does not split so (or for another type).
std::vector<std::array<int, 2>> featurePoints(int type, int x0, int y0, int w, int h);

/// A rectangle feature: its type and its points in the type's order (the weights are the
/// type's pattern).
struct Feature
{
  int type = -1;
  std::vector<std::array<int, 2>> points;
};

struct PerceptronMember
{
  float threshold = 0.0f;
  int parity = 1;
  float positive_label = 1.0f;
  float negative_label = -1.0f;
  float weight = 1.0f;
};

/// A response-bin member with a raw table (coding bits 0).
struct BinsMember
{
  float minimum = 0.0f;
  float maximum = 1.0f;
  std::vector<float> labels;
  float weight = 1.0f;
};

/// One stage: feature i feeds member i; either perceptrons or bins, not both.
struct Stage
{
  float threshold = 0.0f;
  std::vector<Feature> features;
  std::vector<PerceptronMember> perceptrons;
  std::vector<BinsMember> bins;
};

struct Cascade
{
  std::vector<Stage> stages;
  /// Columns and rows in integral-image corners.
  std::array<int, 2> window_size{0, 0};
  std::array<double, 2> object_size{0.0, 0.0};
  std::array<double, 2> anchor{0.5, 0.5};
  /// (w, x, y, z), written as given.
  std::array<double, 4> orientation{1.0, 0.0, 0.0, 0.0};
};

/// Writes the cascade data record (no header) to a stream at version 11, big-endian.
/// - throws StreamError, before anything is written, for a window under 2 x 2 or beyond 127
///   corners, a stage without members, with both kinds of member or with other than one
///   feature per member, a feature whose type and point count do not match or with a point
///   outside the window, a parity other than +1 and -1, and a bin member without labels or
///   whose range is not positive.
void writeCascadeData(QDataStream& stream, const Cascade& cascade);

/// The cascade file: header (magic 0x88888888, stream version 11), then the data.
/// - throws as writeCascadeData.
QByteArray cascadeFile(const Cascade& cascade);

/// Replaces `path` whole with `bytes` (written beside it first, so a failure leaves the old
/// file). Returns false with the reason in `error`.
bool saveFile(const std::string& path, const QByteArray& bytes, std::string& error);

} // namespace posekit::cascadestream
