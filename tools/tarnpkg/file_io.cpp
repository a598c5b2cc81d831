/*
 * Reads and replaces whole files through POSIX-style descriptors and splits paths at their last
 * separator. Both transfers loop until the full count is done, because one call may move fewer
 * bytes than asked. Failures surface as InputError with text built from errno, so the code saves
 * errno around the cleanup calls that could change it.
 */
#include "tools/tarnpkg/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include "tools/tarnpkg/portable_io.h"
#include "tools/tarnpkg/tool_error.h"

// Reads errno at the time of the call, so nothing that may change it can come between the failure
// and this.
std::string SystemFailure(const std::string& verb, const std::string& path) {
  return "cannot " + verb + " " + path + ": " + std::strerror(errno);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path, uint64_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_BINARY);
  if (fd < 0) throw InputError(SystemFailure("open", path));
  struct stat st;
  // Only a regular file has a size that can be trusted to fill the buffer below; a pipe or device
  // is turned down.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw InputError("cannot read " + path + ": not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    throw InputError(path + " is too large: " + std::to_string(st.st_size) + " bytes; at most " +
                     std::to_string(limit) + " are taken");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    // A signal interrupted the call before any byte moved, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero means the file ended before the size measured above, for instance because it was
      // shortened meanwhile. read sets no errno then, so EIO stands in to give the message a
      // reason.
      int saved = n < 0 ? errno : EIO;
      close(fd);
      errno = saved;
      throw InputError(SystemFailure("read", path));
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return bytes;
}

void WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Placed in the target's own directory, so that the replacement stays within one file system.
  std::string temporary = path + ".tarnpkg-part";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0644);
  if (fd < 0) throw InputError(SystemFailure("create", temporary));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno either; ENOSPC is supplied as the reason.
      int saved = n < 0 ? errno : ENOSPC;
      close(fd);
      unlink(temporary.c_str());
      errno = saved;
      throw InputError(SystemFailure("write", path));
    }
    done += static_cast<size_t>(n);
  }
  // close can be the first call to report a delayed write error. The target is replaced only after
  // it succeeds, so the old file survives a failure.
  if (close(fd) != 0 || ReplaceWith(temporary.c_str(), path.c_str()) != 0) {
    int saved = errno;
    unlink(temporary.c_str());
    errno = saved;
    throw InputError(SystemFailure("write", path));
  }
}

namespace {

#ifdef _WIN32
const char kSeparators[] = "/\\";
#else
const char kSeparators[] = "/";  // '\\' is an ordinary character of a POSIX file name
#endif

}  // namespace

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryPart(const std::string& path) {
  size_t slash = path.find_last_of(kSeparators);
  // The separator stays with the directory, so this followed by BaseName gives the path back
  // unchanged.
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}
