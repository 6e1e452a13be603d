// Writing a file as a whole: the content goes to a temporary file in the target's folder, which
// then replaces the target by a rename, so a failed or interrupted save never leaves a truncated
// file behind. Used by the materials, template and profile savers.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>

namespace Materials {

// Calls write on a stream to a temporary file beside path and renames it over path when the
// stream is still good afterwards. A symbolic link at path is written through: the temporary
// file lies beside the file it leads to and replaces that file. Returns false, removing the
// temporary file, otherwise. Exceptions from write are passed on after the temporary file is
// removed.
bool ReplaceFileContents(const std::filesystem::path& path,
                         const std::function<void(std::ostream&)>& write);

// The file that ReplaceFileContents(path, ...) replaces: path, or the end of the chain of
// symbolic links at path (relative links taken from the folder of the link).
std::filesystem::path WriteTarget(const std::filesystem::path& path);

}  // namespace Materials
