#pragma once
// A set of switches in one integer (type code 6): each named entry owns a
// bit mask of the value, and an entry counts as set when all of its bits are.
// Saved as the integer. Entries may share bits; switching one on or off
// changes exactly its own mask's bits.
//
// Entry indexes at or beyond entryCount() throw std::out_of_range.
//
// Threading and ownership as for every parameter (ParameterBase.h); the
// entry list is fixed at construction.

#include "posekit/diagnostics/Parameter.h"
#include "posekit/diagnostics/ParameterBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Property {

class ParamFlags : public ParameterBase, public Parameter<int>
{
public:
  struct Entry
  {
    std::string name;
    std::int32_t mask;
  };

  using Parameter<int>::set;

  ParamFlags(int value, const std::vector<Entry>& entries, const std::string& name,
             bool active = true, bool hidden = false, bool readOnly = false);

  bool set(const int& value, bool notify, bool force) override;

  std::size_t entryCount() const { return _entries.size(); }
  std::string entryName(std::size_t index) const;
  std::int32_t entryMask(std::size_t index) const;
  /// All bits of the entry's mask are set in the value.
  bool isFlagSet(std::size_t index) const;
  /// Sets or clears the entry's bits (notify, not forced), under the parent's
  /// lock and then the own one.
  void setFlag(std::size_t index, bool on);

  int type() const override { return 6; }
  void setParent(ParameterParent* parent) override;

protected:
  void loadConfig() override;
  void saveConfig() override;

private:
  const Entry& entryAt(std::size_t index) const;

  const std::vector<Entry> _entries;
};

} // namespace Property
