#include "archive/file_list_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "decode/crc32.h"

namespace qrx {

FileListSource::FileListSource(std::vector<File> files, bool inOrder, std::function<void(uint64_t)> progress)
    : files_(std::move(files)), inOrder_(inOrder), progress_(std::move(progress)), crcs_(files_.size(), 0) {
  for (const File& f : files_) {
    starts_.push_back(total_);
    total_ += f.size;
  }
}

FileListSource::~FileListSource() { Close(); }

void FileListSource::Read(uint64_t offset, uint8_t* out, size_t n) {
  if (!inOrder_) {
    while (n > 0) {
      size_t i = size_t(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
      size_t part = size_t(std::min<uint64_t>(n, End(i) - offset));
      ReadPart(i, offset - starts_[i], out, part);
      offset += part, out += part, n -= part;
    }
    return;
  }
  if (offset != pos_) throw std::logic_error("the files were not read in order");
  while (n > 0) {
    while (next_ < files_.size() && pos_ == End(next_)) Complete(next_++);
    size_t part = size_t(std::min<uint64_t>(n, End(next_) - pos_));
    ReadPart(next_, pos_ - starts_[next_], out, part);
    crc_ = UpdateCrcRun(out, part, crc_);
    pos_ += part, out += part, n -= part;
  }
  if (progress_) progress_(pos_);
}

void FileListSource::Finish() {
  if (pos_ != total_) throw std::logic_error("the files were not read to the end");
  while (next_ < files_.size()) Complete(next_++);
}

void FileListSource::Changed(size_t i) const {
  throw std::runtime_error(files_[i].path + ": changed while it was read");
}

void FileListSource::Open(size_t i) {
  if (open_ == i) return;
  Close();
  fd_ = open(files_[i].path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(files_[i].path + ": " + std::strerror(errno));
  open_ = i;
  struct stat st{};
  if (fstat(fd_, &st) != 0) throw std::runtime_error(files_[i].path + ": " + std::strerror(errno));
  if (uint64_t(st.st_size) != files_[i].size) Changed(i);
  if (inOrder_) posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  crc_ = 0xFFFFFFFFu;
}

void FileListSource::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  open_ = SIZE_MAX;
}

// As many of the n bytes at `at` as the file holds.
size_t FileListSource::ReadUpTo(size_t i, uint64_t at, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = pread(fd_, out + done, n - done, off_t(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(files_[i].path + ": " + std::strerror(errno));
    if (got == 0) break;
    done += size_t(got);
  }
  return done;
}

void FileListSource::ReadPart(size_t i, uint64_t at, uint8_t* out, size_t n) {
  Open(i);
  if (ReadUpTo(i, at, out, n) != n) Changed(i);
}

// File i has been read whole: nothing may follow, and its size must still be
// the one checked.
void FileListSource::Complete(size_t i) {
  Open(i);
  uint8_t beyond;
  if (ReadUpTo(i, files_[i].size, &beyond, 1) != 0) Changed(i);
  struct stat st{};
  if (fstat(fd_, &st) != 0 || uint64_t(st.st_size) != files_[i].size) Changed(i);
  crcs_[i] = FinishCrc(crc_);
  Close();
}

}  // namespace qrx
