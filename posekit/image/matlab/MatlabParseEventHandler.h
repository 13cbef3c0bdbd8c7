#pragma once
// The reader of transform scripts: Matlab-style assignments such as
//
//   u_K_c = [800 0 320; 0 800 240; 0 0 1];   % the camera matrix
//   p_D_u.poly = [1 0 -0.21 0 0.045];
//
// parsed into events sent through typed signals. The handler knows nothing
// about transforms: its users connect slots (with DirectConnection) to the
// signals they need and call parse once.
//
// The language, on the Latin-1 bytes of the text after comment removal:
//
//   script       = { statement } end
//   statement    = assignment { ";" }
//   assignment   = leftHandSide "=" value
//   leftHandSide = identifier { "." identifier }       (no white space inside)
//   value        = matrix | number | text
//   text         = "'" { printable byte other than "'" } "'"
//   matrix       = "[" row { rowSeparator+ row } { rowSeparator } "]"
//   row          = number { columnSeparator number } [ columnSeparator ]
//   rowSeparator = { blank } (line end | ";") { blank }
//   columnSeparator = { blank } "," { blank } | blank+
//
// read as a parsing expression grammar: the first alternative that matches
// is taken, repetitions take all they can and never give back. Outside the
// left-hand side and the inside of a matrix, white space is skipped before
// every token (so an assignment may span lines, and the blanks inside a
// text are skipped); inside them only what the rules name is allowed. A
// number is an optional sign, digits with an optional "." and digits (or
// "." and digits), and an optional exponent whose digits must be there.
//
// Events of one statement, in order: variableNameSignal (the first
// identifier), leftHandSideSignal, for a matrix value matrixSignal followed
// by vectorSignal, coefficientsSignal and vector2/3/4Signal (one row) or
// matrix2x2/3x3/4x4Signal (a square of that size), and assignmentSignal
// (the statement from its first character to the end of its value). Events
// are sent as soon as their part has matched and are not taken back when
// the statement fails later.
//
// Bound to one thread: a handler and its slots run on the thread that calls
// parse; the only locks taken are the signals' own during their sends.

#include "posekit/foundation/Signal.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <QString>

#include <memory>
#include <vector>

namespace ov::image::coords::io::matlab {

class MatlabScriptGrammar;

class MatlabParseEventHandler
{
public:
  template <class T> using Signal = ov::pattern::signalslot::Signal<void(const T&)>;
  template <class T> using Slot = ov::pattern::signalslot::Slot<void(const T&)>;

  MatlabParseEventHandler();
  MatlabParseEventHandler(const MatlabParseEventHandler&) = delete;
  MatlabParseEventHandler& operator=(const MatlabParseEventHandler&) = delete;
  /// Disconnects every slot.
  ~MatlabParseEventHandler();

  /// True when the whole text, after comment removal, is a script; every
  /// event of a successful parse has been delivered when it returns. A text
  /// holding a zero character is refused without an event. A matrix whose
  /// rows differ in length ends the parse with false (its text is logged as
  /// a warning).
  /// throws: the postcondition "Slots are not allowed to thow exceptions"
  /// when a slot throws; nothing else of the script's making.
  bool parse(const QString& text);

  /// Every comment, a "%" and what follows it up to and including the next
  /// line feed or up to the end of the text, replaced by a line feed.
  static QString removeComments(const QString& text);

  /// The matrix action, called by the parser: sends the rows collected since the last matrix as
  /// described above, then forgets them. Called by the parser.
  /// throws: LoadException "The following matrix could not be parsed: " +
  /// matrixText when there is no row or the rows differ in length.
  void handleMatrix(const QString& matrixText);
  /// The row actions, called by the parser: a number of the row being read,
  /// and the end of that row.
  void addNumber(double value) { _current_row.push_back(value); }
  void endRow();

  Signal<QString>& assignmentSignal() noexcept { return _assignmentSignal; }
  Signal<QString>& variableNameSignal() noexcept { return _variableNameSignal; }
  Signal<QString>& leftHandSideSignal() noexcept { return _leftHandSideSignal; }
  Signal<ov::matrix::dMatrix2x2>& matrix2x2Signal() noexcept { return _matrix2x2Signal; }
  Signal<ov::matrix::dMatrix3x3>& matrix3x3Signal() noexcept { return _matrix3x3Signal; }
  Signal<ov::matrix::dMatrix4x4>& matrix4x4Signal() noexcept { return _matrix4x4Signal; }
  Signal<ov::matrix::dMatrix>& matrixSignal() noexcept { return _matrixSignal; }
  Signal<ov::vector::dVector2>& vector2Signal() noexcept { return _vector2Signal; }
  Signal<ov::vector::dVector3>& vector3Signal() noexcept { return _vector3Signal; }
  Signal<ov::vector::dVector4>& vector4Signal() noexcept { return _vector4Signal; }
  Signal<ov::vector::dVector>& vectorSignal() noexcept { return _vectorSignal; }
  Signal<std::vector<double>>& coefficientsSignal() noexcept { return _coefficientsSignal; }

private:
  std::unique_ptr<MatlabScriptGrammar> _grammar;
  Signal<QString> _assignmentSignal;
  Signal<QString> _variableNameSignal;
  Signal<QString> _leftHandSideSignal;
  Signal<ov::matrix::dMatrix2x2> _matrix2x2Signal;
  Signal<ov::matrix::dMatrix3x3> _matrix3x3Signal;
  Signal<ov::matrix::dMatrix4x4> _matrix4x4Signal;
  Signal<ov::matrix::dMatrix> _matrixSignal;
  Signal<ov::vector::dVector2> _vector2Signal;
  Signal<ov::vector::dVector3> _vector3Signal;
  Signal<ov::vector::dVector4> _vector4Signal;
  Signal<ov::vector::dVector> _vectorSignal;
  Signal<std::vector<double>> _coefficientsSignal;
  std::vector<double> _current_row;
  std::vector<std::vector<double>> _rows;
};

} // namespace ov::image::coords::io::matlab
