#pragma once
// The settings of one component as one group: a numbered list of parameters
// with their registered names (for control panels and the C interface), the
// lock every change of them takes first, reset to defaults, undo, and saving
// and loading of the saved parameters as one configuration file.
//
// A component derives from it, holds its parameters as members, adds them in
// its constructor, supplies the Thread::Lockable operations over its own
// mutex, and answers notifyParameterChanged (identifying the parameter by id).
//
// Threading: registration and the list accessors take no lock; they run in
// the component's constructor or under the component's lock. Code that walks
// the list while another thread may rebuild it holds the parent's mutex, as
// useDefaults and undoAll do.
//
// A parent whose answers to changes read its other parameters shares its
// lock with them (shareLockWithParameters, before adding them): each
// parameter then guards its value with the parent's mutex, so the group
// has one lock, and no two of its parameters' locks can be taken in opposite
// orders on two threads.
//
// Ownership: the parent owns none of the parameters it lists.

#include "posekit/diagnostics/Lockable.h"
#include "posekit/diagnostics/Saveable.h"

#include <map>
#include <string>
#include <vector>

namespace Property {

class ParameterBase;

class ParameterParent : public IO::Saveable, public virtual Thread::Lockable
{
public:
  ParameterParent();
  ParameterParent(const ParameterParent&) = delete;
  ParameterParent& operator=(const ParameterParent&) = delete;
  ~ParameterParent() override;

  /// Makes this the parameter's parent, lists it under its own name and, when
  /// saved, makes it a sub-object so that it goes into the group's file.
  void addParameter(ParameterBase* parameter, bool saved);
  /// Lists the parameter under the name (its own name when the name is
  /// empty); a name listed already gets the parameter's name followed by a
  /// count, with a logged warning.
  void registerParameter(ParameterBase* parameter, const std::string& name);
  /// Removes the registration under the name (its own name when empty); an
  /// unknown name is logged and changes nothing.
  void unregisterParameter(ParameterBase* parameter, const std::string& name);

  /// Lists another parent's parameter here; its parent, lock, reports and
  /// saving stay with that parent. Fatal for one of this parent's own.
  void addProxyParameter(ParameterBase* parameter, const std::string& name);
  void removeProxyParameter(ParameterBase* parameter, const std::string& name);

  int parameterCount() const;
  /// Requires: 0 <= n < parameterCount() ("Illegal value for param_num").
  ParameterBase* parameter(int n) const;
  /// The registered name, which can differ from the parameter's own name.
  const std::string& parameterName(int n) const;
  /// Forgets every registration; parents and sub-objects stay as they are.
  void clearParameters();

  /// Every listed float, integer, boolean, string and enumeration parameter
  /// returns to its default; float ranges and Qt strings stay. Then clears the
  /// invalid mark of a failed load. Holds the parent's lock throughout and
  /// walks the list as it was at the call, so notifyParameterChanged may
  /// rebuild the list meanwhile.
  void useDefaults();
  /// Undoes the last recorded change of every listed parameter that records
  /// its history, in list order, under the same lock and over the same
  /// snapshot as useDefaults; a recording parameter with an empty history ends
  /// it with Property::ParameterError and the later ones stay as they are.
  void undoAll();

  /// Hears of every notifying change of one of its parameters, with this
  /// parent's and the parameter's locks held. Changes it makes itself to
  /// other parameters are made without notify.
  virtual void notifyParameterChanged(ParameterBase* parameter) = 0;

  /// True when the parameters added take this parent's mutex as their own lock.
  bool sharesLockWithParameters() const { return _sharesLock; }

protected:
  /// The parameters added from now on take this parent's mutex as their own lock.
  void shareLockWithParameters() { _sharesLock = true; }

private:
  bool _sharesLock = false;
  std::map<std::string, ParameterBase*> _nameIndex;
  std::map<std::string, int> _duplicateCounts;
  std::vector<ParameterBase*> _parameters;
  std::vector<std::string> _names;
};

} // namespace Property
