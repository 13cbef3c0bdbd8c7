#pragma once
// pose.png: the tracked head's pose over time, drawn with QPainter. Two panels over the
// movie's time in seconds: yaw, pitch and roll in degrees above, x, y and z in centimetres
// below; frames where the head is not tracked are shaded and break the lines, and the
// frames where tracking starts again after a lost stretch are marked. Axes with ticks and
// labels, and a legend beside each panel. Drawing needs a QGuiApplication (for its fonts).

#include "TrackMovie.h"

#include <string>
#include <vector>

class QImage;

namespace posekit::trackmovie {

constexpr int kPlotWidth = 1200;
constexpr int kPlotHeight = 800;

/// The plot of the rows (kPlotWidth x kPlotHeight).
QImage drawPosePlot(const std::vector<PoseRow>& rows, const TrackingCounts& counts);

/// - throws TrackMovieError "cannot write <path>".
void savePosePlot(const std::vector<PoseRow>& rows, const TrackingCounts& counts, const std::string& path);

/// Ticks for an axis over [low, high]: about `wanted` of them at a step of 1, 2 or 5 times a
/// power of ten, the multiples of the step inside the range.
std::vector<double> axisTicks(double low, double high, int wanted);

} // namespace posekit::trackmovie
