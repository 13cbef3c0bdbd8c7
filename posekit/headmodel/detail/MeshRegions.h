#pragma once
// Folder-private: the region file reader behind FaceMeshPack::operator>> and
// HeadMesh::load.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QTextStream;

namespace FaceMeshPack::detail {

/// Clears `regions` and reads the region file; with triangleCount >= 0 every index must
/// lie in [0, triangleCount). Lists grow as their indices are read, never by the counts.
/// - throws Debug::Error<IO::AbstractSaveable> "Could not find file marker" or "Corrupt file".
void readRegions(QTextStream& in, std::map<std::string, std::vector<int>>& regions, std::int64_t triangleCount);

} // namespace FaceMeshPack::detail
