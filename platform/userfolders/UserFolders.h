#pragma once
// The maker's data folders, the stand-in for the Windows special folders
// (all users' application data, the user's roaming application data and
// documents), and the user's configuration folder, where the stand-in for the
// current user's registry keeps its files.
//
// On Linux they are the XDG base directories: the per-user data folder is the
// XDG data home ($XDG_DATA_HOME, else ~/.local/share), the common one the
// first entry of $XDG_DATA_DIRS (else /usr/local/share), documents the XDG
// documents folder (xdg-user-dirs, else ~/Documents), the configuration
// folder the XDG config home ($XDG_CONFIG_HOME, else ~/.config). Paths are absolute,
// with "/" separators and no trailing "/".
//
// Reentrant; every call reads the environment again (no caching here, the
// caller keeps what it needs).

#include <optional>
#include <string>

namespace platform::userfolders {

enum class Folder { CommonAppData, UserAppData, Documents, UserConfig };

/// The folder, created with its parents when missing; nullopt (and errno
/// set) when it can neither be found nor made.
std::optional<std::string> folderPath(Folder folder);

} // namespace platform::userfolders
