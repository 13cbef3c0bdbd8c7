#pragma once
// An enumeration setting (type code 5): an integer whose value must be the
// value of one of its named entries. Saved as the selected entry's value;
// loading selects the first entry that carries it.
//
// Setting a value that no entry carries logs a warning and throws
// Debug::Error<Property::ParamEnum> titled "ParamEnum"; nothing changes.
// Positions at or beyond the number of entries throw std::out_of_range.
//
// Threading and ownership as for every parameter (ParameterBase.h); the
// entry list is guarded by the own lock, also for holders of `entries`.

#include "posekit/diagnostics/Parameter.h"
#include "posekit/diagnostics/ParameterBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Property {

class ParamEnum : public ParameterBase, public Parameter<int>
{
public:
  struct Entry
  {
    std::string name;
    std::int32_t value;
  };

  using Parameter<int>::set;

  /// No entries yet: the value is carried by none until the first entry is
  /// added (which takes over that entry's value) or setEnums is called.
  ParamEnum(int value, const std::string& name, bool active = true, bool hidden = false,
            bool readOnly = false);
  /// Selects the entry that carries the value; throws the enumeration's
  /// error when none does.
  ParamEnum(int value, const std::vector<Entry>& entries, const std::string& name,
            bool active = true, bool hidden = false, bool readOnly = false);

  /// Selects the first entry that carries the value and returns true,
  /// whether or not the selection stored anything.
  bool set(const int& value, bool notify, bool force) override;
  /// Selects the entry at the position (notify, not forced).
  void selectEntry(std::size_t position);

  std::size_t selectedIndex() const;
  std::string selectedName() const;
  std::string entryName(std::size_t position) const;
  std::int32_t entryValue(std::size_t position) const;
  bool hasValue(std::int32_t value) const;
  /// Hold the own lock (Thread::Lockable) while reading the list.
  const std::vector<Entry>& entries() const { return _entries; }

  /// Appends an entry and sends `changed`; the first entry of an empty list
  /// also becomes the value (without announcement).
  void addEntry(const Entry& entry);
  /// Replaces the entries (requires a non-empty list) and sends `changed`,
  /// then selects the current value again; when no entry carries it, the
  /// first entry is selected without announcement.
  void setEnums(const std::vector<Entry>& entries);

  int type() const override { return 5; }
  void setParent(ParameterParent* parent) override;

protected:
  void loadConfig() override;
  void saveConfig() override;

private:
  void select(std::size_t position, bool notify, bool force);
  const Entry& entryAt(std::size_t position) const;

  std::vector<Entry> _entries;
  std::uint32_t _selected = 0;
};

} // namespace Property
