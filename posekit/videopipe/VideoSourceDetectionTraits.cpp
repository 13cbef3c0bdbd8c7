/*
 * Builds the record of one kind of source and checks it at construction. The constructor puts in
 * the shared list when it is given no connectors, so connectors dereferences the pointer without a
 * test.
 */
#include "posekit/videopipe/VideoSourceDetectionTraits.h"

#include "posekit/diagnostics/ProgramError.h"

namespace VideoSourcePack {

VideoSourceDetectionTraits::VideoSourceDetectionTraits(std::string name,
                                                       std::vector<ov::string::String> model_names,
                                                       Connectors connectors, Creator creator,
                                                       std::string default_connector, bool unlimited)
    : _name(std::move(name)), _modelNames(std::move(model_names)),
      _connectors(connectors ? std::move(connectors) : noConnector()), _creator(std::move(creator)),
      _defaultConnector(std::move(default_connector)), _unlimited(unlimited)
{
  // Reads the member because model_names has been moved from. An unlimited kind with 0 or 2 names
  // fails here.
  if (_unlimited && _modelNames.size() != 1)
    Debug::Private::raiseContractFailure("Precondition failure: ", "model_names.size() == 1",
                                         DEBUG_CODE_LOCATION);
}

const std::vector<std::string>& VideoSourceDetectionTraits::connectors() const
{
  return *_connectors;
}

VideoSourceDetectionTraits::Connectors VideoSourceDetectionTraits::noConnector()
{
  // Initialised once even when threads arrive together; later calls share the same const list.
  static const Connectors list =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"No Connector"});
  return list;
}

} // namespace VideoSourcePack
