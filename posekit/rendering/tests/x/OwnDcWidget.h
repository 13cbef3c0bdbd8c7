#pragma once
// A top-level widget of the size that keeps its own device context, as the OpenGL
// renderers' window targets require.

#include <QWidget>

#include <memory>

namespace x_test {

inline std::unique_ptr<QWidget> ownDcWidget(int width, int height)
{
  auto widget = std::make_unique<QWidget>();
  widget->setWindowFlags(widget->windowFlags() | Qt::MSWindowsOwnDC);
  widget->resize(width, height);
  return widget;
}

} // namespace x_test
