/*
 * Checks for special files, hands out numbered backup names beside a file, makes backups by copy,
 * hard link or no-replace rename, and keeps stamps that tell whether a file changed. Each backup
 * routine walks the names from NumberedBackupPath upward and skips any name Taken reports. A name
 * lost between that check and its use (EEXIST or file_exists) sends it on to the next number
 * instead of raising an error. Stamps combine TimeAndSize with an FNV-1a Digest: StampOf reads the
 * file, WrittenStamp hashes the bytes the caller just wrote, and ChangedSince compares a stamp
 * with the file as it is now.
 */
#include "base/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Base {

bool IsSpecialFile(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload gives a status that does not exist when the path cannot be examined,
    // so such a path counts as not special and opening it reports the problem instead.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

void RefuseSpecialFile(const std::filesystem::path& path) {
    if (IsSpecialFile(path))
        throw std::runtime_error("\"" + path.string() + "\" is not a regular file");
}

namespace {

std::filesystem::path NumberedBackupPath(const std::filesystem::path& file, unsigned number) {
    std::filesystem::path backup = file;
    backup += number == 0 ? std::string(".bck") : "." + std::to_string(number) + ".bck";
    return backup;
}

bool Taken(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling symbolic link under a backup name still
    // marks that name as taken.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    // Sizes are compared first so that files of different length are never read; the four-iterator
    // std::equal also returns false when one stream ends earlier.
    if (!std::filesystem::is_regular_file(b, error)) return false;
    const auto sizeA = std::filesystem::file_size(a, error);
    if (error || sizeA != std::filesystem::file_size(b, error) || error) return false;
    std::ifstream streamA(a, std::ios::binary);
    std::ifstream streamB(b, std::ios::binary);
    return streamA && streamB &&
           std::equal(std::istreambuf_iterator<char>(streamA), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(streamB), std::istreambuf_iterator<char>());
}

}  // namespace

std::filesystem::path UnusedBackupPath(const std::filesystem::path& file) {
    unsigned number = 0;
    while (Taken(NumberedBackupPath(file, number))) ++number;
    return NumberedBackupPath(file, number);
}

std::filesystem::path KeepBackup(const std::filesystem::path& file) {
    for (unsigned number = 0;; ++number) {
        const std::filesystem::path backup = NumberedBackupPath(file, number);
        if (Taken(backup)) {
            // A taken name that holds other bytes, or is not a regular file, is passed over, so
            // the loop stops at the first identical backup or the first free name.
            if (SameBytes(file, backup)) return backup;
            continue;
        }
        std::error_code error;
        // Without overwrite: a name taken since the check is an error, and the next one is tried.
        std::filesystem::copy_file(file, backup, error);
        if (!error) return backup;
        // Any failure other than a name taken in the meantime ends the search with an exception.
        if (error != std::errc::file_exists) {
            throw std::filesystem::filesystem_error("copy_file", file, backup, error);
        }
    }
}

std::filesystem::path LinkBackup(const std::filesystem::path& file) {
    for (unsigned number = 0;; ++number) {
        const std::filesystem::path backup = NumberedBackupPath(file, number);
        if (Taken(backup)) continue;
        // Neither the link nor the copy replaces a name taken since the check.
        if (::linkat(AT_FDCWD, file.c_str(), AT_FDCWD, backup.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return backup;
        }
        // Another process made this name between the check and the link, so the next number is
        // tried.
        if (errno == EEXIST) continue;
        // No hard links on this file system, or what the link leads to lies on another one.
        std::error_code error;
        // Every link failure other than EEXIST falls back to a copy, which again refuses to
        // replace an existing name.
        std::filesystem::copy_file(file, backup, error);
        if (!error) return backup;
        if (error == std::errc::file_exists) continue;
        throw std::filesystem::filesystem_error("copy_file", file, backup, error);
    }
}

std::filesystem::path MoveToBackup(const std::filesystem::path& file) {
    return MoveToBackupOf(file, file);
}

std::filesystem::path MoveToBackupOf(const std::filesystem::path& source,
                                     const std::filesystem::path& file) {
    for (unsigned number = 0;; ++number) {
        const std::filesystem::path backup = NumberedBackupPath(file, number);
        if (Taken(backup)) continue;
        // The rename replaces nothing, also when another process takes the name meanwhile;
        // where the file system cannot rename that way, a second link to the file does the same.
        int result =
            ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE);
        // EINVAL or ENOSYS mean RENAME_NOREPLACE is not available here. A hard link fails with
        // EEXIST when the name is taken, so linking and then removing source gives the same
        // no-replace move.
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            result = ::link(source.c_str(), backup.c_str());
            // When source cannot be removed, the new link is taken back so that no second name is
            // left. errno is restored so that the thrown error reports why the unlink failed.
            if (result == 0 && ::unlink(source.c_str()) != 0) {
                const int cause = errno;
                ::unlink(backup.c_str());
                errno = cause;
                result = -1;
            }
        }
        if (result == 0) return backup;
        // EEXIST from either path means the name was taken meanwhile, and the next number is
        // tried; any other errno is thrown.
        if (errno != EEXIST) {
            throw std::filesystem::filesystem_error(
                "rename", source, backup, std::error_code(errno, std::generic_category()));
        }
    }
}

