/*
 * Turns script text into the parameters of one transform object, with one initializer for each
 * kind of transform. Each initialize call first checks the target's type, then runs a parser of
 * its own whose signal calls back into the initializer; the slot stores the value and raises
 * _received, and the setter runs only after a whole successful parse. The distortion initializer
 * works in two passes: it collects the statements of its parts, then hands each text to the
 * homography or polynomial initializer. Slots and initialize share member state, so one
 * initializer object serves one call at a time.
 */
#include "posekit/image/matlab/MatlabTransformInitializer.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/image/DistortionPolynomialTransform.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/matlab/MatlabParseEventHandler.h"

#include <QRegularExpression>

#include <typeinfo>

namespace ov::image::coords::io::matlab {

namespace {

using Handler = MatlabParseEventHandler;
using ov::exception::SourceLocation;

// The received flag goes down however initialize ends, so that a value kept
// by a failed call is never applied by a later one.
class Reset
{
public:
  explicit Reset(bool& flag) noexcept : _flag(flag) {}
  // A copy would lower the same flag when it died, possibly before the value had been applied.
  Reset(const Reset&) = delete;
  Reset& operator=(const Reset&) = delete;
  ~Reset() { _flag = false; }

private:
  bool& _flag;
};

// Parses text with a handler of its own whose signal (signalOf(handler))
// calls slotFunction of self.
template <class SignalOf, class Self, class Initializer, class Value>
bool parseInto(const QString& text, SignalOf signalOf, Self& self,
               void (Initializer::*slotFunction)(const Value&))
{
  // Local to the call, so the connection ends with it and no later parse can reach this
  // initializer through it.
  Handler handler;
  // The pointer to an inherited slot has the type of the base class that declares it, so
  // Initializer may be a base of Self; the cast matches the object to it.
  const Handler::Slot<Value> slot(static_cast<Initializer*>(&self), slotFunction);
  // A direct connection runs the slot inside parse, so the value and its flag are set by the time
  // parse returns.
  signalOf(handler).connect(slot, ov::pattern::signalslot::policy::DirectConnection());
  return handler.parse(text);
}

[[noreturn]] void throwParsingError(const char* message, const SourceLocation& where)
{
  throw ov::exception::LoadException(ov::string::String(message), where);
}

// initialize of the initializers of one value: parse, require the value,
// apply it; a TransformException of the setter becomes a LoadException with
// it as its cause.
template <class Transform, class SignalOf, class Self, class Initializer, class Value, class Apply>
void initializeFromValue(const QString& text, CoordTransformInterface& transform, SignalOf signalOf,
                         Self& self, void (Initializer::*slotFunction)(const Value&),
                         const bool& received, const char* parsingError,
                         const SourceLocation& where, Apply apply)
{
  auto* target = dynamic_cast<Transform*>(&transform);
  // A transform of another type is left alone without an error, and its text is not even parsed.
  if (!target)
    return;
  // The order of the operands matters: received refers to the initializer's flag, which the slot
  // raises during the parse. A valid script can still fail here, for example when it holds only a
  // 2x2 matrix and the 3x3 signal was connected.
  if (!parseInto(text, signalOf, self, slotFunction) || !received)
    throwParsingError(parsingError, where);
  // Only the setter is covered; exceptions from the parse pass through unwrapped.
  try {
    apply(*target);
  } catch (const ov::exception::TransformException& e) {
    ov::exception::LoadException wrapped(e, where);
    wrapped.setCause(e);
    throw wrapped;
  }
}

// The auto& return type hands back the handler's own signal, so the slot is connected to the one
// that parse sends.
auto matrix3x3Of = [](Handler & h) -> auto&
{
  return h.matrix3x3Signal();
};

} // namespace

void detail::MatlabMatrix3x3Initializer::matrixSlotFunction(const ov::matrix::dMatrix3x3& matrix)
{
  // Each matching matrix overwrites the one before, so the last one in the script is applied.
  _matrix = matrix;
  _received = true;
}

void MatlabHomographyInitializer::initialize(const QString& text,
                                             CoordTransformInterface& transform)
{
  // Must be a named variable: an unnamed temporary would be destroyed at the end of this statement
  // instead of when the function ends.
  const Reset reset(_received);
  initializeFromValue<HomographyTransform>(
      text, transform, matrix3x3Of, *this, &MatlabHomographyInitializer::matrixSlotFunction,
      _received, "MatlabHomographyInitializer::initialize() - parsing error", OV_SOURCE_LOCATION(),
      [this](HomographyTransform& h) { h.setForwardHomography(_matrix); });
}

void MatlabLinearProjectionInitializer::initialize(const QString& text,
                                                   CoordTransformInterface& transform)
{
  const Reset reset(_received);
  // The lambda captures this and not the matrix, so it reads _matrix after the parse has filled
  // it.
  initializeFromValue<LinearProjectionTransform>(
      text, transform, matrix3x3Of, *this, &MatlabLinearProjectionInitializer::matrixSlotFunction,
      _received, "MatlabLinearProjectionInitializer::initialize() - parsing error",
      OV_SOURCE_LOCATION(), [this](LinearProjectionTransform& p) { p.setK(_matrix); });
}

void MatlabEuclideanTransform3DInitializer::matrixSlotFunction(const ov::matrix::dMatrix4x4& matrix)
{
  // Exact comparison, so a scaled matrix is refused. The check runs inside a slot, so its failure
  // reaches the caller of parse as the signal's own postcondition.
  OV_PRECONDITION(matrix[3][3] == 1.0);
  ov::matrix::dMatrix3x3 R;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      R(i, j) = matrix(i, j);
  // The translation is the fourth column: [1 0 0 5; 0 1 0 6; 0 0 1 7; 0 0 0 1] gives the identity
  // rotation and t = (5, 6, 7).
  const ov::vector::dVector3 t(matrix(0, 3), matrix(1, 3), matrix(2, 3));
  _pose = ov::projgeom::dEuclidean3D(ov::projgeom::ops::toRotationQuaternion(R), t);
  _received = true;
}

void MatlabEuclideanTransform3DInitializer::initialize(const QString& text,
                                                       CoordTransformInterface& transform)
{
  const Reset reset(_received);
  initializeFromValue<EuclideanTransform3D>(
      text, transform, [](Handler & h) -> auto& { return h.matrix4x4Signal(); }, *this,
      &MatlabEuclideanTransform3DInitializer::matrixSlotFunction, _received,
      "MatlabEuclideanTransform3DInitializer::initialize() - parsing error", OV_SOURCE_LOCATION(),
      [this](EuclideanTransform3D& e) { e.setPose(_pose); });
}

void MatlabDistortionPolynomialInitializer::polynomialSlotFunction(
    const std::vector<double>& coefficients)
{
  // Coefficients arrive only from a matrix of one row: [1 0 -0.2] gives three, while [1; 0; -0.2]
  // sends none and ends as a parsing error.
  _polynomial = ov::numerics::Polynomial(coefficients);
  _received = true;
}

void MatlabDistortionPolynomialInitializer::initialize(const QString& text,
                                                       CoordTransformInterface& transform)
{
  const Reset reset(_received);
  initializeFromValue<DistortionPolynomialTransform>(
      text, transform, [](Handler & h) -> auto& { return h.coefficientsSignal(); }, *this,
      &MatlabDistortionPolynomialInitializer::polynomialSlotFunction, _received,
      "MatlabDistortionPolynomialInitializer::initialize() - parsing error", OV_SOURCE_LOCATION(),
      [this](DistortionPolynomialTransform& d) { d.setPolynomial(_polynomial); });
}

// Keeps the whole statement, such as "p_D_u.poly = [1 0 -0.2]", because the second pass parses it
// again as a script. A later statement for the same part replaces the earlier one.
void MatlabGenericDistortionInitializer::assignmentSlotFunction(const QString& str)
{
  static const QRegularExpression part(QStringLiteral("\\.(A|B|poly)"));
  const QRegularExpressionMatch match = part.match(str);
  _received = match.hasMatch();
  if (!_received)
    return;
  const QStringView name = match.capturedView(1);
  if (name == QLatin1String("A"))
    _a_text = str;
  else if (name == QLatin1String("B"))
    _b_text = str;
  else
    _poly_text = str;
}

void MatlabGenericDistortionInitializer::initialize(const QString& text,
                                                    CoordTransformInterface& transform)
{
  const Reset reset(_received);
  // Empties the texts on every way out, exceptions included; a text left behind would be taken for
  // a part of the next script.
  struct ClearTexts
  {
    MatlabGenericDistortionInitializer& self;
    ~ClearTexts()
    {
      self._a_text.clear();
      self._b_text.clear();
      self._poly_text.clear();
    }
  } const clearTexts{*this};

  auto* distortion = dynamic_cast<GenericDistortionTransform*>(&transform);
  if (!distortion)
    return;
  // This pass only splits the script into statements; the matrix events it causes have no slot
  // here.
  if (!parseInto(
          text, [](Handler & h) -> auto& { return h.assignmentSignal(); }, *this,
          &MatlabGenericDistortionInitializer::assignmentSlotFunction) ||
      !_received)
    throwParsingError("MatlabGenericDistortionInitializer::initialize() - parsing error",
                      OV_SOURCE_LOCATION());

  // Every part is read before any is stored, so a part that fails leaves
  // the distortion as it was.
  HomographyTransform pre = distortion->preHomography();
  // Starting from the current values keeps the parts that the script does not name: a script with
  // only ".poly" leaves both homographies as they were.
  HomographyTransform post = distortion->postHomography();
  DistortionPolynomialTransform polynomial = distortion->polynomial();
  auto readHomography = [](const QString& partText, HomographyTransform& h) {
    // Read into a new object, so h changes only when the part was read without an exception. A
    // part of the wrong size fails with the homography initializer's message.
    HomographyTransform fresh;
    MatlabHomographyInitializer().initialize(partText, fresh);
    h = fresh;
  };
  if (!_a_text.isEmpty())
    readHomography(_a_text, pre);
  if (!_b_text.isEmpty())
    readHomography(_b_text, post);
  if (!_poly_text.isEmpty()) {
    DistortionPolynomialTransform fresh;
    MatlabDistortionPolynomialInitializer().initialize(_poly_text, fresh);
    polynomial = fresh;
  }
  distortion->setPreHomography(pre);
  distortion->setPostHomography(post);
  distortion->setPolynomialTransform(polynomial);
}

std::unique_ptr<MatlabTransformInitializer>
newMatlabInitializer(const CoordTransformInterface& transform)
{
  // Compares the exact dynamic type, so an object of a class derived from one of these gets no
  // initializer, although the dynamic_cast in initialize would accept it.
  const std::type_info& type = typeid(transform);
  if (type == typeid(HomographyTransform))
    return std::make_unique<MatlabHomographyInitializer>();
  if (type == typeid(DistortionPolynomialTransform))
    return std::make_unique<MatlabDistortionPolynomialInitializer>();
  if (type == typeid(GenericDistortionTransform))
    return std::make_unique<MatlabGenericDistortionInitializer>();
  if (type == typeid(EuclideanTransform3D))
    return std::make_unique<MatlabEuclideanTransform3DInitializer>();
  if (type == typeid(LinearProjectionTransform))
    return std::make_unique<MatlabLinearProjectionInitializer>();
  // Callers must check for null, the answer for every other transform type.
  return nullptr;
}

} // namespace ov::image::coords::io::matlab
