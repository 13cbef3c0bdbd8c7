#pragma once
// Folder-private: the embedded default head mesh's registration and load count, which the
// tests watch.

namespace HeadModel::detail {

/// Registers the embedded resource tree once per process.
void registerDefaultHeadMeshResource();
/// How many times loadMesh has read the resource (successfully or not).
int defaultHeadMeshLoadCount();

} // namespace HeadModel::detail
