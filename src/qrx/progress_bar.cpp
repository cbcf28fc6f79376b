/*
 * Keeps one line on standard error up to date by returning to its start and writing over it. The
 * first Update only starts the clock, so the elapsed time is at least 0.1 s when the speed is
 * divided by it.
 */
#include "qrx/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace qrx::cli {

ProgressBar::ProgressBar() : terminal_(isatty(STDERR_FILENO) == 1) {}

void ProgressBar::Update(uint64_t done, uint64_t total) {
  const Clock::time_point now = Clock::now();
  if (!started_) {
    started_ = true;
    start_ = last_ = now;
  }
  if (!terminal_ || total == 0) return;
  if (now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  constexpr int Width = 30;
  // Clamped so that bar is not overrun: 42 of 100 gives 12 '=' and '>' at index 12.
  const int filled = int(std::min<uint64_t>(done, total) * Width / total);
  std::string bar(size_t(Width), ' ');
  for (int k = 0; k < filled; ++k) bar[size_t(k)] = '=';
  if (filled < Width) bar[size_t(filled)] = '>';
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::fprintf(stderr, "\r[%s] %3d%%  %.1f MB/s\x1b[K", bar.c_str(), int(done * 100 / total),
               double(done) / 1e6 / seconds);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressBar::Clear() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace qrx::cli
