/*
 * Reads and writes a pose record as a small XML document whose seven values have one fixed order.
 * On loading, each start tag clears the gathered text, the end tag of a value converts that text
 * and stores it by position, and the root's end tag checks that seven values arrived. The caller's
 * record is assigned only after the whole document was accepted. Saving builds the complete text
 * in memory before it touches the file. One name table drives both directions.
 */
#include "posekit/numerics/Transform3DParameters.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/numerics/detail/Transform3DParametersXmlHandler.h"

#include <QFile>
#include <QXmlStreamWriter>

#include <cstdio>

namespace ov::geom {

namespace {

// A name's place here is its index in store and valueOf and also its required position in the
// document. The translation comes first, unlike in the record's constructor, so the table and both
// functions must change together.
const char* const kValueNames[7] = {"tx", "ty", "tz", "rw", "rx", "ry", "rz"};

const QString kSchemaNamespace =
    QStringLiteral("http://www.posekit.org/keelbase/layer2/computation/geom");

int valueIndex(const QString& name)
{
  for (int i = 0; i < 7; ++i)
    if (name == QLatin1String(kValueNames[i]))
      return i;
  return -1;
}

void store(Transform3DParameters& p, int index, double v)
{
  switch (index) {
  case 0: p.setTx(v); break;
  case 1: p.setTy(v); break;
  case 2: p.setTz(v); break;
  case 3: p.setRw(v); break;
  case 4: p.setRx(v); break;
  case 5: p.setRy(v); break;
  default: p.setRz(v); break;
  }
}

double valueOf(const Transform3DParameters& p, int index)
{
  const double values[7] = {p.tx(), p.ty(), p.tz(), p.rw(), p.rx(), p.ry(), p.rz()};
  return values[index];
}

} // namespace

namespace io::xml {

bool Transform3DParametersXMLHandler::startElement(const QString& localName,
                                                   const QXmlStreamAttributes& attributes)
{
  _text.clear();
  if (localName != QLatin1String("Transform3DParameters"))
    return true;
  _major = 0;
  _minor = 0;
  if (!attributes.hasAttribute(QStringLiteral("schemaVersion")) ||
      !ov::io::xml::parseSchemaVersion(attributes.value(QStringLiteral("schemaVersion")).toString(),
                                       _major, _minor))
    return false;
  _parameters = Transform3DParameters();
  _count = 0;
  _complete = false;
  // Majors 0 and 1 pass with any minor: 1.7 is read, 2.0 is refused.
  return _major < 2;
}

bool Transform3DParametersXMLHandler::endElement(const QString& localName)
{
  const int index = valueIndex(localName);
  if (index >= 0) {
    bool ok = false;
    const double v = _text.toDouble(&ok);
    // The number of values stored so far must equal this element's index. After tx the count is 1,
    // so ty (index 1) is accepted, while a second tx (0) or an early tz (2) ends the parse.
    if (!ok || _count != index)
      return false;
    store(_parameters, index, v);
    ++_count;
    return true;
  }
  if (localName == QLatin1String("Transform3DParameters")) {
    // Too few values are caught here; a repeated or misplaced one has already failed the order
    // test above.
    _complete = _count == 7;
    return _complete;
  }
  if (_major == 1 && _minor == 0) {
    const QByteArray name = localName.toUtf8();
    std::fprintf(stderr, "Unknown-element:%s\n", name.constData());
    throw ov::exception::LoadException(ov::string::String(QStringLiteral("Parse error: ") + localName),
                                       OV_SOURCE_LOCATION());
  }
  return true;
}

} // namespace io::xml

void load(const ov::string::String& fileName, Transform3DParameters& parameters)
{
  io::xml::Transform3DParametersXMLHandler handler;
  bool accepted = false;
  QFile file(fileName.qString());
  // A document whose root is not the record's, or that ends early, is
  // rejected like a malformed one.
  if (file.open(QIODevice::ReadOnly))
    accepted = ov::io::xml::readXmlDocument(file, handler) && handler.complete();
  if (!accepted)
    throw ov::exception::LoadException(
        ov::string::String("doLoadXML() - Error parsing xml file."), OV_SOURCE_LOCATION());
  parameters = handler.parameters();
}

void save(const ov::string::String& fileName, const Transform3DParameters& parameters)
{
  QByteArray body;
  {
    // The inner scope destroys the writer, which holds a pointer to body, before body is edited
    // below.
    QXmlStreamWriter writer(&body);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writer.writeStartElement(QStringLiteral("Transform3DParameters"));
    writer.writeAttribute(QStringLiteral("schemaVersion"), QStringLiteral("1.0"));
    writer.writeAttribute(QStringLiteral("xmlns:xs"),
                          QStringLiteral("http://www.w3.org/2001/XMLSchema"));
    writer.writeAttribute(QStringLiteral("xmlns:xsi"),
                          QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"));
    writer.writeAttribute(QStringLiteral("xmlns"), kSchemaNamespace);
    // Fixed notation with 15 decimals bounds the absolute error, not the relative one: 0.5 becomes
    // 0.500000000000000, and a magnitude below 5e-16 is written as zero.
    for (int i = 0; i < 7; ++i)
      writer.writeTextElement(QLatin1String(kValueNames[i]),
                              QString::number(valueOf(parameters, i), 'f', 15));
    writer.writeEndElement();
  }
  // The writer starts its first element on a new line; the document text
  // follows the declaration line directly.
  while (body.startsWith('\n'))
    body.remove(0, 1);
  const QByteArray text =
      QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n") + body + QByteArray("\n");

  QFile file(fileName.qString());
  // The tests run left to right and stop at the first failure. The flush pushes buffered bytes
  // out, so that a late write error is noticed while it can still be reported.
  const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) &&
                       file.write(text) == text.size() && file.flush();
  if (!written)
    throw ov::exception::SaveException(
        ov::string::String(QStringLiteral("save() - could not write ") + fileName.qString()),
        OV_SOURCE_LOCATION());
  file.close();
  if (file.error() != QFileDevice::NoError)
    throw ov::exception::SaveException(
        ov::string::String(QStringLiteral("save() - could not write ") + fileName.qString()),
        OV_SOURCE_LOCATION());
}

} // namespace ov::geom
