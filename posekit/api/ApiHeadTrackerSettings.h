#pragma once
// What the head tracker settings families share with the rest of the C interface.

namespace ov::engine {
class EngineInterface;
class HeadTrackerEngineInterface;
} // namespace ov::engine

namespace ov::miravue {

/// The engine as a head tracking engine (type 1).
/// - throws EngineError -1 "Function not supported for this engine type" for any other.
ov::engine::HeadTrackerEngineInterface& headTrackerEngineInterface(ov::engine::EngineInterface& engine);

/// x mapped from [a, b] onto [c, d] by two linear pieces that meet at the two
/// midpoints (one line when both ranges are mapped evenly).
double piecewiseLinearMap(double x, double a, double b, double c, double d);

} // namespace ov::miravue
