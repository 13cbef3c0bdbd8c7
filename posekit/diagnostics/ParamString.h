#pragma once
// An 8-bit text setting (type code 4). Saved as a quoted string: a value
// holding a double quote or a line feed cannot be saved.
//
// Threading and ownership as for every parameter (ParameterBase.h).

#include "posekit/diagnostics/Parameter.h"
#include "posekit/diagnostics/ParameterBase.h"

#include <string>

namespace Property {

class ParamString : public ParameterBase, public Parameter<std::string>
{
public:
  using Parameter<std::string>::set;

  ParamString(const std::string& value, const std::string& name, bool active = true,
              bool hidden = false, bool readOnly = false);

  bool set(const std::string& value, bool notify, bool force) override;

  int type() const override { return 4; }
  void setParent(ParameterParent* parent) override;

protected:
  void loadConfig() override;
  void saveConfig() override;
};

} // namespace Property
