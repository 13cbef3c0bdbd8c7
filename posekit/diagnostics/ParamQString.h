#pragma once
// A Qt text setting (type code 8), saved as UTF-8 in a quoted string: a value
// holding a double quote or a line feed cannot be saved.
//
// Threading and ownership as for every parameter (ParameterBase.h).

#include "posekit/diagnostics/Parameter.h"
#include "posekit/diagnostics/ParameterBase.h"

#include <QString>

namespace Property {

class ParamQString : public ParameterBase, public Parameter<QString>
{
public:
  using Parameter<QString>::set;

  ParamQString(const QString& value, const std::string& name, bool active = true,
               bool hidden = false, bool readOnly = false);

  bool set(const QString& value, bool notify, bool force) override;

  int type() const override { return 8; }
  void setParent(ParameterParent* parent) override;

protected:
  void loadConfig() override;
  void saveConfig() override;
};

} // namespace Property
