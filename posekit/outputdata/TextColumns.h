#pragma once
// The text form of the records: fixed-width columns for the text logs.
//
// Every column name and every value takes std::setw(15) and one blank.
// Numbers use the stream's current format. A record's writeColumnNames writes
// one name per value of its writeValues, in the same order; text log writers
// write the column line once and then one value line per record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>

namespace ov::eod {

void writeColumnName(std::ostream& out, const char* name);
/// One cell per name, in order.
void writeColumnName(std::ostream& out, std::initializer_list<const char*> names);

void writeValue(std::ostream& out, std::uint32_t value);
void writeValue(std::ostream& out, std::int32_t value);
void writeValue(std::ostream& out, std::uint16_t value);
void writeValue(std::ostream& out, std::int16_t value);
void writeValue(std::ostream& out, bool value);
void writeValue(std::ostream& out, float value);
void writeValue(std::ostream& out, double value);
void writeValue(std::ostream& out, const std::string& value);
/// Without it a literal would take the bool overload.
void writeValue(std::ostream& out, const char* value);
/// One cell per element.
template <class T, std::size_t N>
void writeValue(std::ostream& out, const std::array<T, N>& values)
{
  for (const T& value : values)
    writeValue(out, value);
}

} // namespace ov::eod
