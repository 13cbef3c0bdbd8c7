/*
 * Forwards profile regions to three C functions looked up at run time in a shared library. create
 * resolves them and builds a consumer only when all three are found. registerEvent must run before
 * an event's first begin or end, since it stores the handle that both pass back.
 */
#include "posekit/foundation/IntelThreadProfilerConsumer.h"

#include "posekit/foundation/ContractCheck.h"

#include <QtCore/QLibrary>
#include <QtCore/QString>

#include <cstring>

namespace ov::debug::profiling {

IntelThreadProfilerConsumer::IntelThreadProfilerConsumer(const Functions& functions)
    : _functions(functions)
{
  OV_PRECONDITION(functions.eventStart && functions.eventEnd && functions.eventCreate);
}

void IntelThreadProfilerConsumer::beginCodeRegion(ProfileEvent* event)
{
  _functions.eventStart(static_cast<int>(event->consumerData));
}

void IntelThreadProfilerConsumer::endCodeRegion(ProfileEvent* event)
{
  _functions.eventEnd(static_cast<int>(event->consumerData));
}

void IntelThreadProfilerConsumer::registerEvent(ProfileEvent* event)
{
  // A null name is registered as an empty string, because strlen needs a valid pointer.
  const char* name = event->name ? event->name : "";
  // The int handle is kept as unsigned and cast back in begin and end, so a negative one survives:
  // -1 is held as 4294967295 and comes back as -1.
  event->consumerData = static_cast<std::uint32_t>(
      _functions.eventCreate(name, static_cast<int>(std::strlen(name))));
}

std::optional<IntelThreadProfilerConsumer::Functions>
IntelThreadProfilerConsumer::loadFunctions(const std::string& library)
{
  // Never unloaded: the handles it gave out stay in the events.
  auto* loaded = new QLibrary(QString::fromUtf8(library.c_str()));
  loaded->setLoadHints(QLibrary::PreventUnloadHint);
  Functions f{};
  if (loaded->load()) {
    f.eventStart = reinterpret_cast<decltype(f.eventStart)>(loaded->resolve("__itt_event_start"));
    f.eventEnd = reinterpret_cast<decltype(f.eventEnd)>(loaded->resolve("__itt_event_end"));
    f.eventCreate = reinterpret_cast<decltype(f.eventCreate)>(loaded->resolve("__itt_event_create"));
  }
  if (f.eventStart && f.eventEnd && f.eventCreate)
    return f;
  // Frees only the QLibrary object, whose destructor does not unload a library.
  delete loaded;
  return std::nullopt;
}

std::shared_ptr<ProfileEventConsumer> IntelThreadProfilerConsumer::create()
{
  const std::optional<Functions> functions = loadFunctions();
  if (!functions)
    return nullptr;
  return std::make_shared<IntelThreadProfilerConsumer>(*functions);
}

} // namespace ov::debug::profiling
