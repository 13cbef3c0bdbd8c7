/*
 * Supplies what the engines' settings trees share: parenting their own parameters, listing them,
 * appending component proxies, and stopping an accessor used before the components are connected.
 * listOwnParameters empties the list first, so listProxies has to run after it.
 */
#include "posekit/engines/FaceSearcherEngineControls.h"
#include "posekit/engines/HeadTrackerEngineControls.h"

#include "posekit/diagnostics/ParameterBase.h"
#include "posekit/diagnostics/ProgramError.h"

namespace ov::engine {

EngineControls::~EngineControls() = default;
HeadTrackerEngineControls::~HeadTrackerEngineControls() = default;
FaceSearcherEngineControls::~FaceSearcherEngineControls() = default;

Debug::CodeLocation EngineControls::AccessorSite::location() const
{
  return Debug::CodeLocation(line, file, Debug::Private::qualifiedFunctionName(prettyFunction).c_str());
}

void EngineControls::adoptOwnParameters(std::initializer_list<Property::ParameterBase*> own)
{
  for (Property::ParameterBase* parameter : own)
    parameter->setParent(this);
}

void EngineControls::listOwnParameters(std::initializer_list<Property::ParameterBase*> own)
{
  // Makes a repeated call list the own parameters once rather than twice; the proxies stay missing
  // until listProxies runs again.
  clearParameters();
  for (Property::ParameterBase* parameter : own)
    registerParameter(parameter, std::string());
}

void EngineControls::listProxies(std::initializer_list<Proxy> proxies)
{
  for (const Proxy& proxy : proxies)
    addProxyParameter(proxy.parameter, proxy.name);
}

void EngineControls::requireComponentsConnected(bool connected, const AccessorSite& site)
{
  // The caller passes in its own finding, since this static helper has no engine state to look at.
  if (!connected)
    Debug::Private::raiseContractFailure("Precondition failure: ", "_engine_components_connected", site.location());
}

} // namespace ov::engine
