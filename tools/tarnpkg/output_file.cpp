/*
 * Writes extracted bytes to a file or to standard output through a file descriptor. A caller ends
 * with Finish, which reports errors that show only at close, or with Discard, which deletes a
 * partial file; otherwise the destructor closes without a report. Standard output is never closed.
 */
#include "tools/tarnpkg/output_file.h"

#include <cerrno>
#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/portable_io.h"
#include "tools/tarnpkg/tool_error.h"

OutputFile::OutputFile(const std::string& path) : path_(path) {
  // O_NOFOLLOW: a symbolic link planted in the output directory is not written through.
  fd_ = path == "-" ? STDOUT_FILENO
                    : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_BINARY, 0644);
  if (fd_ < 0) throw InputError(SystemFailure("create", path));
#ifdef _WIN32
  // Text mode would turn each line feed into CRLF and alter the entry's bytes.
  if (fd_ == STDOUT_FILENO) _setmode(fd_, O_BINARY);
#endif
}

OutputFile::~OutputFile() {
  if (fd_ > STDOUT_FILENO) close(fd_);
}

bool OutputFile::Write(const uint8_t* data, uint32_t count) {
  // One write may accept only part of the bytes, so the rest is offered again.
  while (count > 0) {
    ssize_t n = write(fd_, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for the failure text.
      if (n == 0) errno = ENOSPC;
      failure_ = SystemFailure("write", path_);
      return false;
    }
    data += n;
    count -= static_cast<uint32_t>(n);
  }
  return true;
}

void OutputFile::Finish() {
  int fd = fd_;
  // Cleared before the close so that the destructor does not close the descriptor again.
  fd_ = -1;
  if (fd > STDOUT_FILENO && close(fd) != 0) throw InputError(SystemFailure("write", path_));
}

void OutputFile::Discard() {
  if (path_ == "-") return;
  if (fd_ > STDOUT_FILENO) close(fd_);
  fd_ = -1;
  unlink(path_.c_str());
}
