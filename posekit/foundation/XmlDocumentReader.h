#pragma once
// Reading the small XML documents of the library (pose records, lens
// parameters) as a stream of element events handed to a handler of the
// document's own.
//
// Reentrant: every call reads its own device.

class QIODevice;
class QString;
class QXmlStreamAttributes;

namespace ov::io::xml {

/// The events of a document. Each returns false to refuse the document;
/// reading then stops. Element names are local names: the reader does not
/// check namespaces.
class XmlEventHandler
{
public:
  virtual ~XmlEventHandler() = default;
  virtual bool startElement(const QString& localName, const QXmlStreamAttributes& attributes) = 0;
  virtual bool endElement(const QString& localName) = 0;
  /// Character data, CDATA sections included, in as many pieces as the
  /// document has (a comment or a section boundary splits them).
  virtual bool characters(const QString& text) = 0;
};

/// Reads the device to the end of its document, handing every start tag,
/// end tag and piece of character data to handler. True when the document
/// was read to its end, well-formed and with no refusal; false when the
/// handler refused it or it is malformed or truncated (an empty device
/// included). An exception of the handler passes through; the reader is
/// never below it on the stack.
bool readXmlDocument(QIODevice& device, XmlEventHandler& handler);

/// "major.minor", two unsigned decimal numbers that fit an int; false, with
/// both outputs unchanged, for any other text.
bool parseSchemaVersion(const QString& text, int& major, int& minor);

} // namespace ov::io::xml
