#pragma once
// Small cascades of the OpenCV XML format for the converter's tests, written
// as text so that a test can break any part of them.

#include "HaarCascadeXml.h"

#include <cstdio>
#include <string>
#include <vector>

namespace posekit::cascadeconvert::test {

// Stumps and stages as the reader gives them back.
using XmlStump = HaarStump;
using XmlStage = HaarStage;

struct XmlCascade
{
  int width = 20;
  int height = 20;
  std::vector<XmlStage> stages;
  /// Each feature's rectangles, "x y w h weight" each.
  std::vector<std::vector<std::string>> features;
};

inline std::string number(double v)
{
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

inline std::string cascadeXml(const XmlCascade& c)
{
  std::string s = "<?xml version=\"1.0\"?>\n<opencv_storage>\n"
                  "<cascade type_id=\"opencv-cascade-classifier\"><stageType>BOOST</stageType>\n"
                  "  <featureType>HAAR</featureType>\n  <height>" +
                  std::to_string(c.height) + "</height>\n  <width>" + std::to_string(c.width) +
                  "</width>\n  <stageParams>\n    <maxWeakCount>1</maxWeakCount></stageParams>\n"
                  "  <featureParams>\n    <maxCatCount>0</maxCatCount></featureParams>\n"
                  "  <stageNum>" +
                  std::to_string(c.stages.size()) + "</stageNum>\n  <stages>\n";
  for (const XmlStage& stage : c.stages) {
    s += "    <_>\n      <maxWeakCount>" + std::to_string(stage.stumps.size()) +
         "</maxWeakCount>\n      <stageThreshold>" + number(stage.threshold) +
         "</stageThreshold>\n      <weakClassifiers>\n";
    for (const XmlStump& w : stage.stumps)
      s += "        <_>\n          <internalNodes>\n            0 -1 " +
           std::to_string(w.feature) + " " + number(w.threshold) +
           "</internalNodes>\n          <leafValues>\n            " + number(w.left) + " " +
           number(w.right) + "</leafValues></_>\n";
    s += "      </weakClassifiers></_>\n";
  }
  s += "  </stages>\n  <features>\n";
  for (const std::vector<std::string>& f : c.features) {
    s += "    <_>\n      <rects>\n";
    for (const std::string& r : f)
      s += "        <_>\n          " + r + "</_>\n";
    s += "      </rects></_>\n";
  }
  s += "  </features></cascade>\n</opencv_storage>\n";
  return s;
}

/// One stage of one stump per feature, thresholds 0.
inline XmlCascade featureCascade(std::vector<std::vector<std::string>> features)
{
  XmlCascade c;
  c.features = std::move(features);
  XmlStage stage;
  for (std::size_t i = 0; i < c.features.size(); ++i)
    stage.stumps.push_back({static_cast<int>(i), 0.01 * static_cast<double>(i + 1), -1.0, 1.0});
  stage.threshold = -0.5;
  c.stages.push_back(stage);
  return c;
}

} // namespace posekit::cascadeconvert::test
