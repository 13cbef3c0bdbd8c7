/*
 * Implements the named int lists and the bag that holds them. A bag takes shared variables in
 * order and indexes their names once at construction; both lookups then return plain pointers to
 * variables the bag keeps alive.
 */
#include "posekit/facedetection/StateBag.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/SourceLocation.h"

namespace ov_ks_fsv2::algorithm {

StateVariable::StateVariable(const ov::string::String& name, std::int32_t type_code)
    : _name(name), _type_code(type_code)
{
}

StateVariable::~StateVariable() = default;

StateVariableSimpleVector<int>::StateVariableSimpleVector(const ov::string::String& name,
                                                          const std::vector<int>& values)
    : StateVariable(name, type_code), _values(values)
{
  // Runs after _values is filled, because the base keeps only the address. Three values give 12
  // bytes.
  describeValues(_values.empty() ? nullptr : _values.data(),
                 static_cast<std::uint32_t>(_values.size() * sizeof(int)));
}

// Delegates so that data() points into the new vector and not into that of other.
StateVariableSimpleVector<int>::StateVariableSimpleVector(const StateVariableSimpleVector& other)
    : StateVariableSimpleVector(other.name(), other._values)
{
}

StateVariableSimpleVector<int>::~StateVariableSimpleVector() = default;

std::shared_ptr<StateVariable> StateVariableSimpleVector<int>::clone() const
{
  return std::make_shared<StateVariableSimpleVector>(*this);
}

StateBag::~StateBag() = default;

// The base is initialised first, so the size is read before the vector is moved away.
GenericStateBag::GenericStateBag(std::vector<std::shared_ptr<StateVariable>> variables)
    : StateBag(static_cast<std::uint32_t>(variables.size())), _variables(std::move(variables))
{
  // A repeated name overwrites the earlier entry: for a, b, a the name a leads to index 2. No
  // pointer may be null.
  for (std::uint32_t i = 0; i < _variables.size(); ++i)
    _index_of_name[_variables[i]->name()] = i;
}

GenericStateBag::~GenericStateBag() = default;

std::shared_ptr<StateBag> GenericStateBag::clone() const
{
  std::vector<std::shared_ptr<StateVariable>> copies;
  copies.reserve(_variables.size());
  for (const auto& v : _variables)
    copies.push_back(v->clone());
  // The constructor rebuilds the name index from the copies, whose order is unchanged.
  return std::make_shared<GenericStateBag>(std::move(copies));
}

const StateVariable* GenericStateBag::variable(const ov::string::String& name) const
{
  const auto found = _index_of_name.find(name);
  if (found == _index_of_name.end())
    throw StateBagException(
        ov::string::String("StateVariable not found : ") + name,
        ov::exception::SourceLocation(__LINE__, __FILE__,
                                      "ov_ks_fsv2::algorithm::GenericStateBag::variable"));
  return _variables[found->second].get();
}

const StateVariable* GenericStateBag::variable(std::uint32_t index) const
{
  OV_PRECONDITION(index < size());
  return _variables[index].get();
}

} // namespace ov_ks_fsv2::algorithm
