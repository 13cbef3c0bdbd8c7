#pragma once
// The tuning dialogs' language, text and picture manager.
//
// Texts come from the language table ("XOfflanguage.xml" in the manager's
// folder) when a language is current, else from the resource module's string
// table. Pictures come from the resource module, which is the dialog
// library's own embedded tree or a resource library: the file
// "PresenceProbe" + suffix + ".rcc" in the manager's folder, holding
// "png/<id>.png" (skins and page pictures), "bitmap/<id>.png" (test patterns)
// and "string/<id>.txt" (UTF-8 texts of the string table) at its root.
//
// Windows register themselves; a language or resource change reaches each
// registered window that still exists as a queued event (kLanguageChangedEvent,
// kResourcesChangedEvent), and the manager's queued signals of the same names
// tell anyone else.
//
// Bound to the user-interface thread.

#include "presenceprobe/LanguageTable.h"

#include <QEvent>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QRect;

namespace presenceprobe {

/// The language of the registered windows changed.
inline constexpr QEvent::Type kLanguageChangedEvent = static_cast<QEvent::Type>(QEvent::User + 128);
/// The resource module of the registered windows changed.
inline constexpr QEvent::Type kResourcesChangedEvent =
    static_cast<QEvent::Type>(QEvent::User + 129);

/// One cached picture. A picture the module lacks has a null image and size 0.
struct sResImage
{
  int id = 0;
  /// Decoded and made opaque over white, as the dialogs draw it.
  QImage image;
  int width = 0;
  int height = 0;
  QString type = QStringLiteral("PNG");
};

class CResourceManager : public QObject
{
  Q_OBJECT

public:
  /// Reads the language table in folder (with a trailing "/") and uses the
  /// dialog library's own resources.
  explicit CResourceManager(QString folder, QObject* parent = nullptr);
  ~CResourceManager() override;

  /// Empties the table, reads folder + "XOfflanguage.xml" and selects its
  /// default language. A file that cannot be read leaves the table empty.
  void LoadLanguages(const QString& folder);
  /// Makes the last language of that code current; an unknown code keeps the
  /// current language. Tells the registered windows either way.
  void SelectLanguage(std::uint16_t code);
  /// Makes the language at index current and tells the registered windows;
  /// an index outside the table does nothing.
  void SelectLanguageByIndex(int index);
  /// The index of the current language; -1 for none.
  int CurrentLanguageIndex() const;
  /// The code of the current language; none without one.
  std::optional<std::uint16_t> CurrentLanguageCode() const;
  QStringList GetLanguageNames() const;

  /// The current language's text of id (empty when its table lacks it), or
  /// without a current language the resource module's.
  QString GetString(int id) const;
  /// Relabels window's controls (found by their "id" property) from every
  /// "dlg" element of the current language whose id is dialogId, in document
  /// order.
  void ApplyDialogTexts(QWidget* window, int dialogId) const;

  /// An empty suffix keeps the resource module (the library's own when none
  /// is set yet). Any other suffix frees a resource library loaded earlier,
  /// loads "PresenceProbe" + suffix + ".rcc" from the folder (the library's
  /// own resources when that fails, or when the suffix holds anything but
  /// letters, digits, "_" and "-"), empties the picture cache and tells the
  /// registered windows.
  void SetResourceSuffix(const QString& suffix);
  QString ResourceSuffix() const;
  /// Whether a resource library is the resource module.
  bool UsesResourceLibrary() const;
  /// The path of the resource library the manager looks for with suffix.
  QString ResourceLibraryPath(const QString& suffix) const;

  /// The cached picture of id, decoded on first use. The reference stays
  /// valid until the next resource change.
  const sResImage& GetImage(int id);
  /// How many pictures have been decoded since the manager was made.
  int DecodeCount() const;
  /// The picture of id stretched smoothly over target; nothing for a picture
  /// the module lacks.
  void DrawImage(QPainter& painter, const QRect& target, int id);
  /// The test pattern bitmap of id from the resource module; null when missing.
  QImage LoadBitmap(int id) const;

  void RegisterWindow(QWidget* window);
  void UnregisterWindow(QWidget* window);
  bool IsRegistered(const QWidget* window) const;

  QString Folder() const;

Q_SIGNALS:
  void languageChanged();
  void resourcesChanged();

private:
  void notifyWindows(QEvent::Type type);
  QString moduleRoot() const;

  QString folder_;
  LanguageTable table_;
  int current_ = -1;
  QString suffix_;
  bool moduleSet_ = false;
  QString loadedLibrary_;
  std::deque<sResImage> images_;
  int decodeCount_ = 0;
  std::vector<QPointer<QWidget>> windows_;
};

/// The process-wide manager of the dialog library, made on first use with the
/// library's folder.
CResourceManager& resourceManager();
/// Replaces the process-wide manager (tests); answers the previous one.
std::unique_ptr<CResourceManager> installResourceManager(std::unique_ptr<CResourceManager> manager);

/// The folder of the dialog library's own file, with a trailing "/".
QString libraryFolder();

} // namespace presenceprobe
