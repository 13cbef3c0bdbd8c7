#pragma once
// The tuning dialogs' pictures, drawn with QPainter: the skin (panel, logo,
// buttons, the text pane's scroll bar), the wizard pages' schematic pictures
// and the three 1920 x 1080 test patterns. They are our own drawings, made at
// build time; each is keyed by the resource id the dialogs load it by.
//
// Needs a QGuiApplication (text is drawn in DejaVu Sans). Not thread-safe.

#include <QImage>
#include <QString>

#include <vector>

namespace probepictures {

enum class Kind {
  Png,   ///< a skin image or page picture, loaded by id as a PNG resource
  Bitmap ///< a test pattern, loaded by id as a bitmap resource
};

struct PictureId
{
  int id;
  Kind kind;
};

/// Every picture the dialogs load, skins first, then pages, then patterns.
std::vector<PictureId> allPictures();

/// The picture of that id; a null image for an id the dialogs do not use.
QImage drawPicture(int id);

/// The file a picture is kept in below the picture folder: "png/<id>.png" or
/// "bitmap/<id>.png".
QString pictureFileName(const PictureId& picture);

} // namespace probepictures
