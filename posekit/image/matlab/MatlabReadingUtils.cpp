#include "posekit/image/matlab/MatlabReadingUtils.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"

#include <QByteArray>
#include <QFile>
#include <QTextStream>

namespace ov::image::coords::io::matlab::matlabreadingutils {

QString fileContentString(const QString& fileName)
{
  // Opened in binary: Qt's text mode drops every carriage return on this
  // system, which would join the lines of a file that ends them with CR
  // alone (and turn two matrix rows into one).
  QFile file(fileName);
  const bool file_open = file.open(QIODevice::ReadOnly);
  OV_POSTCONDITION(file_open);
  // The size check refuses a large regular file before reading it; the
  // bounded read also stops a device or pipe that never ends.
  QByteArray bytes;
  if (file.size() <= kMaxScriptBytes)
    bytes = file.read(kMaxScriptBytes + 1);
  if (file.size() > kMaxScriptBytes || bytes.size() > kMaxScriptBytes)
    throw ov::exception::LoadException(
        ov::string::String("MatlabImageTransformChainInitializer::initialize() - parsing error"),
        OV_SOURCE_LOCATION());

  QTextStream stream(bytes);
  stream.setCodec("UTF-8");
  QString text = stream.readAll();
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar(u'\r'), QChar(u'\n'));
  return text;
}

} // namespace ov::image::coords::io::matlab::matlabreadingutils
