// An output file that appears whole or not at all.
#ifndef QRX_ARCHIVE_OUTPUT_FILE_H
#define QRX_ARCHIVE_OUTPUT_FILE_H

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qrx {

// The file `out` as it is written: under a temporary name beside it
// (".qrx-XXXXXX" in the same folder), renamed into place by Commit. Until
// then nothing is at `out`: Abandon, the destructor, and SIGINT, SIGTERM or
// SIGHUP arriving meanwhile remove the temporary file (the signal then ends
// the process as it would have). One at a time in a process: the signal
// handlers know a single temporary file.
//
// Failures throw std::runtime_error: "cannot write in DIR: ..." when the
// temporary file cannot be made, "cannot write OUT: ..." for a failed
// write, mode change, sync, close or rename.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& out);
  ~OutputFile();  // abandons the file unless it was committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes at the end of what has been appended so far.
  void Append(std::span<const uint8_t> bytes);
  // Writes over (or beyond) what is there; Size() does not change.
  void WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
  // The bytes appended so far.
  uint64_t Size() const { return size_; }
  // The temporary file's name, while it is being written.
  const std::string& TempPath() const { return temp_; }

  // Gives the file `mode` less the umask, puts it on disk and renames it
  // into place.
  void Commit(mode_t mode);
  // Removes the temporary file; nothing more may be written.
  void Abandon();

 private:
  [[noreturn]] void Failed(int error) const;

  std::filesystem::path out_;
  std::string temp_;  // empty once committed or abandoned
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace qrx

#endif
