/*
 * Serves the dialogs' texts and pictures and tells registered windows when either changes. Texts
 * come from the XML elements of the current language, or from the resource tree when there is
 * none; moduleRoot decides on each lookup which tree that is. A change first updates the manager's
 * state and then queues events, so a window that asks again on its event gets the new content. The
 * process shares one manager through managerSlot, unless another is installed.
 */
#include "presenceprobe/ResourceManager.h"

#include "presenceprobe/StringTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QMetaProperty>
#include <QPainter>
#include <QRegularExpression>
#include <QResource>

#include <dlfcn.h>

#include <cstdio>

// The embedded pictures, compiled from the drawing tool's resource list.
int qInitResources_PresenceProbe();

namespace presenceprobe {

namespace {

const QString kBuiltInRoot = QStringLiteral(":/PresenceProbe/builtin");
// The map root used for registering has no leading colon, while opening a file needs it; this and
// the next constant must name the same tree. It lies apart from the built-in tree, so neither
// hides the other's files.
const QString kLibraryMapRoot = QStringLiteral("/PresenceProbe/library");
const QString kLibraryRoot = QStringLiteral(":/PresenceProbe/library");

void registerBuiltInResources()
{
  // Registering twice is harmless: the resource system ignores a tree it holds.
  qInitResources_PresenceProbe();
}

// A suffix only names a file beside the library: no path separators, no dots.
bool isAcceptableSuffix(const QString& suffix)
{
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
  return pattern.match(suffix).hasMatch();
}

// Flattens a picture to RGB32. Opaque pixels keep their colour, while translucent ones mix with
// white: black at alpha 128 becomes a grey of about 127. The fill must come first, since a new
// QImage has undefined pixels.
QImage opaqueOverWhite(const QImage& decoded)
{
  if (!decoded.hasAlphaChannel())
    return decoded.convertToFormat(QImage::Format_RGB32);
  QImage image(decoded.size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.drawImage(0, 0, decoded);
  return image;
}

void setControlText(QWidget* control, const QString& text)
{
  // A group box shows its title and has no "text" property, so without this case its label would
  // end up as a window title.
  if (auto* group = qobject_cast<QGroupBox*>(control)) {
    group->setTitle(text);
    return;
  }
  const int index = control->metaObject()->indexOfProperty("text");
  if (index >= 0 && control->metaObject()->property(index).isWritable()) {
    control->setProperty("text", text);
    return;
  }
  control->setWindowTitle(text);
}

// Searches all descendants, not the window itself, and the first match wins. A child without an
// "id" property fails the conversion, so it is not mistaken for id 0.
QWidget* controlWithId(QWidget* window, int id)
{
  const auto children = window->findChildren<QWidget*>();
  for (QWidget* child : children) {
    bool ok = false;
    const int childId = child->property("id").toInt(&ok);
    if (ok && childId == id)
      return child;
  }
  return nullptr;
}

} // namespace

CResourceManager::CResourceManager(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder))
{
  registerBuiltInResources();
  // If a table is found, this queues languageChanged, which is delivered from the event loop; a
  // listener connected right after construction still hears it.
  LoadLanguages(folder_);
  SetResourceSuffix(QString());
}

CResourceManager::~CResourceManager()
{
  // Unregistering needs the same path and map root as the registration, which is why the path is
  // kept.
  if (!loadedLibrary_.isEmpty())
    QResource::unregisterResource(loadedLibrary_, kLibraryMapRoot);
}

QString CResourceManager::Folder() const
{
  return folder_;
}

void CResourceManager::LoadLanguages(const QString& folder)
{
  // Emptied first, so a file that cannot be opened leaves no old languages. current_ may keep its
  // old value; CurrentLanguageIndex then answers -1, as no index fits an empty table.
  table_ = LanguageTable();
  QFile file(folder + QStringLiteral("XOfflanguage.xml"));
  if (!file.open(QIODevice::ReadOnly))
    return;
  // Read one byte more than allowed, so that a larger file is seen as such.
  const QByteArray bytes = file.read(kMaxLanguageFileSize + 1);
  table_ = readLanguageTable(bytes);
  if (table_.languages.empty())
    return;
  SelectLanguage(table_.languages[defaultLanguageIndex(table_.languages)].code);
}

void CResourceManager::SelectLanguage(std::uint16_t code)
{
  for (int i = static_cast<int>(table_.languages.size()) - 1; i >= 0; --i)
    if (table_.languages[i].code == code) {
      current_ = i;
      break;
    }
  notifyWindows(kLanguageChangedEvent);
}

void CResourceManager::SelectLanguageByIndex(int index)
{
  if (index < 0 || index >= static_cast<int>(table_.languages.size()))
    return;
  current_ = index;
  notifyWindows(kLanguageChangedEvent);
}

int CResourceManager::CurrentLanguageIndex() const
{
  // The check against the size covers an index left from an earlier, longer table: 3 in a table of
  // two languages counts as none.
  return current_ >= 0 && current_ < static_cast<int>(table_.languages.size()) ? current_ : -1;
}

std::optional<std::uint16_t> CResourceManager::CurrentLanguageCode() const
{
  const int index = CurrentLanguageIndex();
  if (index < 0)
    return std::nullopt;
  return table_.languages[index].code;
}

QStringList CResourceManager::GetLanguageNames() const
{
  QStringList names;
  for (const sLangInfo& language : table_.languages)
    names << language.name;
  return names;
}

QString CResourceManager::GetString(int id) const
{
  const int index = CurrentLanguageIndex();
  // The resource module is asked only when no language is current. A language that lacks the id
  // yields an empty text and does not fall back to the module.
  if (index < 0) {
    if (!UsesResourceLibrary())
      return builtInString(id);
    QFile text(moduleRoot() + QStringLiteral("/string/") + QString::number(id) +
               QStringLiteral(".txt"));
    if (!text.open(QIODevice::ReadOnly))
      return QString();
    // At most 2047 characters, as the string table answers.
    return QString::fromUtf8(text.readAll()).left(2047);
  }
  const QDomElement strings = table_.languages[index].stringNode;
  if (strings.isNull())
    return QString();
  for (QDomElement item = strings.firstChildElement(QStringLiteral("item")); !item.isNull();
       item = item.nextSiblingElement(QStringLiteral("item"))) {
    int itemId = 0;
    // The first item with the id decides, even if it has no "text" attribute and so gives an empty
    // string.
    if (parseDecimal(item.attribute(QStringLiteral("id")), itemId) && itemId == id)
      return item.attribute(QStringLiteral("text"));
  }
  return QString();
}

void CResourceManager::ApplyDialogTexts(QWidget* window, int dialogId) const
{
  const int index = CurrentLanguageIndex();
  if (index < 0 || window == nullptr)
    return;
  const QDomElement language = table_.languages[index].node;
  for (QDomElement dialog = language.firstChildElement(QStringLiteral("dlg")); !dialog.isNull();
       dialog = dialog.nextSiblingElement(QStringLiteral("dlg"))) {
    int id = 0;
    // The loop goes on after a match, so where several "dlg" elements share the id, a later one
    // overrides the texts of an earlier one.
    if (!parseDecimal(dialog.attribute(QStringLiteral("id")), id) || id != dialogId)
      continue;
    for (QDomElement item = dialog.firstChildElement(QStringLiteral("item")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item"))) {
      int controlId = 0;
      // A missing "text" attribute leaves the control's label alone, while an empty one clears it.
      if (!item.hasAttribute(QStringLiteral("text")) ||
          !parseDecimal(item.attribute(QStringLiteral("id")), controlId))
        continue;
      if (QWidget* control = controlWithId(window, controlId))
        setControlText(control, item.attribute(QStringLiteral("text")));
    }
  }
}

QString CResourceManager::ResourceLibraryPath(const QString& suffix) const
{
  // Nothing is put between folder and file name, hence the folder's trailing "/": "/lib/" and the
  // suffix "A" give "/lib/PresenceProbeA.rcc".
  return folder_ + QStringLiteral("PresenceProbe") + suffix + QStringLiteral(".rcc");
}

void CResourceManager::SetResourceSuffix(const QString& suffix)
{
  if (suffix.isEmpty()) {
    moduleSet_ = true;
    return;
  }
  // The old library leaves first, because the next one is mapped at the same root and the old
  // files could otherwise still answer.
  if (!loadedLibrary_.isEmpty()) {
    QResource::unregisterResource(loadedLibrary_, kLibraryMapRoot);
    loadedLibrary_.clear();
  }
  // Stored even if the suffix is refused or its file does not load, so ResourceSuffix tells what
  // was asked for and UsesResourceLibrary whether it took effect.
  suffix_ = suffix;
  if (!isAcceptableSuffix(suffix)) {
    std::fprintf(
        stderr,
        "PresenceProbe: the resource suffix \"%s\" holds characters other than letters, digits, "
        "\"_\" and \"-\"; the built-in resources are used\n",
        suffix.toUtf8().constData());
  } else {
    const QString path = ResourceLibraryPath(suffix);
    if (QFileInfo(path).isFile() && QResource::registerResource(path, kLibraryMapRoot))
      loadedLibrary_ = path;
  }
  moduleSet_ = true;
  // The cache is keyed by id alone, so kept entries would show the previous module's pictures.
  // Clearing it ends every reference that GetImage gave out.
  images_.clear();
  notifyWindows(kResourcesChangedEvent);
}

QString CResourceManager::ResourceSuffix() const
{
  return suffix_;
}

bool CResourceManager::UsesResourceLibrary() const
{
  return !loadedLibrary_.isEmpty();
}

QString CResourceManager::moduleRoot() const
{
  return UsesResourceLibrary() ? kLibraryRoot : kBuiltInRoot;
}

// Looks through the cache and decodes on a miss. The cache is a deque because push_back leaves
// references to its elements valid, where a growing vector would move them.
const sResImage& CResourceManager::GetImage(int id)
{
  for (const sResImage& image : images_)
    if (image.id == id)
      return image;
  sResImage entry;
  entry.id = id;
  const QImage decoded(
      moduleRoot() + QStringLiteral("/png/") + QString::number(id) + QStringLiteral(".png"), "PNG");
  // Failed attempts count too. The empty entry is cached like any other, so a missing picture is
  // tried once per resource change and not on each paint.
  ++decodeCount_;
  if (!decoded.isNull()) {
    entry.image = opaqueOverWhite(decoded);
    entry.width = entry.image.width();
    entry.height = entry.image.height();
  }
  images_.push_back(entry);
  return images_.back();
}

int CResourceManager::DecodeCount() const
{
  return decodeCount_;
}

void CResourceManager::DrawImage(QPainter& painter, const QRect& target, int id)
{
  const sResImage& image = GetImage(id);
  if (image.image.isNull())
    return;
  // The caller's painter gets its own render hints back afterwards.
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image.image);
  painter.restore();
}

// Reads the picture anew on each call, without the cache, the white background or the decode
// count.
QImage CResourceManager::LoadBitmap(int id) const
{
  return QImage(moduleRoot() + QStringLiteral("/bitmap/") + QString::number(id) +
                    QStringLiteral(".png"),
                "PNG");
}

void CResourceManager::RegisterWindow(QWidget* window)
{
  // Refusing a second entry keeps it to one event per window and change.
  if (window == nullptr || IsRegistered(window))
    return;
  windows_.emplace_back(window);
}

void CResourceManager::UnregisterWindow(QWidget* window)
{
  for (auto it = windows_.begin(); it != windows_.end(); ++it)
    if (it->data() == window) {
      windows_.erase(it);
      return;
    }
}

bool CResourceManager::IsRegistered(const QWidget* window) const
{
  for (const QPointer<QWidget>& registered : windows_)
    if (registered.data() == window)
      return true;
  return false;
}

void CResourceManager::notifyWindows(QEvent::Type type)
{
  // A window destroyed without unregistering leaves a null pointer here, which is skipped.
  // postEvent takes ownership of the event, so each window needs its own.
  for (const QPointer<QWidget>& window : windows_)
    if (window)
      QCoreApplication::postEvent(window.data(), new QEvent(type));
  // The manager is the context object, so a signal still waiting when it is destroyed is dropped.
  QMetaObject::invokeMethod(
      this,
      [this, type] {
        if (type == kLanguageChangedEvent)
          Q_EMIT languageChanged();
        else
          Q_EMIT resourcesChanged();
      },
      Qt::QueuedConnection);
}

QString libraryFolder()
{
  Dl_info info{};
  // dladdr names the file that holds this very function, which gives the library's folder even
  // when the executable lies elsewhere. If the lookup fails, the current directory serves.
  if (dladdr(reinterpret_cast<const void*>(&libraryFolder), &info) == 0 ||
      info.dli_fname == nullptr)
    return QStringLiteral("./");
  return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QStringLiteral("/");
}

namespace {

std::unique_ptr<CResourceManager>& managerSlot()
{
  // The resource system's own globals are made first, so that they outlive
  // the manager, which unregisters its resource library when it goes.
  [[maybe_unused]] static const bool resourcesReady = (registerBuiltInResources(), true);
  static std::unique_ptr<CResourceManager> manager;
  return manager;
}

} // namespace

CResourceManager& resourceManager()
{
  auto& manager = managerSlot();
  // This also covers a slot emptied by installResourceManager with a null pointer: the next use
  // makes a default manager.
  if (!manager)
    manager = std::make_unique<CResourceManager>(libraryFolder());
  return *manager;
}

std::unique_ptr<CResourceManager> installResourceManager(std::unique_ptr<CResourceManager> manager)
{
  // The swap leaves the previous manager with the caller. References obtained from resourceManager
  // earlier hold only while the caller keeps it, and windows registered with it are not carried
  // over to the new one.
  std::swap(managerSlot(), manager);
  return manager;
}

} // namespace presenceprobe
