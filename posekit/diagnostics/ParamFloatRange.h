#pragma once
// A float value between a lower and an upper bound that move inside two
// fixed bounds (type code 0): three float members, lower <= value <= upper.
//
// The lower bound can move from the fixed lower bound up to the upper bound's
// value, the upper from the lower bound's value up to the fixed upper bound;
// moving a bound past the value pulls the value along (announced by the
// value member, not reported to the parent). Owners read and change the range
// through its members, which lock and report to the range's parent.
//
// Saved as one unit: a header line "<name> Range" and the records of the
// lower, value and upper members.
//
// Threading: as every parameter. The range and its three members have one
// lock: the range's own, or its parent's when the parent shares its lock with
// its parameters. A change of one bound therefore re-applies the other
// bound's range under the lock it already holds, and two threads changing the
// two bounds at once cannot take two locks in opposite orders. Not copyable.

#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParameterBase.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"

#include <string>
#include <utility>

namespace Property {

class ParamFloatRange : public ParameterBase
{
public:
  /// Requires (fatal otherwise, checked in this order): value within the
  /// default range, value within the fixed bounds, both ends of the default
  /// range within the fixed bounds.
  ParamFloatRange(float value, std::pair<float, float> defaultRange,
                  std::pair<float, float> fixedBounds, const std::string& name,
                  const std::string& lowerName, const std::string& upperName, bool active = true,
                  bool hidden = false, bool readOnly = false);
  ParamFloatRange(const ParamFloatRange&) = delete;
  ParamFloatRange& operator=(const ParamFloatRange&) = delete;
  ~ParamFloatRange() override;

  ParamFloat& lower() { return _lower; }
  ParamFloat& value() { return _value; }
  ParamFloat& upper() { return _upper; }

  /// The value member's name followed by " Range".
  std::string header() const override;

  /// Re-applies the bounds after a change of the lower or upper member;
  /// any other parameter is ignored.
  virtual void memberChanged(ParameterBase* member);

  /// True when a member changed since the last load or save: the members
  /// are saved with the range, so their changes are the range's.
  bool isModified() const override;
  void clearModified() override;

  int type() const override { return 0; }
  /// The range's parent becomes the parent of its three members.
  void setParent(ParameterParent* parent) override;

protected:
  void loadConfig() override;
  void saveConfig() override;

private:
  void onLowerChanged();
  void onUpperChanged();

  // Members before slots: the slots go first on destruction, which
  // disconnects them before the members they listen to.
  ParamFloat _lower;
  ParamFloat _value;
  ParamFloat _upper;
  ov::pattern::signalslot::Slot<void()> _lowerSlot;
  ov::pattern::signalslot::Slot<void()> _upperSlot;
  const float _fixedLower;
  const float _fixedUpper;
  mutable ov::thread::Mutex _mutex;
  // The lock of the range and its members: _mutex, or the sharing parent's.
  ov::thread::Mutex* _guard = &_mutex;
};

} // namespace Property
