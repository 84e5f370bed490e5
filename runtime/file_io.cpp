// POSIX file back end: see file_io.h for the guarantees.

#include "runtime/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace kiv::file_io {

namespace {

// The most bytes one read may give, 2^31-1. The failure texts in read_stream and read_file_into
// spell out the same number, so change them together.
constexpr int64_t read_limit = 0x7FFFFFFF;

// Takes the text from errno, so nothing that may overwrite errno can run between the failed call
// and this one. The constant false lets callers write `return fail(reason)`.
bool fail(std::string* reason) {
  *reason = std::strerror(errno);
  return false;
}

// Closes on scope exit, keeping errno for the caller's reason text.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) {
      int saved = errno;
      close(fd);
      errno = saved;
    }
  }
};

// Reads until `want` bytes or the end; answers -1 on error.
int64_t read_fully(int fd, char* into, int64_t want) {
  int64_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, into + got, static_cast<size_t>(want - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // Zero bytes means the end, so a result below `want` tells the caller that the file ended
    // early, not that it failed.
    if (n == 0) break;
    got += n;
  }
  return got;
}

// Goes on after a short write from the first byte not yet accepted. On false, a leading part of
// the bytes may already be in the file.
bool write_fully(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Size-0 files are streams: read chunks once, skipping `seek` bytes, up to `part` and never past the limit.
bool read_stream(int fd, int64_t seek, int64_t part, std::string* out, std::string* reason) {
  int64_t cap = part < 0 ? read_limit : part;
  std::string chunk(65536, '\0');
  int64_t skipped = 0;
  for (;;) {
    int64_t n = read_fully(fd, chunk.data(), static_cast<int64_t>(chunk.size()));
    if (n < 0) return fail(reason);
    if (n == 0) return true;
    // Splits the chunk into bytes to skip and bytes to keep. With seek 100000 the first chunk of
    // 65536 is skipped whole; in the second, `from` is 34464 and up to 31072 bytes are kept. A
    // negative seek skips nothing.
    int64_t from = std::min(n, std::max<int64_t>(0, seek - skipped));
    skipped += from;
    int64_t take = std::min(n - from, cap - static_cast<int64_t>(out->size()));
    out->append(chunk.data() + from, static_cast<size_t>(take));
    if (static_cast<int64_t>(out->size()) >= cap) {
      if (part >= 0) return true;
      *reason = "file is larger than 2147483647 bytes";
      return false;
    }
  }
}

// Answers "a" for "a/b", "/" for "/b" and "." for "b", so the result can always be opened as a
// folder.
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether a replacing write must go in place: no regular file to replace safely (devices, fifos) or one
// whose other hard links would lose the new content.
bool writes_in_place(const struct stat& st) { return !S_ISREG(st.st_mode) || st.st_nlink > 1; }

// `flags` chooses what happens to the old content: O_TRUNC drops it, O_APPEND adds after it, 0
// overwrites from `seek` and keeps the rest.
bool write_in_place(const std::string& path, const std::string& bytes, int flags, int64_t seek, std::string* reason) {
  Descriptor d{open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0666)};
  if (d.fd < 0) return fail(reason);
  // Position 0 or -1 needs no lseek, which matters for fifos because they cannot seek.
  if (seek > 0 && lseek(d.fd, seek, SEEK_SET) < 0) return fail(reason);
  if (!write_fully(d.fd, bytes)) return fail(reason);
  return true;
}

bool replace_file(const std::string& target, const std::string& bytes, std::string* reason) {
  std::string path = target;
  char resolved[4096];
  // readlink fails on anything but a symlink, so a positive length also proves that the target is
  // one. The text is not zero-terminated, hence the explicit length below.
  ssize_t link = readlink(target.c_str(), resolved, sizeof resolved - 1);
  if (link > 0) {  // through a symlink the link stays: the new file goes beside its final target
    char* real = realpath(target.c_str(), nullptr);
    std::string to(resolved, static_cast<size_t>(link));
    // realpath answers null when the link leads to nothing yet. The link's own text is then used,
    // relative to the link's folder: "/a/link" holding "b.txt" gives "/a/b.txt".
    path = real ? std::string(real) : to[0] == '/' ? to : folder_of(target) + "/" + to;
    std::free(real);
  }
  struct stat st {};
  bool exists = stat(path.c_str(), &st) == 0;
  if (exists && writes_in_place(st)) return write_in_place(path, bytes, O_TRUNC, -1, reason);
  std::random_device random;
  std::string temporary;
  int fd = -1;
  // O_EXCL refuses a name already taken, and only that error is worth another random name; any
  // other ends the loop at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "/.kiv-%08x.tmp", static_cast<unsigned>(random()));
    // The temporary file shares the target's folder because rename cannot cross file systems.
    temporary = folder_of(path) + name;
    // While an existing file is being replaced, the new content stays readable by its owner only,
    // until fchmod copies the old mode. A brand-new file gets the usual 0666 less the umask.
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return write_in_place(path, bytes, O_TRUNC, -1, reason);  // the folder refuses a new file
  Descriptor d{fd};
  // fsync comes before the rename, so that the target's name does not point to content that has
  // not reached the disk.
  bool ok = write_fully(fd, bytes) && (!exists || fchmod(fd, st.st_mode & 07777) == 0) && fsync(fd) == 0;
  // Giving a file to another owner usually needs privileges, so a refusal is ignored and does not
  // fail the write.
  if (ok && exists) (void)!fchown(fd, st.st_uid, st.st_gid);
  if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    int saved = errno;
    unlink(temporary.c_str());
    errno = saved;
    return fail(reason);
  }
  return true;
}

}  // namespace

