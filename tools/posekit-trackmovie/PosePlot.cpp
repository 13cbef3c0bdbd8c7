/*
 * Draws the head pose of a movie over time as one image, rotation above and position below, and
 * saves it as a PNG. drawPosePlot lays out the two panels and gives both the same time scale;
 * drawPanel finds its value range from the tracked rows and paints from back to front, first
 * inside a clip, then the frame, ticks and legend around it. The rows must be in order of time,
 * because the scale takes its ends from the first and last one, and the re-initialisations in the
 * counts must be indices into those same rows.
 */
#include "PosePlot.h"

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace posekit::trackmovie {

namespace {

// The plot area of each panel lies inside these margins; the legend uses the right one.
constexpr int kLeft = 90;
constexpr int kRight = 190;
constexpr int kTitleHeight = 40;
constexpr int kPanelGap = 70;
constexpr int kBottom = 60;

// Picked by a series' position in its panel, so a panel can hold at most three series.
const QColor kSeriesColours[3] = {QColor(31, 119, 180), QColor(44, 160, 44), QColor(214, 39, 40)};
const QColor kLostShade(225, 225, 225);
const QColor kRestartColour(255, 127, 14);

struct Series
{
  const char* name;
  std::function<double(const PoseRow&)> value;
};

/// Maps values of [low, high] linearly onto [from, to].
struct Scale
{
  // low and high must differ, as their difference is the divisor: valueRange and drawPosePlot both
  // make sure of it. from may be larger than to, which turns the axis round.
  double low, high, from, to;
  double operator()(double v) const { return from + (v - low) / (high - low) * (to - from); }
};

// Uses just enough decimals to tell neighbouring ticks apart, three at most: a step of 0.5 gives
// one, 0.05 gives two, 5 gives none.
QString tickText(double value, double step)
{
  const int decimals = step >= 1.0 ? 0 : std::min(3, static_cast<int>(std::ceil(-std::log10(step))));
  // A tick at zero can come out as negative zero or a tiny remainder, which would be printed with
  // a minus sign.
  return QString::number(std::fabs(value) < step * 1e-6 ? 0.0 : value, 'f', decimals);
}

/// The range of the series over the tracked frames, padded a little; [-1, 1] without any.
std::pair<double, double> valueRange(const std::vector<PoseRow>& rows, const std::vector<Series>& series)
{
  // The range starts inside out, so the first tracked row sets both ends. If it is still inside
  // out after the loop, no row was tracked.
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const PoseRow& row : rows) {
    if (!row.tracked)
      continue;
    for (const Series& s : series) {
      low = std::min(low, s.value(row));
      high = std::max(high, s.value(row));
    }
  }
  if (!(low <= high))
    return {-1.0, 1.0};
  // Five per cent on each side, but at least 0.5: 0 to 40 becomes -2 to 42, and a constant 3
  // becomes 2.5 to 3.5, so the range never has zero width.
  const double pad = std::max(0.05 * (high - low), 0.5);
  return {low - pad, high + pad};
}

void drawPanel(QPainter& painter, const QRect& area, const std::vector<PoseRow>& rows,
               const TrackingCounts& counts, const Scale& time, const std::vector<Series>& series,
               const QString& title, const QString& unit)
{
  const auto [low, high] = valueRange(rows, series);
  // The bottom edge comes first because y grows downwards in the image, while larger values belong
  // higher up.
  const Scale value{low, high, static_cast<double>(area.bottom()), static_cast<double>(area.top())};
  painter.save();
  painter.setClipRect(area);
  // Untracked stretches: from each untracked frame's time to the next frame's.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].tracked)
      continue;
    // Joins neighbouring untracked rows into one stretch, with j on its last row.
    std::size_t j = i;
    while (j + 1 < rows.size() && !rows[j + 1].tracked)
      ++j;
    // A stretch that lasts to the end of the movie has no next frame and stops at its own last
    // time.
    const double end = j + 1 < rows.size() ? rows[j + 1].seconds : rows[j].seconds;
    const double x0 = time(rows[i].seconds);
    // At least one pixel wide, so that a single lost frame in a long movie still shows.
    const double x1 = std::max(time(end), x0 + 1.0);
    painter.fillRect(QRectF(x0, area.top(), x1 - x0, area.height()), kLostShade);
    i = j;
  }
  // Re-initialisations.
  QPen restart(kRestartColour, 1.5, Qt::DashLine);
  painter.setPen(restart);
  for (const std::size_t i : counts.reinitialisations) {
    const double x = time(rows[i].seconds);
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
  }
  // Zero.
  if (low < 0.0 && high > 0.0) {
    painter.setPen(QPen(QColor(160, 160, 160), 1.0));
    painter.drawLine(QPointF(area.left(), value(0.0)), QPointF(area.right(), value(0.0)));
  }
  // The series, broken where the head is not tracked.
  painter.setRenderHint(QPainter::Antialiasing);
  for (std::size_t s = 0; s < series.size(); ++s) {
    painter.setPen(QPen(kSeriesColours[s], 1.6));
    QPainterPath path;
    bool drawing = false;
    for (const PoseRow& row : rows) {
      if (!row.tracked) {
        // Makes the next tracked row start a new piece of the path, so that no line bridges the
        // gap.
        drawing = false;
        continue;
      }
      const QPointF p(time(row.seconds), value(series[s].value(row)));
      if (drawing)
        path.lineTo(p);
      else
        path.moveTo(p);
      drawing = true;
    }
    painter.drawPath(path);
  }
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.restore();

  // Frame, ticks and labels.
  painter.setPen(QPen(Qt::black, 1.0));
  painter.drawRect(area);
  const QFontMetrics metrics = painter.fontMetrics();
  const std::vector<double> time_ticks = axisTicks(time.low, time.high, 12);
  // The ticks are evenly spaced, so the first two give the step; with fewer than two, a step of 1
  // gives labels without decimals.
  const double time_step = time_ticks.size() > 1 ? time_ticks[1] - time_ticks[0] : 1.0;
  for (const double t : time_ticks) {
    const int x = static_cast<int>(std::lround(time(t)));
    painter.drawLine(x, area.bottom(), x, area.bottom() + 5);
    painter.drawText(QRect(x - 40, area.bottom() + 6, 80, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                     tickText(t, time_step));
  }
  const std::vector<double> value_ticks = axisTicks(low, high, 8);
  const double value_step = value_ticks.size() > 1 ? value_ticks[1] - value_ticks[0] : 1.0;
  for (const double v : value_ticks) {
    const int y = static_cast<int>(std::lround(value(v)));
    painter.drawLine(area.left() - 5, y, area.left(), y);
    painter.drawText(QRect(area.left() - 60, y - metrics.height() / 2, 52, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, tickText(v, value_step));
  }
  painter.drawText(QRect(area.left(), area.bottom() + 6 + metrics.height(), area.width(), metrics.height()),
                   Qt::AlignHCenter, QStringLiteral("time (s)"));
  painter.save();
  // Moves the origin to the left of the tick labels, halfway up the panel, and turns it, so that a
  // rectangle centred on the origin holds text running upwards.
  painter.translate(area.left() - 70, area.center().y());
  painter.rotate(-90);
  painter.drawText(QRect(-area.height() / 2, -metrics.height(), area.height(), metrics.height()), Qt::AlignCenter,
                   unit);
  painter.restore();
  QFont bold = painter.font();
  bold.setBold(true);
  painter.save();
  painter.setFont(bold);
  painter.drawText(QRect(area.left(), area.top() - metrics.height() - 4, area.width(), metrics.height()),
                   Qt::AlignLeft | Qt::AlignBottom, title);
  painter.restore();

  // Legend.
  const int x = area.right() + 20;
  int y = area.top() + 10;
  const int line_height = metrics.height() + 6;
  for (std::size_t s = 0; s < series.size(); ++s, y += line_height) {
    painter.setPen(QPen(kSeriesColours[s], 2.5));
    painter.drawLine(x, y + metrics.height() / 2, x + 30, y + metrics.height() / 2);
    painter.setPen(Qt::black);
    // The text starts 58 pixels right of the panel and is 130 wide, so it ends at 188, within the
    // right margin of 190.
    painter.drawText(QRect(x + 38, y, kRight - 60, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromLatin1(series[s].name));
  }
  painter.fillRect(QRect(x, y + 2, 30, metrics.height() - 4), kLostShade);
  painter.setPen(Qt::black);
  painter.drawText(QRect(x + 38, y, kRight - 60, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("not tracked"));
  y += line_height;
  painter.setPen(restart);
  painter.drawLine(x + 15, y, x + 15, y + metrics.height());
  painter.setPen(Qt::black);
  painter.drawText(QRect(x + 38, y, kRight - 40, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("re-initialisation"));
}

} // namespace

// Picks the smallest step of 1, 2, 5 or 10 times a power of ten that is not below the range
// divided by wanted. For -2 to 42 and 8 wanted, 5.5 is rounded up to 10, giving 0, 10, 20, 30 and
// 40. An empty, reversed or non-finite range gives no ticks.
std::vector<double> axisTicks(double low, double high, int wanted)
{
  std::vector<double> ticks;
  if (!(high > low) || wanted < 1 || !std::isfinite(low) || !std::isfinite(high))
    return ticks;
  const double rough = (high - low) / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = power;
  for (const double factor : {1.0, 2.0, 5.0, 10.0})
    if (factor * power >= rough) {
      step = factor * power;
      break;
    }
  // Multiplying a whole number by the step keeps rounding errors from adding up, and the small
  // allowance keeps a tick that falls on the upper end.
  for (double k = std::ceil(low / step); k * step <= high + step * 1e-9; k += 1.0)
    ticks.push_back(k * step);
  return ticks;
}

QImage drawPosePlot(const std::vector<PoseRow>& rows, const TrackingCounts& counts)
{
  QImage image(kPlotWidth, kPlotHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font = painter.font();
  font.setPixelSize(14);
  painter.setFont(font);

  const double first = rows.empty() ? 0.0 : rows.front().seconds;
  // No rows give a time axis from 0 to 1, and a single row gets a span of a millisecond, so that
  // the scale never divides by zero.
  const double last = rows.empty() ? 1.0 : std::max(rows.back().seconds, first + 1e-3);
  const int panel_height = (kPlotHeight - kTitleHeight - kPanelGap - kBottom) / 2;
  // Starts 20 pixels lower and is 20 shorter than the other panel, which leaves room for its own
  // title.
  const QRect top(kLeft, kTitleHeight + 20, kPlotWidth - kLeft - kRight, panel_height - 20);
  const QRect bottom(kLeft, top.bottom() + kPanelGap, top.width(), panel_height);
  const Scale time{first, last, static_cast<double>(top.left()), static_cast<double>(top.right())};

  QFont title = font;
  title.setPixelSize(18);
  title.setBold(true);
  painter.setFont(title);
  painter.setPen(Qt::black);
  painter.drawText(QRect(0, 6, kPlotWidth, kTitleHeight - 6), Qt::AlignHCenter | Qt::AlignVCenter,
                   QStringLiteral("Head pose over time: %1 of %2 frames tracked").arg(counts.tracked).arg(counts.frames));
  painter.setFont(font);

  drawPanel(painter, top, rows, counts, time,
            {{"yaw", [](const PoseRow& r) { return r.yaw; }},
             {"pitch", [](const PoseRow& r) { return r.pitch; }},
             {"roll", [](const PoseRow& r) { return r.roll; }}},
            QStringLiteral("Rotation"), QStringLiteral("degrees"));
  // The factor 100 turns the rows' metres into centimetres: 0.6 is drawn at 60.
  drawPanel(painter, bottom, rows, counts, time,
            {{"x", [](const PoseRow& r) { return r.x * 100.0; }},
             {"y", [](const PoseRow& r) { return r.y * 100.0; }},
             {"z", [](const PoseRow& r) { return r.z * 100.0; }}},
            QStringLiteral("Position"), QStringLiteral("centimetres"));
  // The painter must be finished with the image before it is handed out.
  painter.end();
  return image;
}

void savePosePlot(const std::vector<PoseRow>& rows, const TrackingCounts& counts, const std::string& path)
{
  if (!drawPosePlot(rows, counts).save(QString::fromStdString(path), "PNG"))
    throw TrackMovieError("cannot write " + path);
}

} // namespace posekit::trackmovie
