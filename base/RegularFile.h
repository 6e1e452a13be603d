// Files the program reads from paths it was given or found are checked before they are opened:
// opening a named pipe blocks until another process writes to it, and a device or a folder
// read as a file never ends or fails late. A symbolic link counts as what it points to; a path
// that does not exist passes, so that opening it fails as it always did.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace Base {

// True when path exists and is neither a regular file nor a symbolic link to one.
bool IsSpecialFile(const std::filesystem::path& path);

// Throws std::runtime_error with "\"<path>\" is not a regular file" when IsSpecialFile(path).
void RefuseSpecialFile(const std::filesystem::path& path);

// Backups of a user's file that the program is about to rewrite lie beside it: "<file>.bck", or
// when that name is taken "<file>.1.bck", "<file>.2.bck" and so on, so that no earlier backup
// is ever overwritten. UnusedBackupPath gives the first free name; the two functions below
// make backups under it and never replace what holds that name meanwhile: they go on to the
// next free name instead.
std::filesystem::path UnusedBackupPath(const std::filesystem::path& file);

// Copies the content of file (through a symbolic link) to its first free backup name and
// returns that name; a backup that already holds the same bytes is returned instead of making
// another. Throws std::filesystem::filesystem_error when the copy fails.
std::filesystem::path KeepBackup(const std::filesystem::path& file);

// Gives what file holds now (through a symbolic link) a backup name of its own while file stays
// where it is: a second link to the same file, so that once file is replaced by a rename the
// backup holds what file held, unchanged; where the file system cannot link that file there, a
// copy. The name is always a new one, so a caller whose replacement fails can remove it again.
// Throws std::filesystem::filesystem_error when neither can be made.
std::filesystem::path LinkBackup(const std::filesystem::path& file);

// Moves file (a symbolic link itself, not what it leads to) to its first free backup name and
// returns that name. Throws std::filesystem::filesystem_error when the move fails; file then
// stays where it was.
std::filesystem::path MoveToBackup(const std::filesystem::path& file);

// Moves source (a file that stood under the name file, now lying elsewhere in its folder) to the
// first free backup name of file, the same way.
std::filesystem::path MoveToBackupOf(const std::filesystem::path& source,
                                     const std::filesystem::path& file);

// A file as a program last read or wrote it, to tell whether another program changed it since:
// its time, its size and a digest of its bytes, since a tool may keep the time of a file it edits.
struct FileStamp {
    bool known = false;
    std::int64_t writeTime = 0;
    std::uintmax_t size = 0;
    std::uint64_t digest = 0;
};

// The stamp of file as it is now (through a symbolic link); not known when file is missing, is
// a special file or cannot be read.
FileStamp StampOf(const std::filesystem::path& file);

// The stamp of file just written with bytes: its time as it is now, and the size and digest of
// what was written, so that whatever another program writes into it later counts as a change.
// Not known when file is missing or does not have the size of bytes.
FileStamp WrittenStamp(const std::filesystem::path& file, std::string_view bytes);

// True when file, which exists, differs from stamp: another time, size or content, or a stamp
// not known. A special file counts as changed and is not opened.
bool ChangedSince(const std::filesystem::path& file, const FileStamp& stamp);

}  // namespace Base
