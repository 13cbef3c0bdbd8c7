#pragma once
// Finding pins, connecting two stages and writing a graph out for inspection:
// the helpers every graph of the video sources and recorders is built with.
// No state; they run on the thread that builds the graph.

#include "posekit/videopipe/media/Filter.h"
#include "posekit/videopipe/media/Guid.h"

#include <memory>
#include <vector>

class QString;

namespace DirectShow {
class FilterGraph;
}

namespace DirectShow::Private {

/// The first pin of the stage, in pin order, of that direction and name (empty: any; the
/// case counts), not connected unless includeConnected, and offering a type of the major
/// type (GUID_NULL: any); null when there is none.
/// - requires: "filter".
std::shared_ptr<Pin> findPin(const std::shared_ptr<Filter>& filter, PinDirection direction,
                             const QString& name, const GUID& majorType, bool includeConnected);
/// Every such pin, in pin order.
/// - requires: "filter".
std::vector<std::shared_ptr<Pin>> findPins(const std::shared_ptr<Filter>& filter,
                                           PinDirection direction, const QString& name,
                                           const GUID& majorType, bool includeConnected);
/// The first pin of that category.
/// - requires: "filter";
/// - throws DirectShowException "Failed to get IKsPropertySet interface for pin: "
///   (E_NOINTERFACE) for a pin met before it without a category, "Pin not found" when no
///   pin has it.
std::shared_ptr<Pin> findPin(const std::shared_ptr<Filter>& filter, const GUID& category);

/// Joins the first free output pin of the source to the first free input pin of the
/// destination that the graph can connect, trying the pairs output by output; names and
/// major types select the pins as findPins does.
/// - requires: "graph", "source_filter", "dest_filter";
/// - throws DirectShowException "No output pins available to connect", "No input pins
///   available to connect", or "Failed to connect filters: " with the last pair's result.
void connectFilters(FilterGraph* graph, const std::shared_ptr<Filter>& source_filter,
                    const std::shared_ptr<Filter>& dest_filter, const QString& sourcePinName,
                    const QString& destPinName, const GUID& sourceMajorType,
                    const GUID& destMajorType);

/// Writes a text dump of the graph: one line for each stage, with its pins, their peers and
/// their connection types. Logs "Saved : " + the path.
/// - requires: "graph_builder";
/// - throws PathNotFoundException when the folder does not exist, DirectShowException
///   "Failed to save graph file: " for other failures.
void saveGraphFile(FilterGraph* graph_builder, const QString& path);

} // namespace DirectShow::Private
