/*
 * Builds a group box of editing rows bound directly to the switches of the given settings, so an
 * edit acts on the caller's object and not on a copy.
 */
#include "posekit/videodisplay/EyeClosureSettingsWidget.h"

// Only the settings' declaration: the switches are parameters of the diagnostics.
#include "posekit/facetrackers/EyeClosureProcessorSettings.h"
#include "posekit/videodisplay/ParamControls.h"

#include <QGroupBox>
#include <QVBoxLayout>

namespace EyeTrackerPack {

QGroupBox* settingsWidget(EyeClosureProcessorSettings& settings)
{
  auto* box = new QGroupBox(QStringLiteral("EyeClosureProcessor Settings"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(4, 4, 4, 4);
  // The braced list needs a single element type, which the casts to the base class provide
  // whatever the switches' own types are. The list order is the order in which rows are built.
  for (Property::ParameterBase* p : {static_cast<Property::ParameterBase*>(&settings.removeReflections),
                                     static_cast<Property::ParameterBase*>(&settings.blurMask),
                                     static_cast<Property::ParameterBase*>(&settings.normalisedHistograms)})
    PropertyView::ParamControls::buildControlsGeneric(box, p);
  return box;
}

} // namespace EyeTrackerPack
