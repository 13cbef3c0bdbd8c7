#pragma once
// VideoSourcePack::VideoSourceDetectionTraits: what a detector reports of one
// kind of source - its name (the factory's key), one model name for each
// object that can be opened, its connectors, and how to make a source - and
// VideoSourceDetector, the base of the detectors.

#include "posekit/foundation/String.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VideoSourcePack {

class VideoSource;

class VideoSourceDetectionTraits
{
public:
  using Creator = std::function<std::unique_ptr<VideoSource>(int)>;
  using Connectors = std::shared_ptr<const std::vector<std::string>>;

  /// An unlimited kind can be opened any number of times; its one model name stands for all.
  /// - requires: "model_names.size() == 1" when unlimited.
  VideoSourceDetectionTraits(std::string name, std::vector<ov::string::String> model_names,
                             Connectors connectors, Creator creator, std::string default_connector,
                             bool unlimited);

  const std::string& name() const { return _name; }
  const std::vector<ov::string::String>& modelNames() const { return _modelNames; }
  const std::vector<std::string>& connectors() const;
  /// A new source of the kind with that instance index.
  const Creator& creator() const { return _creator; }
  const std::string& defaultConnector() const { return _defaultConnector; }
  bool unlimited() const { return _unlimited; }

  /// The one-entry list "No Connector", shared by every record that has no connectors.
  static Connectors noConnector();

private:
  std::string _name;
  std::vector<ov::string::String> _modelNames;
  Connectors _connectors;
  Creator _creator;
  std::string _defaultConnector;
  bool _unlimited;
};

class VideoSourceDetector
{
public:
  VideoSourceDetector() = default;
  VideoSourceDetector(const VideoSourceDetector&) = delete;
  VideoSourceDetector& operator=(const VideoSourceDetector&) = delete;
  virtual ~VideoSourceDetector() = default;

  virtual VideoSourceDetectionTraits detect() = 0;
};

} // namespace VideoSourcePack
