#pragma once
// Reading a transform script file into text.

#include <QString>

namespace ov::image::coords::io::matlab::matlabreadingutils {

/// Scripts above this size are refused unread: a calibration script is a
/// few hundred bytes.
inline constexpr qint64 kMaxScriptBytes = 16 * 1024 * 1024;

/// The whole file decoded as UTF-8 (a byte-order mark is dropped), with
/// every line end (CR LF, CR or LF) delivered as a line feed.
/// throws: the postcondition "file_open" when the file cannot be opened;
/// LoadException "MatlabImageTransformChainInitializer::initialize() -
/// parsing error" for a file larger than kMaxScriptBytes.
QString fileContentString(const QString& fileName);

} // namespace ov::image::coords::io::matlab::matlabreadingutils
