#pragma once
// The tracking window of the server program: the tracking library's video
// display.

#include "viewhub/TrackingWindow.h"

#include <memory>

namespace viewhub {

/// The window the server program uses.
std::unique_ptr<TrackingWindow> makeVideoDisplayWindow();

} // namespace viewhub
