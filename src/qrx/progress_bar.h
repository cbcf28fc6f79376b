// The progress bar of `qrx create`.
#ifndef QRX_QRX_PROGRESS_BAR_H
#define QRX_QRX_PROGRESS_BAR_H

#include <chrono>
#include <cstdint>

namespace qrx::cli {

// A progress bar on standard error, only when that is a terminal:
// "[=====>     ]  42%  12.3 MB/s", redrawn at most ten times a second and
// first a tenth of a second after the start (the first Update), so that
// quick runs show none.
class ProgressBar {
 public:
  ProgressBar();

  // `done` bytes of `total`.
  void Update(uint64_t done, uint64_t total);

  // Removes the bar, if one is shown.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  const bool terminal_;
  bool started_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
  bool shown_ = false;
};

}  // namespace qrx::cli

#endif
