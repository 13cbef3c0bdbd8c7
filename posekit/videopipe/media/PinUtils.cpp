/*
 * Selects pins by direction, name, connection state and major type, joins two filters through the
 * pins so found, and writes a graph's wiring to a text file. Both the single and the multiple pin
 * search apply the same predicate, and connectFilters builds its candidate lists with the multiple
 * one. The category search is separate and looks at nothing but the category. Failures go out
 * through the DirectShow error helpers.
 */
#include "posekit/videopipe/media/PinUtils.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/FilterGraph.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "posekit/videopipe/media/VideoMediaType.h"

#include <QString>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

namespace DirectShow::Private {

namespace {

bool passes(const Pin& pin, PinDirection direction, const std::string& name, const GUID& majorType,
            bool includeConnected)
{
  if (pin.direction() != direction)
    return false;
  if (!name.empty() && pin.name() != name)
    return false;
  if (!includeConnected && pin.isConnected())
    return false;
  // GUID_NULL is tested before the types are asked for, so a pin that offers no types still passes
  // an unrestricted search but fails one for a given major type.
  if (majorType == GUID_NULL)
    return true;
  for (const MediaType& type : pin.mediaTypes())
    if (type.majortype == majorType)
      return true;
  return false;
}

// Pin names are compared as UTF-8 bytes, so the wanted name is converted once before the loop over
// the pins.
std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

std::string typeText(const MediaType& type)
{
  if (type.majortype == MEDIATYPE_Video)
    return VideoMediaType(type).toString();
  return "major type " + guidToString(type.majortype) + ", subtype " + mediaSubtypeName(type.subtype);
}

// Gives the name under which the graph lists the filter, matched by object address. A peer that is
// not in the list falls back to its own name.
std::string graphName(const std::vector<std::pair<std::string, std::shared_ptr<Filter>>>& filters,
                      const Filter& filter)
{
  for (const auto& [name, f] : filters)
    if (f.get() == &filter)
      return name;
  return filter.name();
}

struct FileCloser
{
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

} // namespace

std::shared_ptr<Pin> findPin(const std::shared_ptr<Filter>& filter, PinDirection direction,
                             const QString& name, const GUID& majorType, bool includeConnected)
{
  DEBUG_PRECONDITION(filter);
  const std::string wanted = utf8(name);
  for (const auto& pin : filter->pins())
    if (passes(*pin, direction, wanted, majorType, includeConnected))
      return pin;
  return nullptr;
}

std::vector<std::shared_ptr<Pin>> findPins(const std::shared_ptr<Filter>& filter,
                                           PinDirection direction, const QString& name,
                                           const GUID& majorType, bool includeConnected)
{
  DEBUG_PRECONDITION(filter);
  const std::string wanted = utf8(name);
  std::vector<std::shared_ptr<Pin>> pins;
  for (const auto& pin : filter->pins())
    if (passes(*pin, direction, wanted, majorType, includeConnected))
      pins.push_back(pin);
  return pins;
}

std::shared_ptr<Pin> findPin(const std::shared_ptr<Filter>& filter, const GUID& category)
{
  DEBUG_PRECONDITION(filter);
  for (const auto& pin : filter->pins()) {
    // The check comes before the comparison, so a pin without a category ends the search even if a
    // later pin would match. A match in front of it is returned first.
    if (!pin->category())
      checkDirectShowError(E_NOINTERFACE, "Failed to get IKsPropertySet interface for pin: ",
                           DEBUG_CODE_LOCATION);
    if (*pin->category() == category)
      return pin;
  }
  throwDirectShowError("Pin not found", DEBUG_CODE_LOCATION);
}

void connectFilters(FilterGraph* graph, const std::shared_ptr<Filter>& source_filter,
                    const std::shared_ptr<Filter>& dest_filter, const QString& sourcePinName,
                    const QString& destPinName, const GUID& sourceMajorType,
                    const GUID& destMajorType)
{
  DEBUG_PRECONDITION(graph);
  DEBUG_PRECONDITION(source_filter);
  DEBUG_PRECONDITION(dest_filter);
  // Both lists are taken before the first attempt and leave out pins already connected. Neither is
  // empty once the checks below pass, so hr is set by at least one connect call.
  const auto outputs = findPins(source_filter, PinDirection::Output, sourcePinName, sourceMajorType, false);
  const auto inputs = findPins(dest_filter, PinDirection::Input, destPinName, destMajorType, false);
  if (outputs.empty())
    throwDirectShowError("No output pins available to connect", DEBUG_CODE_LOCATION);
  if (inputs.empty())
    throwDirectShowError("No input pins available to connect", DEBUG_CODE_LOCATION);
  HRESULT hr = S_OK;
  for (const auto& output : outputs)
    for (const auto& input : inputs) {
      hr = graph->connect(output, input);
      // Success codes other than S_OK do not end the search. Two outputs and three inputs give up
      // to six attempts, all inputs for the first output and then all for the second, and the
      // check after the loops sees the sixth result.
      if (hr == S_OK)
        return;
    }
  DIRECTSHOW_CHECK(hr, "Failed to connect filters: ");
}

void saveGraphFile(FilterGraph* graph_builder, const QString& path)
{
  DEBUG_PRECONDITION(graph_builder);
  const std::string file = path.toLocal8Bit().toStdString();
  const auto filters = graph_builder->filters();
  // The whole text is composed before the file is opened, because opening with "wb" truncates: an
  // exception while the graph is being read leaves an existing file as it was.
  std::string dump;
  for (const auto& [name, filter] : filters) {
    dump += "Filter \"" + name + "\" (" + filterStateName(filter->state()) + ")";
    for (const auto& pin : filter->pins()) {
      const bool input = pin->direction() == PinDirection::Input;
      // The std::string operand is needed, since two character pointers cannot be added.
      dump += std::string("; ") + (input ? "input" : "output") + " pin \"" + pin->name() + "\"";
      if (const std::shared_ptr<Pin> peer = pin->connectedTo()) {
        // A connected output reads like: output pin "Out" to "Grabber"."In": followed by the type.
        // An input has "from" in place of "to".
        dump += std::string(input ? " from " : " to ") + "\"" + graphName(filters, peer->filter()) +
                "\".\"" + peer->name() + "\": " + typeText(pin->connectionMediaType());
      } else {
        dump += " not connected";
      }
    }
    dump += "\n";
  }
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "wb"));
  if (!out)
    checkDirectShowError(hresultFromErrno(errno, file.c_str()), "Failed to save graph file: ",
                         DEBUG_CODE_LOCATION);
  // Buffered data may reach the disk only at fclose, so its result counts as a write failure too.
  // release() keeps the unique_ptr from closing the file again; after a short fwrite the fclose
  // here is skipped and FileCloser does the closing.
  if (std::fwrite(dump.data(), 1, dump.size(), out.get()) != dump.size() ||
      std::fclose(out.release()) != 0)
    checkDirectShowError(hresultFromErrno(errno), "Failed to save graph file: ", DEBUG_CODE_LOCATION);
  Debug::logMessage(QStringLiteral("Saved : ") + path, DEBUG_CODE_LOCATION);
}

} // namespace DirectShow::Private
