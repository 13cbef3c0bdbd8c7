#pragma once
// Folder-private: the element handler behind ov::geom::load. It receives the
// start, end and character events of a document and builds the record.

#include "posekit/foundation/XmlDocumentReader.h"
#include "posekit/numerics/Transform3DParameters.h"

#include <QString>
#include <QXmlStreamAttributes>

namespace ov::geom::io::xml {

class Transform3DParametersXMLHandler final : public ov::io::xml::XmlEventHandler
{
public:
  /// Each returns false when the document is rejected. endElement throws
  /// LoadException "Parse error: <name>" for an unknown element of a
  /// version 1.0 document.
  bool startElement(const QString& localName, const QXmlStreamAttributes& attributes) override;
  bool endElement(const QString& localName) override;
  bool characters(const QString& text) override
  {
    _text += text;
    return true;
  }

  /// True once the root ended with all seven values read.
  bool complete() const noexcept { return _complete; }
  const Transform3DParameters& parameters() const noexcept { return _parameters; }

private:
  Transform3DParameters _parameters;
  QString _text;
  int _count = 0;
  int _major = 0;
  int _minor = 0;
  bool _complete = false;
};

} // namespace ov::geom::io::xml
