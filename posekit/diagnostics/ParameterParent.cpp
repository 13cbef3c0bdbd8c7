/*
 * Keeps one component's parameter list and applies reset and undo across it. Own and proxy
 * parameters both enter through registerParameter, which settles the name and appends to two
 * vectors that share one index, while two maps track the names in use. The accessors read the
 * vectors by position. useDefaults and undoAll lock the parent, copy the list, and send each entry
 * through dispatchByType, which turns the type code into a typed holder for the operation.
 */
#include "posekit/diagnostics/ParameterParent.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/Parameter.h"
#include "posekit/diagnostics/ParameterBase.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"

#include <algorithm>

namespace Property {

namespace {

// Codes of the value kinds that reset and undo dispatch on.
enum : int {
  // Has no case in dispatchByType, so reset and undo pass float ranges by.
  kFloatRange = 0,
  kFloat = 1,
  kInteger = 2,
  kBoolean = 3,
  kString = 4,
  kEnumeration = 5,
  kFlags = 6,
};

// The cast yields null when the object is not a Parameter<T>, so a type code that disagrees with
// the real holder skips the operation instead of touching a wrong type.
template <class T, class Operation>
void withValueHolder(ParameterBase* parameter, Operation operation)
{
  if (auto* holder = dynamic_cast<Parameter<T>*>(parameter))
    operation(*holder);
}

// The operation is instantiated for float, int, bool and std::string holders, so a generic lambda
// passed here must compile for all four.
template <class Operation> void dispatchByType(ParameterBase* parameter, Operation operation)
{
  switch (parameter->type()) {
  case kFloat:
    withValueHolder<float>(parameter, operation);
    break;
  // Enumerations and flags are held as int, hence the shared case.
  case kInteger:
  case kEnumeration:
  case kFlags:
    withValueHolder<int>(parameter, operation);
    break;
  case kBoolean:
    withValueHolder<bool>(parameter, operation);
    break;
  case kString:
    withValueHolder<std::string>(parameter, operation);
    break;
  default:
    break;
  }
}

} // namespace

ParameterParent::ParameterParent() = default;

ParameterParent::~ParameterParent() = default;

void ParameterParent::addParameter(ParameterBase* parameter, bool saved)
{
  DEBUG_PRECONDITION(parameter != nullptr);
  // addProxyParameter and removeProxyParameter later tell own parameters from foreign ones by this
  // pointer.
  parameter->setParent(this);
  if (saved)
    addSubObject(parameter);
  // The empty name makes registerParameter fall back to the parameter's own name.
  registerParameter(parameter, std::string());
}

void ParameterParent::registerParameter(ParameterBase* parameter, const std::string& name)
{
  DEBUG_PRECONDITION(parameter != nullptr);
  const std::string key = name.empty() ? parameter->name() : name;
  std::string registered = key;
  // The count starts at 0 and the first registration keeps the plain name. A second "Gain" becomes
  // "Gain1", a third "Gain2". The count belongs to the requested name, but the suffix goes on the
  // parameter's own name.
  const auto count = _duplicateCounts.find(key);
  if (count == _duplicateCounts.end()) {
    _duplicateCounts.emplace(key, 0);
  } else {
    ++count->second;
    registered = parameter->name() + std::to_string(count->second);
    Debug::logMessage(
        "WARNING: Parameter " + key + " already exists in this parent. Registering as " +
            registered,
        Debug::CodeLocation(__LINE__, __FILE__, "Property::ParameterParent::registerParameter"));
  }
  _nameIndex[registered] = parameter;
  // Both vectors grow together, so index n means the same registration in parameter(n) and
  // parameterName(n).
  _parameters.push_back(parameter);
  _names.push_back(registered);
}

void ParameterParent::unregisterParameter(ParameterBase* parameter, const std::string& name)
{
  DEBUG_PRECONDITION(parameter != nullptr);
  const std::string key = name.empty() ? parameter->name() : name;
  if (_duplicateCounts.find(key) == _duplicateCounts.end()) {
    Debug::logMessage(
        "WARNING: Parameter " + key + " does not exists in this parent. Can't unregister " + key,
        Debug::CodeLocation(__LINE__, __FILE__, "Property::ParameterParent::unregisterParameter"));
    return;
  }
  // With the count gone, the next registration under this name starts again without a suffix.
  _duplicateCounts.erase(key);
  _nameIndex.erase(key);
  const auto it = std::find(_parameters.begin(), _parameters.end(), parameter);
  if (it == _parameters.end())
    return;
  // Taken before the erase, which invalidates the iterator; the same index then removes the
  // matching name.
  const auto position = it - _parameters.begin();
  _parameters.erase(it);
  _names.erase(_names.begin() + position);
}

void ParameterParent::addProxyParameter(ParameterBase* parameter, const std::string& name)
{
  DEBUG_PRECONDITION(parameter != nullptr);
  if (parameter->parent() == this)
    throw Debug::FatalProgramError(
        "Fatal Error",
        "Parameter's parent is this object, cannot add as proxy: ", parameter->name(),
        Debug::CodeLocation(__LINE__, __FILE__, "Property::ParameterParent::addProxyParameter"));
  registerParameter(parameter, name);
}

void ParameterParent::removeProxyParameter(ParameterBase* parameter, const std::string& name)
{
  DEBUG_PRECONDITION(parameter != nullptr);
  if (parameter->parent() == this)
    throw Debug::FatalProgramError(
        "Fatal Error",
        "Parameter's parent is this object, cannot remove as proxy: ", parameter->name(),
        Debug::CodeLocation(__LINE__, __FILE__, "Property::ParameterParent::removeProxyParameter"));
  unregisterParameter(parameter, name);
}

int ParameterParent::parameterCount() const
{
  return static_cast<int>(_parameters.size());
}

ParameterBase* ParameterParent::parameter(int n) const
{
  // Checked while n is still signed, because the cast below would turn -1 into a huge index.
  if (n < 0 || n >= parameterCount())
    throw Debug::FatalProgramError(
        "Fatal Error", "Illegal value for param_num",
        Debug::CodeLocation(__LINE__, __FILE__, "Property::ParameterParent::parameter"));
  return _parameters[static_cast<std::size_t>(n)];
}

const std::string& ParameterParent::parameterName(int n) const
{
  if (n < 0 || n >= parameterCount())
    throw Debug::FatalProgramError(
        "Fatal Error", "Illegal value for param_num",
        Debug::CodeLocation(__LINE__, __FILE__, "Property::ParameterParent::parameterName"));
  return _names[static_cast<std::size_t>(n)];
}

void ParameterParent::clearParameters()
{
  // The counts go with the lists, so a component that registers the same parameters again gets the
  // same names, without new suffixes.
  _nameIndex.clear();
  _duplicateCounts.clear();
  _parameters.clear();
  _names.clear();
}

// Every change below reaches notifyParameterChanged, where a component may
// rebuild its list (clearParameters and new registrations): the walk goes over
// the list as it was when it began, under the parent's lock so that no other
// thread rebuilds it meanwhile.
void ParameterParent::useDefaults()
{
  const ov::thread::Lock lock(mutex());
  // The copy holds plain pointers: a callback may change the list, but the parameters themselves
  // must outlive the walk.
  const std::vector<ParameterBase*> listed = _parameters;
  for (ParameterBase* parameter : listed)
    dispatchByType(parameter, [](auto& holder) { holder.useDefault(); });
  clearInvalid();
}

void ParameterParent::undoAll()
{
  const ov::thread::Lock lock(mutex());
  const std::vector<ParameterBase*> listed = _parameters;
  // An exception leaves the loop at once, and the entries already undone stay undone.
  for (ParameterBase* parameter : listed)
    dispatchByType(parameter, [](auto& holder) { holder.undoIfRecording(); });
}

} // namespace Property
