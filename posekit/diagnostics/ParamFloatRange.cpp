/*
 * Couples three float parameters so that a change of either bound at once re-limits the other
 * bound and the value. The members' valueChanged signals reach the slots directly, in the changing
 * thread and under the one lock all of them share. Saving and loading pass the members through in
 * a fixed order, and loading first widens the bounds. The shared lock must be handed on again
 * whenever the parent changes.
 */
#include "posekit/diagnostics/ParamFloatRange.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/detail/ChangeLock.h"

namespace Property {

namespace {

[[noreturn]] void refuse(const char* message)
{
  throw Debug::FatalProgramError(
      "Fatal Error", message,
      Debug::CodeLocation(__LINE__, __FILE__, "Property::ParamFloatRange::ParamFloatRange"));
}

// Both ends count as inside, so a value may equal a bound.
bool outside(float x, float low, float high)
{
  return x < low || x > high;
}

// Marks members busy for a moment, so that they take values whatever their
// flags say, as they do while a load of theirs runs.
class BusyMembers
{
public:
  BusyMembers(IO::Saveable& a, IO::Saveable& b, void (*setBusy)(IO::Saveable&, bool))
      : _a(a), _b(b), _setBusy(setBusy)
  {
    _setBusy(_a, true);
    _setBusy(_b, true);
  }
  // Runs on an exception as well, so the members do not stay busy. It clears the mark without
  // restoring an earlier state, so the members must not be busy already when this object is made.
  ~BusyMembers()
  {
    _setBusy(_a, false);
    _setBusy(_b, false);
  }

private:
  IO::Saveable& _a;
  IO::Saveable& _b;
  void (*_setBusy)(IO::Saveable&, bool);
};

} // namespace

// Each member starts with the neighbouring default as its limit. With value 5, default range 2 to
// 8 and fixed bounds 0 to 10, the lower member is 2 within 0 to 8, the value 5 within 2 to 8 and
// the upper 8 within 2 to 10.
ParamFloatRange::ParamFloatRange(float value, std::pair<float, float> defaultRange,
                                 std::pair<float, float> fixedBounds, const std::string& name,
                                 const std::string& lowerName, const std::string& upperName,
                                 bool active, bool hidden, bool readOnly)
    : ParameterBase(name, active, hidden, readOnly),
      _lower(defaultRange.first, fixedBounds.first, defaultRange.second, lowerName, active, hidden,
             readOnly),
      _value(value, defaultRange.first, defaultRange.second, name, active, hidden, readOnly),
      _upper(defaultRange.second, defaultRange.first, fixedBounds.second, upperName, active, hidden,
             readOnly),
      _lowerSlot(this, &ParamFloatRange::onLowerChanged),
      _upperSlot(this, &ParamFloatRange::onUpperChanged), _fixedLower(fixedBounds.first),
      _fixedUpper(fixedBounds.second)
{
  if (outside(value, defaultRange.first, defaultRange.second))
    refuse("Programmatic error: value cannot be outside of provided default bounds");
  if (outside(value, fixedBounds.first, fixedBounds.second))
    refuse("Programmatic error: value cannot be outside of provided fixed bounds");
  if (outside(defaultRange.first, fixedBounds.first, fixedBounds.second))
    refuse("Programmatic error: default lower bound cannot be outside of provided fixed bounds");
  if (outside(defaultRange.second, fixedBounds.first, fixedBounds.second))
    refuse("Programmatic error: default upper bound cannot be outside of provided fixed bounds");
  // The members get the common lock before the slots are connected, so a bound change that reaches
  // a slot already runs under it.
  _lower.guardWith(_mutex);
  _value.guardWith(_mutex);
  _upper.guardWith(_mutex);
  _lower.valueChanged().connect(_lowerSlot, ov::pattern::signalslot::policy::DirectConnection());
  _upper.valueChanged().connect(_upperSlot, ov::pattern::signalslot::policy::DirectConnection());
}

ParamFloatRange::~ParamFloatRange() = default;

std::string ParamFloatRange::header() const
{
  ov::thread::Lock lock(_guard);
  return _value.name() + " Range";
}

// Moving the lower bound from 2 to 6 with value 5 and upper bound 8 gives the upper member the
// minimum 6 and the value the range 6 to 8, which pulls the value to 6.
void ParamFloatRange::onLowerChanged()
{
  const float l = _lower.value();
  _upper.setRange(l, _upper.maximum(), false);
  _value.setRange(_lower.value(), _upper.value(), false);
}

void ParamFloatRange::onUpperChanged()
{
  // The upper bound's new value becomes the lower bound's maximum, which keeps the two from
  // crossing.
  const float u = _upper.value();
  _lower.setRange(_lower.minimum(), u, false);
  _value.setRange(_lower.value(), _upper.value(), false);
}

void ParamFloatRange::memberChanged(ParameterBase* member)
{
  // Takes the locks in the order of every change, parent first, as this can be called from outside
  // a member's own change.
  detail::ChangeLock lock(parent(), *_guard);
  if (member == &_lower)
    onLowerChanged();
  else if (member == &_upper)
    onUpperChanged();
}

bool ParamFloatRange::isModified() const
{
  return ParameterBase::isModified() || _lower.isModified() || _value.isModified() ||
         _upper.isModified();
}

void ParamFloatRange::clearModified()
{
  ParameterBase::clearModified();
  _lower.clearModified();
  _value.clearModified();
  _upper.clearModified();
}

void ParamFloatRange::setParent(ParameterParent* parent)
{
  // Locks the guard in force before the switch, since _guard may point to another mutex below.
  ov::thread::Lock lock(_guard);
  ParameterBase::setParent(parent);
  _guard = parent != nullptr && parent->sharesLockWithParameters() ? &parent->mutex() : &_mutex;
  for (ParamFloat* member : {&_lower, &_value, &_upper}) {
    member->setParent(parent);
    // Needed after setParent, because a member keeps the compound lock it was given earlier;
    // without this line the members would stay on the old lock while the range uses the new one.
    member->guardWith(*_guard);
  }
}

void ParamFloatRange::saveConfig()
{
  // ParameterBase::saveConfig is not called, so the range writes no "Parameter" line of its own;
  // each member writes its own.
  detail::ChangeLock lock(parent(), *_guard);
  saveSubObject(&_lower);
  saveSubObject(&_value);
  saveSubObject(&_upper);
}

void ParamFloatRange::loadConfig()
{
  detail::ChangeLock lock(parent(), *_guard);
  {
    // Open both bounds to the fixed bounds before any file value arrives, so
    // that the file's values are not clamped to the old ones; also when the
    // range is read-only or inactive, as every loaded parameter takes its
    // file value.
    BusyMembers busy(_lower, _upper, &ParamFloatRange::setBusy);
    // Without this, a range now at 2 to 4 that loads 6, 7 and 9 would have its lower bound clamped
    // to 4.
    _lower.set(_fixedLower);
    _upper.set(_fixedUpper);
  }
  // Same order as in saveConfig. The upper bound is still at the fixed bound while the value
  // loads, so the value is limited only from below until the upper record arrives.
  loadSubObject(&_lower);
  loadSubObject(&_value);
  loadSubObject(&_upper);
}

} // namespace Property
