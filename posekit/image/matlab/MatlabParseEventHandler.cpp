#include "posekit/image/matlab/MatlabParseEventHandler.h"

#include "posekit/foundation/Logging.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/image/matlab/MatlabScriptGrammar.h"

#include <QByteArray>
#include <QRegularExpression>

namespace ov::image::coords::io::matlab {

MatlabParseEventHandler::MatlabParseEventHandler()
    : _grammar(std::make_unique<MatlabScriptGrammar>(this))
{
}

MatlabParseEventHandler::~MatlabParseEventHandler() = default;

QString MatlabParseEventHandler::removeComments(const QString& text)
{
  // A comment on the last line ends with the text: the script before it is
  // as valid as with a final line end.
  static const QRegularExpression comment(QStringLiteral("%[^\\n]*(\\n|$)"));
  QString result = text;
  result.replace(comment, QStringLiteral("\n"));
  return result;
}

bool MatlabParseEventHandler::parse(const QString& text)
{
  // A zero character would end the bytes the parser reads, and the rest of
  // the script would be dropped unnoticed.
  if (text.contains(QChar(u'\0')))
    return false;
  _current_row.clear();
  _rows.clear();
  const QByteArray bytes = removeComments(text).toLatin1();
  try {
    return _grammar->parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const ov::exception::LoadException& e) {
    // Only handleMatrix raises it here (a slot's exception reaches the
    // signal's sender as a postcondition); the caller sees a failed parse.
    OV_LOG(1, e.message());
    return false;
  }
}

void MatlabParseEventHandler::endRow()
{
  _rows.push_back(std::move(_current_row));
  _current_row.clear();
}

void MatlabParseEventHandler::handleMatrix(const QString& matrixText)
{
  const std::size_t rows = _rows.size();
  const std::size_t cols = rows == 0 ? 0 : _rows.front().size();
  bool rectangular = rows != 0;
  for (const std::vector<double>& row : _rows)
    rectangular = rectangular && row.size() == cols;
  if (!rectangular)
    throw ov::exception::LoadException(
        ov::string::String(QStringLiteral("The following matrix could not be parsed: ") +
                           matrixText),
        OV_SOURCE_LOCATION());

  const auto r = static_cast<unsigned>(rows);
  const auto c = static_cast<unsigned>(cols);
  ov::matrix::dMatrix m(r, c);
  for (unsigned i = 0; i < r; ++i)
    for (unsigned j = 0; j < c; ++j)
      m(i, j) = _rows[i][j];
  _matrixSignal.send(m);

  if (r == 1) {
    const std::vector<double>& row = _rows.front();
    ov::vector::dVector v(c);
    std::copy(row.begin(), row.end(), v.begin());
    _vectorSignal.send(v);
    _coefficientsSignal.send(row);
    if (c == 2)
      _vector2Signal.send(ov::vector::dVector2(row));
    else if (c == 3)
      _vector3Signal.send(ov::vector::dVector3(row));
    else if (c == 4)
      _vector4Signal.send(ov::vector::dVector4(row));
  } else if (r == c) {
    auto square = [&m](auto fixed) {
      std::copy(m.begin(), m.end(), fixed.begin());
      return fixed;
    };
    if (r == 2)
      _matrix2x2Signal.send(square(ov::matrix::dMatrix2x2()));
    else if (r == 3)
      _matrix3x3Signal.send(square(ov::matrix::dMatrix3x3()));
    else if (r == 4)
      _matrix4x4Signal.send(square(ov::matrix::dMatrix4x4()));
  }

  _rows.clear();
  _current_row.clear();
}

} // namespace ov::image::coords::io::matlab
