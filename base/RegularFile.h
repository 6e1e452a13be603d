// Files the program reads from paths it was given or found are checked before they are opened:
// opening a named pipe blocks until another process writes to it, and a device or a folder
// read as a file never ends or fails late. A symbolic link counts as what it points to; a path
// that does not exist passes, so that opening it fails as it always did.
#pragma once

#include <filesystem>

namespace Base {

// True when path exists and is neither a regular file nor a symbolic link to one.
bool IsSpecialFile(const std::filesystem::path& path);

// Throws std::runtime_error with "\"<path>\" is not a regular file" when IsSpecialFile(path).
void RefuseSpecialFile(const std::filesystem::path& path);

}  // namespace Base
