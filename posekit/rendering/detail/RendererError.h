#pragma once
// Folder-private: the renderers' own failures, Debug::Error<RenderPack::Exception>
// titled "RenderPack::Exception".

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/rendering/Renderer.h"

namespace RenderPack::detail {

using RendererError = Debug::Error<RenderPack::Exception>;
inline constexpr const char* errorTitle = "RenderPack::Exception";

} // namespace RenderPack::detail
