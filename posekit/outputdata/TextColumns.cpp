/*
 * Writes names and values through one shared cell template, so a header line and its value lines
 * align as long as both have the same number of cells. The overloads only select the type; no line
 * break is written here.
 */
#include "posekit/outputdata/TextColumns.h"

#include <iomanip>
#include <ostream>

namespace ov::eod {

namespace {

constexpr int kColumnWidth = 15;

template <class T>
void writeCell(std::ostream& out, const T& value)
{
  // setw lasts for one insertion only, so each cell sets it again. It is a minimum: longer text is
  // not cut and pushes later columns right.
  out << std::setw(kColumnWidth) << value << ' ';
}

} // namespace

void writeColumnName(std::ostream& out, const char* name)
{
  writeCell(out, name);
}

void writeColumnName(std::ostream& out, std::initializer_list<const char*> names)
{
  for (const char* name : names)
    writeCell(out, name);
}

void writeValue(std::ostream& out, std::uint32_t value)
{
  writeCell(out, value);
}

void writeValue(std::ostream& out, std::int32_t value)
{
  writeCell(out, value);
}

void writeValue(std::ostream& out, std::uint16_t value)
{
  writeCell(out, value);
}

void writeValue(std::ostream& out, std::int16_t value)
{
  writeCell(out, value);
}

void writeValue(std::ostream& out, bool value)
{
  writeCell(out, value);
}

void writeValue(std::ostream& out, float value)
{
  writeCell(out, value);
}

void writeValue(std::ostream& out, double value)
{
  writeCell(out, value);
}

void writeValue(std::ostream& out, const std::string& value)
{
  writeCell(out, value);
}

void writeValue(std::ostream& out, const char* value)
{
  writeCell(out, value);
}

} // namespace ov::eod
