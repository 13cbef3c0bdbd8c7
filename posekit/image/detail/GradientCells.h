#pragma once
// Private to posekit/image: the 3 x 3 grid of cells over a patch that the
// gradient histogram features share. Cells are numbered row by row (cell = 3 x
// grid row + grid column). A pixel (x, y) of a cols x rows patch lies in the
// left half when x <= cols / 2 and in the top half when y <= rows / 2 (integer
// division), and spreads its gradient over the four cells around its quadrant.

namespace ov::image::detail {

inline constexpr int kGridCells = 9;

/// Quadrant 0 top left, 1 top right, 2 bottom left, 3 bottom right.
inline int gridQuadrant(bool right, bool bottom) noexcept
{
  return (right ? 1 : 0) + (bottom ? 2 : 0);
}

/// The four cells of each quadrant, in the order of the weight slots 0 to 3.
inline constexpr int kQuadrantCells[4][4] = {
    {0, 1, 3, 4}, {1, 2, 4, 5}, {3, 4, 6, 7}, {4, 5, 7, 8}};

/// A cell's centre in cell units: 0.5, 1.5 or 2.5 along each axis.
inline double cellCentreX(int cell) noexcept
{
  return cell % 3 + 0.5;
}
inline double cellCentreY(int cell) noexcept
{
  return cell / 3 + 0.5;
}

} // namespace ov::image::detail
