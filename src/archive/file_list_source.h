// The files of an archive as the encoder's Source.
#ifndef QRX_ARCHIVE_FILE_LIST_SOURCE_H
#define QRX_ARCHIVE_FILE_LIST_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encode/encoder.h"

namespace qrx {

// The files to archive, back to back in the order given, read straight from
// disk with each file open only while it is read. Sizes are those seen
// when the files were checked: a file that has another size when it is
// read, or that ends early or goes on past it, "changed while it was read"
// (a std::runtime_error naming its path; so is any failed read).
//
// Read in order (the encoder's one pass), every byte is read once, front to
// back: the CRC-32 of each file is computed on the way, and each file is
// checked to end where it should once its last byte has been read (empty
// files as they are passed); a read anywhere else is a std::logic_error.
// Otherwise (the samples for the ExtraLength) reads go anywhere.
//
// Read ahead (in order only): a reader thread of the source's own, started
// by the constructor, reads the files in order into a few blocks ahead of
// the caller (Ahead::Blocks of Ahead::Block bytes) and computes the CRC-32s
// and the checks at each file's end there; Read then only copies from the
// blocks on the calling thread. What Read, Finish and `progress` give is
// the same either way: a failure the reader met is thrown by the Read that
// asks for the first byte it could not give, or by Finish; the files that
// end with the last byte are checked by Finish on the calling thread, as
// without it (after the caller's last read, not when the reader got there).
// The destructor stops the reader and waits for it.
class FileListSource final : public Source {
 public:
  struct File {
    std::string path;
    uint64_t size = 0;
  };

  // `progress`, in order only, is called after each read with the number of
  // bytes read so far.
  FileListSource(std::vector<File> files, bool inOrder, std::function<void(uint64_t)> progress = {},
                 bool readAhead = false);
  ~FileListSource() override;
  FileListSource(const FileListSource&) = delete;
  FileListSource& operator=(const FileListSource&) = delete;

  uint64_t Size() const override { return total_; }
  void Read(uint64_t offset, uint8_t* out, size_t n) override;

  // After the last byte (in order): the files not yet checked to end.
  void Finish();

  // The CRC-32 of file i, once Finish has returned.
  uint32_t Crc(size_t i) const { return crcs_[i]; }

 private:
  uint64_t End(size_t i) const { return starts_[i] + files_[i].size; }
  [[noreturn]] void Changed(size_t i) const;
  void Open(size_t i);
  void Close();
  size_t ReadUpTo(size_t i, uint64_t at, uint8_t* out, size_t n);
  void ReadPart(size_t i, uint64_t at, uint8_t* out, size_t n);
  void Complete(size_t i);
  void ReadInOrder(uint8_t* out, size_t n);
  void ReadFromAhead(uint8_t* out, size_t n);
  void RunReader();
  void StopReader();

  struct Ahead;
  const std::vector<File> files_;
  const bool inOrder_;
  std::function<void(uint64_t)> progress_;
  std::vector<uint64_t> starts_;
  uint64_t total_ = 0;
  std::vector<uint32_t> crcs_;
  int fd_ = -1;
  size_t open_ = SIZE_MAX;
  uint64_t pos_ = 0;   // in order: the next offset to read
  size_t next_ = 0;    // in order: the first file not yet complete
  uint32_t crc_ = 0;   // in order: the open file's CRC register
  static constexpr uint64_t SequentialFrom = uint64_t(1) << 20;  // files told to the kernel as read in order
  // Read ahead: the reader thread's blocks. While it runs, the reader thread
  // alone touches the file state above (fd_ .. crc_, crcs_); Finish and the
  // destructor take it over once the thread has ended.
  std::unique_ptr<Ahead> ahead_;
};

}  // namespace qrx

#endif
