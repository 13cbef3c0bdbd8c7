#pragma once
// File work shared by the logger, the special folders, the camera lists, the
// recorders and the head model writer. Paths are Qt strings with "/" separators.
//
// Reentrant: no state of its own. Failures that callers must see raise
// Debug::Error<IO::IOError> titled "IOError"; the rest is logged.

#include <QDir>
#include <QString>
#include <QStringList>

#include <string>

namespace IO {

class IOError;

namespace FileUtils {

/// Clean form of folder + "/" + name (of name alone when folder is empty):
/// "\" becomes "/", repeated "/" collapse, "." and ".." resolve, no trailing "/".
QString joinPath(const QString& folder, const QString& name);

/// Whether path is an existing folder after the call. With create, makes it and
/// its missing parents ("Created path: " logged) or logs why it could not;
/// without, logs "Path does not exist: ". Never throws.
bool checkPath(const QString& path, bool create);

/// Local date and time for file names. Format 1: "2026-12-14-03_45_12";
/// format 0: the locale's text date and time with no blank, ". " or ":".
/// Any other format gives an empty string.
QString timeStamp(int format);

/// path, with "." + extension appended unless its last extension already is
/// that one (case-sensitive). A leading "." of the extension is ignored.
QString ensureExtension(const QString& path, const QString& extension);

/// Copies one file. Throws the "File copy failed: " error (details from + " -> "
/// + to + ": " + the system's reason), also when overwrite is false and the
/// target exists.
void copyFile(const QString& from, const QString& to, bool overwrite);

/// Removes one file. Throws "File not found: " when there is none (nothing is
/// attempted then) and "Could not delete file: " when removal fails; details
/// the path.
void deleteFile(const QString& path);

/// Replaces out with the whole text file (line ends normalised, decoded with
/// the locale's codec, then 8-bit). Throws "Unable to open file: ".
void readAsciiFile(const QString& path, std::string& out);

/// Names of the plain files (no links) of folder matching the wildcard filters,
/// in the given order; empty when the folder does not exist.
QStringList fileList(const QString& folder, const QStringList& nameFilters, QDir::SortFlags sort);

} // namespace FileUtils
} // namespace IO
