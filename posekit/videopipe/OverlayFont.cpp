#include "posekit/videopipe/OverlayFont.h"

#include <QFont>

namespace videoLib {

namespace {

// The table's family is a Windows dialog alias; DejaVu Sans stands in for it everywhere,
// so that texts measure and look the same on every machine.
bool substituteFamily()
{
  QFont::insertSubstitution(QStringLiteral("MS Shell Dlg"), QStringLiteral("DejaVu Sans"));
  return true;
}

} // namespace

QFont& overlayFont(int size)
{
  [[maybe_unused]] static const bool substituted = substituteFamily();
  static QFont fonts[] = {QFont(QStringLiteral("MS Shell Dlg"), 8, QFont::Normal, false),
                          QFont(QStringLiteral("MS Shell Dlg"), 14, QFont::Normal, false),
                          QFont(QStringLiteral("MS Shell Dlg"), 20, QFont::Normal, false),
                          QFont(QStringLiteral("MS Shell Dlg"), 26, QFont::Bold, false),
                          QFont(QStringLiteral("MS Shell Dlg"), 30, QFont::Bold, false),
                          QFont(QStringLiteral("MS Shell Dlg"), 40, QFont::Bold, false),
                          QFont(QStringLiteral("MS Shell Dlg"), 110, QFont::Bold, false)};
  // 0 where the size sets no stretch.
  static constexpr int kStretch[] = {0, 0, 90, 80, 100, 100, 80};
  const int index = size >= 1 && size <= 6 ? size : 0;
  QFont& font = fonts[index];
  if (kStretch[index] != 0)
    font.setStretch(kStretch[index]);
  font.setStyleStrategy(QFont::PreferBitmap);
  return font;
}

} // namespace videoLib