namespace {

// FNV-1a over the bytes: enough to tell an edit, not meant to withstand a crafted collision.
constexpr std::uint64_t DigestStart = 14695981039346656037ull;

std::uint64_t AddToDigest(std::uint64_t digest, const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        digest = (digest ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
    }
    return digest;
}

std::optional<std::uint64_t> Digest(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::uint64_t digest = DigestStart;
    std::array<char, 65536> buffer;
    while (stream) {
        stream.read(buffer.data(), buffer.size());
        // gcount gives the bytes actually read, so the last, shorter block is hashed at its true
        // length.
        digest = AddToDigest(digest, buffer.data(), static_cast<std::size_t>(stream.gcount()));
    }
    // End of file sets eofbit and failbit and ends the loop normally; only badbit marks a read
    // error.
    if (stream.bad()) return std::nullopt;
    return digest;
}

std::optional<FileStamp> TimeAndSize(const std::filesystem::path& file) {
    std::error_code error;
    // is_regular_file follows symbolic links and is false on error, so a missing or special file
    // gives no stamp.
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    FileStamp stamp;
    // The write time is kept as the raw tick count of the file clock and is only compared with
    // other stamps.
    stamp.writeTime = static_cast<std::int64_t>(
        std::filesystem::last_write_time(file, error).time_since_epoch().count());
    if (error) return std::nullopt;
    stamp.size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    return stamp;
}

}  // namespace

FileStamp StampOf(const std::filesystem::path& file) {
    std::optional<FileStamp> stamp = TimeAndSize(file);
    // Either failure leaves the stamp not known, which ChangedSince always treats as changed.
    if (!stamp) return FileStamp();
    const std::optional<std::uint64_t> digest = Digest(file);
    if (!digest) return FileStamp();
    stamp->digest = *digest;
    stamp->known = true;
    return *stamp;
}

FileStamp WrittenStamp(const std::filesystem::path& file, std::string_view bytes) {
    std::optional<FileStamp> stamp = TimeAndSize(file);
    // A size different from bytes means the file no longer holds just what was written, so no
    // stamp is made. The digest comes from the caller's bytes, without reading the file back.
    if (!stamp || stamp->size != bytes.size()) return FileStamp();
    stamp->digest = AddToDigest(DigestStart, bytes.data(), bytes.size());
    stamp->known = true;
    return *stamp;
}

bool ChangedSince(const std::filesystem::path& file, const FileStamp& stamp) {
    if (!stamp.known) return true;
    const std::optional<FileStamp> now = TimeAndSize(file);
    if (!now || now->writeTime != stamp.writeTime || now->size != stamp.size) return true;
    // The file is read only when time and size both match. An unreadable file gives nullopt, which
    // compares unequal to any digest and so counts as changed.
    return Digest(file) != stamp.digest;
}

}  // namespace Base
