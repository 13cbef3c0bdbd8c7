#pragma once
// VideoOverlayPack::Private::OverlaySaver: the process-wide Qt object that
// saves an 8-bit image with its overlays as a PNG file, on its own thread,
// when it receives an OverlaySaveEvent. A poster builds the event (copies of
// the list and the image, and the file name) and posts it to the saver with
// QCoreApplication::postEvent, from any thread; Qt deletes it after delivery.
// Saves run one at a time on the saver thread's event loop; a failed save is
// logged and dropped.

#include "posekit/image/legacy/SImage.h"
#include "posekit/videopipe/OverlayData.h"

#include <QEvent>
#include <QObject>
#include <QString>

namespace VideoOverlayPack::Private {

class OverlaySaveEvent : public QEvent
{
public:
  /// 5673 (QEvent::User + 4673), reserved with Qt on first use.
  static QEvent::Type eventType();

  /// Copies of overlays and image (pixels and transforms): the poster may reuse its own at
  /// once.
  OverlaySaveEvent(const videoLib::OverlayData& overlays, const QString& fileName, const imageLib::SImage& image);
  ~OverlaySaveEvent() override;

  /// Creates the file's folder when it is missing ("Created path: " or "Failed to create
  /// path: " logged), then saves the image with the list (OverlayData::saveImage). A failure
  /// is logged: "WARNING: Failed to save image " + file name + " : " + the reason. Throws
  /// nothing.
  void performSave();

private:
  videoLib::OverlayData _overlays;
  QString _fileName;
  imageLib::SImage _image;
};

class OverlaySaver : public QObject
{
  Q_OBJECT

public:
  /// The one saver, made without a parent on the first call and so owned by the thread
  /// that made that call; never deleted.
  static OverlaySaver& instance();

  /// A save event is saved (true); every other event goes to QObject::event.
  bool event(QEvent* e) override;

private:
  OverlaySaver();
};

} // namespace VideoOverlayPack::Private
