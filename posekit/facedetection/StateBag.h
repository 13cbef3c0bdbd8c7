#pragma once
// Snapshots of an algorithm's internal state for inspection: named, typed
// copies of values (state variables) gathered in a bag that finds them by
// name or by position.
//
// Bags and variables are immutable once built, so they may be read from
// several threads without locks. A bag shares its variables; a variable lives
// as long as the last bag (or other holder) that shares it.

#include "posekit/foundation/String.h"
#include "posekit/foundation/TaggedException.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ov_ks_fsv2::algorithm {

/// One named variable. The derived class owns the values and describes them
/// here: a type code, the address of the first byte (null without values)
/// and the size in bytes.
class StateVariable
{
public:
  StateVariable(const StateVariable&) = delete;
  StateVariable& operator=(const StateVariable&) = delete;
  virtual ~StateVariable();

  /// A new deep copy.
  virtual std::shared_ptr<StateVariable> clone() const = 0;

  const ov::string::String& name() const noexcept { return _name; }
  std::int32_t typeCode() const noexcept { return _type_code; }
  const void* data() const noexcept { return _data; }
  std::uint32_t size() const noexcept { return _size; }

protected:
  StateVariable(const ov::string::String& name, std::int32_t type_code);
  void describeValues(const void* data, std::uint32_t size) noexcept
  {
    _data = data;
    _size = size;
  }

private:
  ov::string::String _name;
  std::int32_t _type_code;
  const void* _data = nullptr;
  std::uint32_t _size = 0;
};

/// A variable holding its own copy of a list of values.
template <class T> class StateVariableSimpleVector;

/// A list of int32 values; type code 100, 4 bytes a value.
template <> class StateVariableSimpleVector<int> final : public StateVariable
{
public:
  static constexpr std::int32_t type_code = 100;

  StateVariableSimpleVector(const ov::string::String& name, const std::vector<int>& values);
  /// Copies the name and the values; points at its own copy.
  StateVariableSimpleVector(const StateVariableSimpleVector& other);
  ~StateVariableSimpleVector() override;

  std::shared_ptr<StateVariable> clone() const override;

  const std::vector<int>& values() const noexcept { return _values; }

private:
  std::vector<int> _values;
};

/// A bag of variables, found by name or by position.
class StateBag
{
public:
  StateBag(const StateBag&) = delete;
  StateBag& operator=(const StateBag&) = delete;
  virtual ~StateBag();

  /// A new bag of deep copies of the variables: same names, indices and values, no storage
  /// shared.
  virtual std::shared_ptr<StateBag> clone() const = 0;
  /// The variable with exactly this name; valid while the bag lives.
  /// throws: the bag's exception, "StateVariable not found : " + name, when there is none.
  virtual const StateVariable* variable(const ov::string::String& name) const = 0;
  /// requires: "index < size()".
  virtual const StateVariable* variable(std::uint32_t index) const = 0;

  /// The number of variables.
  std::uint32_t size() const noexcept { return _size; }

protected:
  explicit StateBag(std::uint32_t size) noexcept : _size(size) {}

private:
  std::uint32_t _size;
};

/// The error of a bag lookup (code 1, "An internal error has occured: " + detail).
using StateBagException = ov::exception::detail::Exception<StateBag>;

/// The bag of a list of variables, in the order given. Of two variables with the same name, the
/// later one is found by name; both are found by index.
class GenericStateBag final : public StateBag
{
public:
  /// Shares the variables (no copies).
  explicit GenericStateBag(std::vector<std::shared_ptr<StateVariable>> variables);
  ~GenericStateBag() override;

  std::shared_ptr<StateBag> clone() const override;
  const StateVariable* variable(const ov::string::String& name) const override;
  const StateVariable* variable(std::uint32_t index) const override;

private:
  std::vector<std::shared_ptr<StateVariable>> _variables;
  std::map<ov::string::String, std::uint32_t> _index_of_name;
};

} // namespace ov_ks_fsv2::algorithm
