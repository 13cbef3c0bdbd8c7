#pragma once
// Folder-private: the head model mesh's embedded shape models, enciphered at build time by
// pk-modelcrypt from data/meshes (entries "faceshapemodel.bin" and "headshapemodel.bin").

#include "posekit/diagnostics/DESCrypt.h"

namespace RenderPack::detail {

/// The pass phrase of the embedded models. It is no secret: the models are freely
/// licensed (data/meshes/LICENSE), and the enciphered form only keeps the library's
/// embedding in the form its reader expects. The build reads it from this line.
inline constexpr char kModelPassPhrase[] = "posekit head shape models";

/// The table of entries, ended by a null data address (generated).
extern const MatrixTool::EmbeddedEntry embed_vec[];

} // namespace RenderPack::detail
