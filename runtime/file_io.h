#pragma once
// POSIX file back end under the file! actions: whole-file reads, folder listings and safe writes.
//
// Invariants:
// - Every descriptor is opened with O_CLOEXEC and closed before returning; reads and writes loop over short
//   counts and EINTR.
// - No read answers more than 2^31-1 bytes: a file reporting size 0 (pipes, /proc) is read once into a
//   growing buffer, never counted and re-read, and fails past the limit.
// - A plain write goes to a new O_EXCL file beside the target, renamed over it only once every byte is
//   written (the target's mode kept); a failure leaves the old content and no temporary file.
// - Failures answer false with the system's reason text; the caller raises the Kiv error naming the file.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kiv::file_io {

// Reads from byte `seek` (-1: 0) at most `part` bytes (-1: all) of the file at `path` into `out`.
bool read_file(const std::string& path, int64_t seek, int64_t part, std::string* out, std::string* reason);
// The same read into the place room(count) answers, asked once for the most bytes the read can give (never
// when there are none); `got` receives how many it gave. The place need not be cleared first.
bool read_file_into(const std::string& path, int64_t seek, int64_t part, const std::function<char*(size_t)>& room,
                    size_t* got, std::string* reason);
// The names in the folder, sorted by bytes, "." and ".." left out, folders (also through links) with "/".
bool list_folder(const std::string& path, std::vector<std::string>* names, std::string* reason);
// Writes the bytes: at the end with `append`, at byte `seek` (>= 0) keeping the rest, else replacing.
bool write_file(const std::string& path, const std::string& bytes, bool append, int64_t seek, std::string* reason);
// The last-write time in whole seconds since 1970 (UTC) and milliseconds; false when the path cannot be
// queried, or ends in a slash but names no folder.
bool modified_time(const std::string& path, int64_t* seconds, int32_t* millis);
// Removes an empty folder (a folder itself, not a link to one) or a file or link; false on failure.
bool remove_path(const std::string& path);
// Renames `from` to `to`, refusing to replace an existing `to` so that no file is lost silently.
bool rename_path(const std::string& from, const std::string& to);
// Makes the folder and its missing parents with mode 0700, then accepts it only when it is a folder owned by
// the process's user (a link to it too), and not writable by group or others: files kept there can be run
// later, so nobody else may plant them. Otherwise the reason, and whether the folder could not be made or was
// refused.
enum class PrivateFolder { ready, not_made, refused };
PrivateFolder make_private_folder(const std::string& path, std::string* reason);

}  // namespace kiv::file_io
