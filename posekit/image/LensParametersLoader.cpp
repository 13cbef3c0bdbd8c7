/*
 * Produces a lens record from an XML document or from a transform chain built by a script,
 * choosing by file suffix. On the XML path the reader drives the handler, which gathers text and
 * converts it at each field's end tag; the record is handed out once the root has closed with all
 * twelve fields. On the script path the chain is filled first, then its projection and distortion
 * are read back into a record, with transform errors rewrapped as load errors.
 */
#include "posekit/image/LensParametersLoader.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/detail/LensParametersXmlHandler.h"
#include "posekit/image/detail/TransformErrors.h"
#include "posekit/image/matlab/MatlabImageTransformChainInitializer.h"

#include <QFile>
#include <QFileInfo>

namespace ov::image::coords {

namespace {

// The position here serves three ends: the order required in the document, the case number in
// storeField, and the split between doubles (0 to 9) and integers (10 and 11). A reordering must
// change all of them together.
const char* const kFieldNames[12] = {"fx", "fy", "ox",  "oy",  "skew",           "k1",
                                     "k2", "k3", "k4",  "k5",  "cal_image_cols", "cal_image_rows"};

// No value needs more; a longer text is refused before it can fill memory.
constexpr int kMaxTextLength = 64 * 1024;

int fieldIndex(const QString& name)
{
  for (int i = 0; i < 12; ++i)
    if (name == QLatin1String(kFieldNames[i]))
      return i;
  return -1;
}

// Converts text into field `index` of the record; false when it does not
// convert.
bool storeField(LensParameters& lens, int index, const QString& text)
{
  bool ok = false;
  // The two sizes must be whole decimal numbers: 640 converts, 640.5 is refused.
  if (index >= 10) {
    const int v = text.toInt(&ok, 10);
    if (ok)
      index == 10 ? lens.setCalImageCols(v) : lens.setCalImageRows(v);
    return ok;
  }
  const double v = text.toDouble(&ok);
  if (!ok)
    return false;
  switch (index) {
  case 0: lens.setFx(v); break;
  case 1: lens.setFy(v); break;
  case 2: lens.setOx(v); break;
  case 3: lens.setOy(v); break;
  case 4: lens.setSkew(v); break;
  case 5: lens.setK1(v); break;
  case 6: lens.setK2(v); break;
  case 7: lens.setK3(v); break;
  case 8: lens.setK4(v); break;
  default: lens.setK5(v); break;
  }
  return true;
}

[[noreturn]] void throwParseError(const ov::exception::SourceLocation& location)
{
  throw ov::exception::LoadException(ov::string::String("doLoadXML() - Error parsing xml file."),
                                     location);
}

} // namespace

namespace io::xml {

bool LensParametersXMLHandler::startElement(const QString& localName,
                                            const QXmlStreamAttributes& attributes)
{
  // Every start tag drops the text gathered so far, so white space between fields does not reach
  // the next value.
  _text.clear();
  if (localName != QLatin1String("LensParameters"))
    return true;
  if (!attributes.hasAttribute(QStringLiteral("schemaVersion")) ||
      !ov::io::xml::parseSchemaVersion(attributes.value(QStringLiteral("schemaVersion")).toString(),
                                       _major, _minor))
    return false;
  // A root inside the root starts the record again.
  _lens = LensParameters();
  _count = 0;
  _complete = false;
  return _major < 2;
}

bool LensParametersXMLHandler::endElement(const QString& localName)
{
  const int index = fieldIndex(localName);
  if (index >= 0) {
    // _count is both the number of fields stored and the index of the next one expected. After fx
    // it is 1, so a second fx (index 0) or an early ox (index 2) fails, as does text that does not
    // convert.
    if (_count != index || !storeField(_lens, index, _text))
      return false;
    ++_count;
    return true;
  }
  if (localName == QLatin1String("LensParameters")) {
    // The order test above lets _count reach 12 only through all twelve fields, so the number
    // alone proves completeness.
    _complete = _count == 12;
    return _complete;
  }
  if (_major == 1 && _minor == 0) {
    // Kept for doLoadXML, which reports this message in place of the general one.
    _failure = QStringLiteral("Parse error: ") + localName;
    return false;
  }
  return true;
}

bool LensParametersXMLHandler::characters(const QString& text)
{
  // Text may arrive in several pieces, so the limit applies to the sum and is tested before
  // appending.
  if (_text.size() + text.size() > kMaxTextLength)
    return false;
  _text += text;
  return true;
}

} // namespace io::xml

LensParameters loadLensParameters(const ov::string::String& fileName)
{
  if (QFileInfo(fileName.qString()).suffix() == QLatin1String("m"))
    return doLoadMatlabScript(fileName);
  return doLoadXML(fileName);
}

LensParameters doLoadXML(const ov::string::String& fileName)
{
  QFile file(fileName.qString());
  if (!file.open(QIODevice::ReadOnly))
    throwParseError(OV_SOURCE_LOCATION());
  return doLoadXML(file);
}

LensParameters doLoadXML(QIODevice& device)
{
  io::xml::LensParametersXMLHandler handler;
  const bool read = ov::io::xml::readXmlDocument(device, handler);
  // Tested before the read result: endElement also returns false for an unknown element, and the
  // general error below would hide that element's name.
  if (!handler.failureMessage().isEmpty())
    throw ov::exception::LoadException(ov::string::String(handler.failureMessage()),
                                       OV_SOURCE_LOCATION());
  // A document without the record's root, or one that ends early, is
  // refused like a malformed one.
  if (!read || !handler.complete())
    throwParseError(OV_SOURCE_LOCATION());
  return handler.lensParameters();
}

LensParameters doLoadMatlabScript(const ov::string::String& fileName)
{
  ImageTransformChain chain;
  io::matlab::initializeFromMatlabFile(fileName, chain);
  return detail::lensParametersFromScriptChain(chain);
}

LensParameters lensParametersFromImageTransformChain(const ImageTransformChain& chain)
{
  const ProjectionTransform* projection = chain.projectionTransform();
  if (!projection)
    detail::throwTransformError("ImageTransformChain did not contain a projection transform",
                                OV_SOURCE_LOCATION());
  const auto* linear = dynamic_cast<const LinearProjectionTransform*>(projection);
  if (!linear)
    detail::throwTransformError("ImageTransformChain contains unexpected projection transform",
                                OV_SOURCE_LOCATION());
  LensParameters lens;
  const ov::matrix::dMatrix3x3& K = linear->K();
  lens.setFx(K(0, 0));
  lens.setFy(K(1, 1));
  lens.setOx(K(0, 2));
  lens.setOy(K(1, 2));
  lens.setSkew(K(0, 1));
  if (const CoordTransform2D* distortion = chain.distortionTransform()) {
    const auto* generic = dynamic_cast<const GenericDistortionTransform*>(distortion);
    if (!generic)
      detail::throwTransformError("ImageTransformChain contains unexpected distortion transform",
                                  OV_SOURCE_LOCATION());
    const ov::numerics::Polynomial& P = generic->polynomial().polynomial();
    // The degree guards each read of a coefficient. A polynomial of degree 4 fills k1 and k2 and
    // leaves k5 at the zero of the new record; odd powers are not carried over.
    if (P.degree() >= 2)
      lens.setK1(P.coeff(2));
    if (P.degree() >= 4)
      lens.setK2(P.coeff(4));
    if (P.degree() >= 6)
      lens.setK5(P.coeff(6));
  }
  lens.setCalImageCols(640);
  lens.setCalImageRows(480);
  return lens;
}

namespace detail {

LensParameters lensParametersFromScriptChain(const ImageTransformChain& chain)
{
  try {
    return lensParametersFromImageTransformChain(chain);
  } catch (const ov::exception::TransformException& e) {
    // The location is spelled out so that the error names doLoadMatlabScript and not this helper.
    ov::exception::LoadException wrapped(
        e, ov::exception::SourceLocation(__LINE__, ov::string::String(__FILE__),
                                         ov::string::String("ov::image::coords::doLoadMatlabScript")));
    wrapped.setCause(e);
    throw wrapped;
  }
}

} // namespace detail

} // namespace ov::image::coords
