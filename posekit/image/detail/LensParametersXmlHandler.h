#pragma once
// Folder-private: the element handler behind doLoadXML. It receives the
// start, end and character events of a lens-parameter document and builds
// the record; it never throws, so a refusal is noted and the loader throws
// after the reader has stopped.

#include "posekit/foundation/XmlDocumentReader.h"
#include "posekit/image/LensParameters.h"

#include <QString>
#include <QXmlStreamAttributes>

namespace ov::image::coords::io::xml {

class LensParametersXMLHandler final : public ov::io::xml::XmlEventHandler
{
public:
  /// Each returns false when the document is refused; reading then stops.
  bool startElement(const QString& localName, const QXmlStreamAttributes& attributes) override;
  bool endElement(const QString& localName) override;
  bool characters(const QString& text) override;

  /// True once a root ended with all twelve values read.
  bool complete() const noexcept { return _complete; }
  /// The text of the refusal that has one of its own ("Parse error: " and
  /// the element of a version 1.0 document that has no place in it); empty
  /// for every other refusal.
  const QString& failureMessage() const noexcept { return _failure; }
  const LensParameters& lensParameters() const noexcept { return _lens; }

private:
  LensParameters _lens;
  QString _text;
  QString _failure;
  int _count = 0;
  int _major = 0;
  int _minor = 0;
  bool _complete = false;
};

} // namespace ov::image::coords::io::xml
