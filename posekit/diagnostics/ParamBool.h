#pragma once
// A boolean setting (type code 3); it also announces switching on and off.
//
// Threading and ownership as for every parameter (ParameterBase.h).

#include "posekit/diagnostics/Parameter.h"
#include "posekit/diagnostics/ParameterBase.h"

namespace Property {

class ParamBool : public ParameterBase, public Parameter<bool>
{
public:
  using Parameter<bool>::set;

  ParamBool(bool value, const std::string& name, bool active = true, bool hidden = false,
            bool readOnly = false);
  ParamBool(const ParamBool& other);

  /// Stores a changed value; after the change signals it sends `switchedOn`
  /// (new value true) or `switchedOff`.
  bool set(const bool& value, bool notify, bool force) override;

  ValueSignal& switchedOn() { return _switchedOn; }
  ValueSignal& switchedOff() { return _switchedOff; }

  int type() const override { return 3; }
  void setParent(ParameterParent* parent) override;

protected:
  void loadConfig() override;
  void saveConfig() override;

private:
  ValueSignal _switchedOn;
  ValueSignal _switchedOff;
};

} // namespace Property
