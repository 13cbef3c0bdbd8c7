#pragma once
// The eye closure processor's settings box: a new group box without parent,
// titled "EyeClosureProcessor Settings", with one editing row per switch
// (ParamControls.h) labelled with the switch's own name. The caller owns the
// box; the settings must outlive it.

class QGroupBox;

namespace EyeTrackerPack {

struct EyeClosureProcessorSettings;

QGroupBox* settingsWidget(EyeClosureProcessorSettings& settings);

} // namespace EyeTrackerPack
