/*
 * Every write names its offset, so appending and patching earlier bytes share no file position.
 * The temporary name is held twice: in temp_ for the object and in g_tempPath for the signal
 * handler. A nonzero first byte in g_tempPath also marks a file in progress, until Commit or
 * Abandon clears both copies.
 */
#include "archive/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qrx {
namespace {

// The temporary file being written, for removal when a signal ends the run.
char g_tempPath[4096];

void RemoveTempAndDie(int signal) {
  if (g_tempPath[0] != 0) unlink(g_tempPath);
  // With this handler still installed, raise would only lead back here instead of ending the
  // process.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& out) : out_(out) {
  if (g_tempPath[0] != 0) throw std::logic_error("a second output file while one is being written");
  std::filesystem::path dir = out.parent_path().empty() ? std::filesystem::path(".") : out.parent_path();
  temp_ = (dir / ".qrx-XXXXXX").string();
  if (temp_.size() >= sizeof g_tempPath) throw std::runtime_error("cannot write in " + dir.string() + ": path too long");
  fd_ = mkstemp(temp_.data());
  if (fd_ < 0) throw std::runtime_error("cannot write in " + dir.string() + ": " + std::strerror(errno));
  std::memcpy(g_tempPath, temp_.c_str(), temp_.size() + 1);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemoveTempAndDie);
}

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Append(std::span<const uint8_t> bytes) {
  WriteAt(size_, bytes);
  size_ += bytes.size();
}

void OutputFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Failed(n < 0 ? errno : ENOSPC);
    done += size_t(n);
  }
}

void OutputFile::Commit(mode_t mode) {
  // umask returns the old mask only by setting a new one, so the old one is put back at once. Mode
  // 0777 under mask 022 becomes 0755.
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd_, mode & ~mask) != 0 || fsync(fd_) != 0) Failed(errno);
  int fd = fd_;
  // Given up before the close, so that if close fails and Failed throws, Abandon does not close
  // the same descriptor again.
  fd_ = -1;
  if (close(fd) != 0) Failed(errno);
  if (std::rename(temp_.c_str(), out_.c_str()) != 0) Failed(errno);
  g_tempPath[0] = 0;
  temp_.clear();
}

void OutputFile::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    g_tempPath[0] = 0;
  }
  temp_.clear();
}

void OutputFile::Failed(int error) const {
  throw std::runtime_error("cannot write " + out_.string() + ": " + std::strerror(error));
}

}  // namespace qrx