// Lends `out` itself as the buffer: `room` grows it to the most the read can give, and the last
// resize trims it to what came. After a failure its content means nothing.
bool read_file(const std::string& path, int64_t seek, int64_t part, std::string* out, std::string* reason) {
  out->clear();
  size_t got = 0;
  auto room = [out](size_t count) {
    out->resize(count);
    return out->data();
  };
  if (!read_file_into(path, seek, part, room, &got, reason)) return false;
  out->resize(got);  // the file may have shrunk since fstat
  return true;
}

bool read_file_into(const std::string& path, int64_t seek, int64_t part, const std::function<char*(size_t)>& room,
                    size_t* got, std::string* reason) {
  *got = 0;
  Descriptor d{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (d.fd < 0) return fail(reason);
  struct stat st {};
  if (fstat(d.fd, &st) != 0) return fail(reason);
  if (S_ISDIR(st.st_mode)) {
    // Opening a folder read-only succeeds, so it is refused here, with errno set by hand for fail
    // to turn into text.
    errno = EISDIR;
    return fail(reason);
  }
  // Tested only after the open and the folder check, so a read of no bytes still reports a bad
  // path.
  if (part == 0) return true;
  if (st.st_size == 0) {
    std::string bytes;
    if (!read_stream(d.fd, seek, part, &bytes, reason)) return false;
    // The length is known only once the stream has ended, so the bytes are gathered first and
    // `room` is asked afterwards, and not at all for none.
    if (!bytes.empty()) std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    *got = bytes.size();
    return true;
  }
  int64_t start = seek < 0 ? 0 : seek;
  if (start >= st.st_size) return true;
  int64_t want = st.st_size - start;
  // For a file of 100 bytes, seek 90 and part 50 give 10. The limit is tested after this, so a
  // small part of a huge file can still be read.
  if (part > 0 && part < want) want = part;
  if (want > read_limit) {
    *reason = "file is larger than 2147483647 bytes";
    return false;
  }
  if (start > 0 && lseek(d.fd, start, SEEK_SET) < 0) return fail(reason);
  int64_t count = read_fully(d.fd, room(static_cast<size_t>(want)), want);
  if (count < 0) return fail(reason);
  *got = static_cast<size_t>(count);
  return true;
}

bool list_folder(const std::string& path, std::vector<std::string>* names, std::string* reason) {
  names->clear();
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(reason);
  // From here on the stream owns the descriptor and closedir closes it. Only when fdopendir fails
  // must it be closed separately.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    Descriptor d{fd};
    return fail(reason);
  }
  // readdir answers null both at the end and on error, and only errno tells them apart. It must be
  // 0 before each call, and fstatat may have set it for a dangling link.
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) name += '/';
    names->push_back(std::move(name));
    errno = 0;
  }
  int saved = errno;
  closedir(dir);
  if (saved) {
    errno = saved;
    return fail(reason);
  }
  // Sorting sees the added slash: folder "a" sorts as "a/", after "a.txt".
  std::sort(names->begin(), names->end());
  return true;
}

// `append` wins over `seek`. Seek 0 is not a replacement: writing "XY" there over "abcd" leaves
// "XYcd".
bool write_file(const std::string& path, const std::string& bytes, bool append, int64_t seek, std::string* reason) {
  if (append) return write_in_place(path, bytes, O_APPEND, -1, reason);
  if (seek >= 0) return write_in_place(path, bytes, 0, seek, reason);
  return replace_file(path, bytes, reason);
}

// Milliseconds are cut, not rounded: 999999999 ns gives 999. On false both results stay untouched.
bool modified_time(const std::string& path, int64_t* seconds, int32_t* millis) {
  struct stat info;
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  if (path.back() == '/' && !S_ISDIR(info.st_mode)) return false;
  *seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  *millis = static_cast<int32_t>(info.st_mtim.tv_nsec / 1000000);
  return true;
}

bool remove_path(const std::string& path) {
  struct stat info;
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return false;
  // lstat does not follow links, so a link to a folder is unlinked and the folder behind it stays.
  return (S_ISDIR(info.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0;
}

bool rename_path(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace flag: check first (a narrow race, never a silent replace we chose).
  struct stat info;
  // lstat makes even a dangling link count as existing. Any error but ENOENT leaves the question
  // open, so the rename is refused.
  if (::lstat(to.c_str(), &info) == 0 || errno != ENOENT) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

PrivateFolder make_private_folder(const std::string& path, std::string* reason) {
  // Trailing slashes must go, because lstat on "link/" would describe the folder behind the link,
  // not the link.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folder.find('\0') != std::string::npos) {
    *reason = "not a folder name";
    return PrivateFolder::not_made;
  }
  // Each missing level from the top down; one that appeared meanwhile is checked below like any other.
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    std::string level = folder.substr(0, end);
    struct stat info;
    if (::stat(level.c_str(), &info) != 0) {
      if (errno != ENOENT || (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)) {
        fail(reason);
        return PrivateFolder::not_made;
      }
    }
    if (end == std::string::npos) break;
  }
  struct stat link, target;
  if (::lstat(folder.c_str(), &link) != 0 || ::stat(folder.c_str(), &target) != 0) {
    fail(reason);
    return PrivateFolder::not_made;
  }
  if (!S_ISDIR(target.st_mode)) {
    *reason = "not a folder";
    return PrivateFolder::refused;
  }
  uid_t user = ::geteuid();
  // Both owners count: a link made by another user could later be pointed elsewhere, even if its
  // folder is ours now.
  if (link.st_uid != user || target.st_uid != user) {
    *reason = "owned by another user";
    return PrivateFolder::refused;
  }
  if ((target.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *reason = "writable by group or others";
    return PrivateFolder::refused;
  }
  return PrivateFolder::ready;
}

}  // namespace kiv::file_io
