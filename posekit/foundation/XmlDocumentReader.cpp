/*
 * Pulls tokens from a device one at a time and turns them into handler calls, without building a
 * tree. A separate helper splits a version text into two ints.
 */
#include "posekit/foundation/XmlDocumentReader.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace ov::io::xml {

bool readXmlDocument(QIODevice& device, XmlEventHandler& handler)
{
  QXmlStreamReader reader(&device);
  bool accepted = true;
  while (accepted && !reader.atEnd()) {
    switch (reader.readNext()) {
    case QXmlStreamReader::StartElement:
      accepted = handler.startElement(reader.name().toString(), reader.attributes());
      break;
    case QXmlStreamReader::EndElement:
      accepted = handler.endElement(reader.name().toString());
      break;
    case QXmlStreamReader::Characters:
      accepted = handler.characters(reader.text().toString());
      break;
    default:
      break;
    }
  }
  // The loop also ends on a parse error, so leaving it is not yet success; hasError() tells the
  // two apart.
  return accepted && !reader.hasError();
}

bool parseSchemaVersion(const QString& text, int& major, int& minor)
{
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("([0-9]+)\\.([0-9]+)")));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch())
    return false;
  bool okMajor = false, okMinor = false;
  const int a = match.captured(1).toInt(&okMajor);
  const int b = match.captured(2).toInt(&okMinor);
  if (!okMajor || !okMinor)
    return false;
  // Assigned only once both conversions have succeeded: "1.99999999999" matches the pattern but
  // its second number overflows, and major must then stay untouched.
  major = a;
  minor = b;
  return true;
}

} // namespace ov::io::xml
