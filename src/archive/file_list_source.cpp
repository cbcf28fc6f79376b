#include "archive/file_list_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "decode/crc32.h"

namespace qrx {

// The blocks between the reader thread and the caller: a ring of Blocks
// blocks, content offset p in block p / Block. The reader fills a block
// only once the caller is done with the one it held before.
struct FileListSource::Ahead {
  static constexpr size_t Block = size_t(256) << 10;  // about what the encoder asks for at once
  static constexpr size_t Blocks = 8;                 // 2 MiB: a few hundred small files ahead

  std::mutex mutex;
  std::condition_variable filled, freed;
  const std::unique_ptr<uint8_t[]> bytes{new uint8_t[Block * Blocks]};
  // Under the mutex:
  uint64_t readTo = 0;          // the bytes before it have been read
  uint64_t released = 0;        // the caller is done with the bytes before it
  std::exception_ptr failure;   // what the reader met at readTo; it has stopped
  bool stop = false;
  // The caller's own: the next offset it reads.
  uint64_t taken = 0;
  std::thread thread;
};

FileListSource::FileListSource(std::vector<File> files, bool inOrder, std::function<void(uint64_t)> progress,
                               bool readAhead)
    : files_(std::move(files)), inOrder_(inOrder), progress_(std::move(progress)), crcs_(files_.size(), 0) {
  for (const File& f : files_) {
    starts_.push_back(total_);
    total_ += f.size;
  }
  if (inOrder_ && readAhead) {
    ahead_ = std::make_unique<Ahead>();
    ahead_->thread = std::thread([this] { RunReader(); });
  }
}

FileListSource::~FileListSource() {
  StopReader();
  Close();
}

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
  if (offset != (ahead_ ? ahead_->taken : pos_)) throw std::logic_error("the files were not read in order");
  if (ahead_)
    ReadFromAhead(out, n);
  else
    ReadInOrder(out, n);
  if (progress_) progress_(offset + n);
}

void FileListSource::Finish() {
  if ((ahead_ ? ahead_->taken : pos_) != total_) throw std::logic_error("the files were not read to the end");
  StopReader();  // it has read the last byte: the file state is this thread's again
  while (next_ < files_.size()) Complete(next_++);
}

// The next n bytes from pos_ on, each file's CRC-32 folded in as they come,
// each file checked to end once a byte beyond it is asked for. On a
// failure pos_ is where the good bytes end.
void FileListSource::ReadInOrder(uint8_t* out, size_t n) {
  while (n > 0) {
    while (next_ < files_.size() && pos_ == End(next_)) Complete(next_++);
    size_t part = size_t(std::min<uint64_t>(n, End(next_) - pos_));
    ReadPart(next_, pos_ - starts_[next_], out, part);
    crc_ = UpdateCrcRun(out, part, crc_);
    pos_ += part, out += part, n -= part;
  }
}

// The reader thread: block after block in order, until the last byte, a
// failure or StopReader. The files that end with the last byte are left
// open for Finish.
void FileListSource::RunReader() {
  Ahead& a = *ahead_;
  for (uint64_t at = 0; at < total_; at += Ahead::Block) {
    {
      std::unique_lock lock(a.mutex);
      a.freed.wait(lock, [&] { return a.stop || at - a.released < Ahead::Block * Ahead::Blocks; });
      if (a.stop) return;
    }
    uint8_t* const block = a.bytes.get() + at / Ahead::Block % Ahead::Blocks * Ahead::Block;
    std::exception_ptr failure;
    try {
      ReadInOrder(block, size_t(std::min<uint64_t>(Ahead::Block, total_ - at)));
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(a.mutex);
      a.readTo = pos_;
      a.failure = failure;
    }
    a.filled.notify_one();
    if (failure) return;
  }
}

// The caller's side of Read: the bytes the reader has read, and its failure
// once the caller asks for the byte where it stopped.
void FileListSource::ReadFromAhead(uint8_t* out, size_t n) {
  Ahead& a = *ahead_;
  while (n > 0) {
    uint64_t readTo;
    {
      std::unique_lock lock(a.mutex);
      a.filled.wait(lock, [&] { return a.readTo > a.taken || a.failure; });
      if (a.readTo == a.taken) std::rethrow_exception(a.failure);
      readTo = a.readTo;
    }
    while (n > 0 && a.taken < readTo) {
      const size_t at = size_t(a.taken % Ahead::Block);
      const size_t part = size_t(std::min<uint64_t>({n, readTo - a.taken, Ahead::Block - at}));
      std::memcpy(out, a.bytes.get() + a.taken / Ahead::Block % Ahead::Blocks * Ahead::Block + at, part);
      a.taken += part, out += part, n -= part;
      if (a.taken % Ahead::Block == 0) {  // a block the reader may fill again
        {
          std::lock_guard lock(a.mutex);
          a.released = a.taken;
        }
        a.freed.notify_one();
      }
    }
  }
}

void FileListSource::StopReader() {
  if (!ahead_ || !ahead_->thread.joinable()) return;
  {
    std::lock_guard lock(ahead_->mutex);
    ahead_->stop = true;
  }
  ahead_->freed.notify_one();
  ahead_->thread.join();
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
  crc_ = 0xFFFFFFFFu;
  if (inOrder_) {
    // In order a file of another size is found all the same (it comes out
    // short, goes on past its end, or has another size when Complete
    // looks), so its size is not looked at here; and the kernel is told of
    // the reading in order only where its read ahead matters. Two system
    // calls less for each small file.
    if (files_[i].size >= SequentialFrom) posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return;
  }
  struct stat st{};
  if (fstat(fd_, &st) != 0) throw std::runtime_error(files_[i].path + ": " + std::strerror(errno));
  if (uint64_t(st.st_size) != files_[i].size) Changed(i);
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
