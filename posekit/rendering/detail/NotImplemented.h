#pragma once
// Folder-private: the failure of operations that an object kind does not implement.

namespace RenderPack::detail {

/// Throws std::runtime_error "Not yet implemented" (the small objects' load and save).
[[noreturn]] void throwNotYetImplemented();

} // namespace RenderPack::detail
