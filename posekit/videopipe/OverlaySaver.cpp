/*
 * Writes annotated images to disk from inside Qt's event delivery. Each event takes deep copies
 * when it is built, so it needs nothing from its poster by the time it is delivered; the saver
 * recognises it by its registered type and lets it save itself. Failures end in the log, as a
 * posted event has no caller to report to.
 */
#include "posekit/videopipe/OverlaySaver.h"

#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/LogMessage.h"

#include <QFileInfo>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

namespace VideoOverlayPack::Private {

namespace {

constexpr int kEventType = QEvent::User + 4673;

// A deep copy: SImage cannot be copied, and the event must not share the poster's pixels.
void copyImage(const imageLib::SImage& from, imageLib::SImage& to)
{
  to.allocate(from.cols(), from.rows(), from.pixelType());
  const std::size_t rowBytes =
      static_cast<std::size_t>(from.cols()) * static_cast<std::size_t>(imageLib::SImage::bytesPerPixel(from.pixelType()));
  // Rows are copied one by one because the two images may have different strides: 5 one-byte
  // columns in rows 8 bytes apart copy 5 bytes per row, without the padding.
  for (std::int32_t row = 0; row < from.rows() && rowBytes > 0; ++row)
    std::memcpy(to.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(to.stepBytes()),
                from.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(from.stepBytes()), rowBytes);
  // The qualified call assigns only the transform base; saveImage later paints the overlays
  // through these transforms.
  to.imageLib::ImageTransform::operator=(from);
}

} // namespace

QEvent::Type OverlaySaveEvent::eventType()
{
  // Registered once and kept: Qt hands out a different number when the requested one is taken, so
  // comparisons must use eventType(), not the constant.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType(kEventType));
  return type;
}

OverlaySaveEvent::OverlaySaveEvent(const videoLib::OverlayData& overlays, const QString& fileName,
                                   const imageLib::SImage& image)
    : QEvent(eventType()), _overlays(overlays), _fileName(fileName)
{
  copyImage(image, _image);
}

OverlaySaveEvent::~OverlaySaveEvent() = default;

void OverlaySaveEvent::performSave()
{
  QString errorMessage;
  IO::FileUtils::checkPath(QFileInfo(_fileName).path(), true);
  bool saved = false;
  try {
    saved = _overlays.saveImage(_fileName, _image, errorMessage);
  } catch (const std::exception& error) {
    // Saves run inside Qt's event delivery, which an exception must not leave.
    errorMessage = QString::fromLocal8Bit(error.what());
  }
  // Reached both by a false return and by a caught exception, which leaves saved at false.
  if (!saved)
    Debug::logMessage(QStringLiteral("WARNING: Failed to save image ") + _fileName + QStringLiteral(" : ") +
                          errorMessage,
                      DEBUG_CODE_LOCATION);
}

OverlaySaver& OverlaySaver::instance()
{
  static OverlaySaver* const saver = new OverlaySaver();
  return *saver;
}

OverlaySaver::OverlaySaver() : QObject(nullptr) {}

bool OverlaySaver::event(QEvent* e)
{
  if (e->type() != OverlaySaveEvent::eventType())
    return QObject::event(e);
  // static_cast checks nothing at run time; the type comparison above is what makes it valid.
  static_cast<OverlaySaveEvent*>(e)->performSave();
  return true;
}

} // namespace VideoOverlayPack::Private
