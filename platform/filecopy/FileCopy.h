#pragma once
// Copies one file, the stand-in for the system's CopyFile. Reentrant.

namespace platform::filecopy {

/// Copies the bytes and the permission bits of `from` to `to` (UTF-8 or the
/// file system's own encoding). With overwrite false an existing target is
/// left alone and the copy fails with EEXIST. Returns 0 on success, otherwise
/// the system's error number; a target left incomplete by a failed copy is
/// removed. A file is never copied onto itself (EINVAL, or EEXIST without
/// overwrite).
int copyFile(const char* from, const char* to, bool overwrite);

} // namespace platform::filecopy
