/*
 * Turns the program's command-line switch into a registration action and carries it out by writing
 * or removing one service file in the user's data folder. registerServer builds the text with
 * serviceFileText and writes it to the path from serviceFilePath; unregisterServer deletes the
 * file at the same path. Both report through an exit code and a message instead of throwing, and
 * no state is kept between calls.
 */
#include "viewhub/ServiceRegistration.h"

#include "viewhub/ManifoldsEntryProtocol.h"

#include "platform/userfolders/UserFolders.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QString>

#include <algorithm>
#include <cctype>

namespace viewhub {
namespace {

std::string lower(std::string text)
{
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// The bus splits the Exec line as a shell does: a path with other characters
// goes in single quotes.
std::string quotedForExec(const std::string& path)
{
  const bool plain = std::all_of(path.begin(), path.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
  });
  if (plain)
    return path;
  std::string out = "'";
  for (char c : path) {
    // A quote cannot be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

// The user's service file; empty when the data folder cannot be found.
QString serviceFilePath(bool make)
{
  const auto data = platform::userfolders::folderPath(platform::userfolders::Folder::UserAppData);
  if (!data)
    return {};
  const QString folder = QString::fromLocal8Bit(data->c_str()) + QStringLiteral("/dbus-1/services");
  if (make && !QDir().mkpath(folder))
    return {};
  return folder + QLatin1Char('/') +
         QString::fromLatin1(protocol::kServiceFileName.data(), int(protocol::kServiceFileName.size()));
}

} // namespace

RegistrationSwitch registrationSwitch(const std::string& argument)
{
  std::string name = argument;
  // The double dash is tested first; otherwise "--regserver" would lose one dash and match no
  // name. An argument without a prefix is no switch, even if the name fits.
  if (name.rfind("--", 0) == 0)
    name.erase(0, 2);
  else if (!name.empty() && (name[0] == '/' || name[0] == '-'))
    name.erase(0, 1);
  else
    return RegistrationSwitch::None;
  name = lower(name);
  if (name == "regserver" || name == "regserverperuser")
    return RegistrationSwitch::Register;
  if (name == "unregserver" || name == "unregserverperuser")
    return RegistrationSwitch::Unregister;
  return RegistrationSwitch::None;
}

std::string serviceFileText(const std::string& programPath)
{
  return "[D-BUS Service]\nName=" + std::string(protocol::kServiceName) +
         "\nExec=" + quotedForExec(programPath) + "\n";
}

RegistrationResult registerServer(const std::string& programPath)
{
  if (programPath.empty())
    return {1, "cannot register: the program's own path is unknown"};
  const QString path = serviceFilePath(true);
  if (path.isEmpty())
    return {1, "cannot register: the user's session service folder cannot be made"};
  const std::string text = serviceFileText(programPath);
  // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed write
  // leaves an older registration as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
    return {1, "cannot register: " + path.toStdString() + " cannot be written"};
  return {0, "registered " + programPath + " with the session bus in " + path.toStdString()};
}

RegistrationResult unregisterServer()
{
  // Asked without making the folder, so that unregistering creates nothing.
  const QString path = serviceFilePath(false);
  if (path.isEmpty() || !QFile::exists(path))
    return {0, "not registered: no session service file to remove"};
  if (!QFile::remove(path))
    return {1, "cannot unregister: " + path.toStdString() + " cannot be removed"};
  return {0, "unregistered: removed " + path.toStdString()};
}

} // namespace viewhub
