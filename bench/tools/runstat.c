/* Runs a command and reports its wall time, CPU time, peak resident memory
 * and exit status:  runstat REPORT COMMAND [ARG...]
 *
 * The report is one line:
 *   wall_seconds user_seconds system_seconds peak_rss_kib processes exit_status
 * where peak_rss_kib is the largest VmHWM of any process the command ran
 * (itself and every process it started, followed through fork, vfork and
 * clone), read from /proc at the moment each one exits, and exit_status is
 * 128 + N after a death by signal N.
 *
 * Why not the rusage maximum (what /usr/bin/time -f %M prints): the kernel
 * keeps resident-page counts per CPU and folds them in lazily, so for a
 * small static program ru_maxrss reads 0; and a process forked from a big
 * parent carries the parent's copied pages in its high-water mark across
 * exec, so /usr/bin/time adds a few hundred KiB of its own. VmHWM at exit
 * is exact. The tracing costs a stop at each fork, exec and exit only. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Seconds(struct timespec t) { return (double)t.tv_sec + (double)t.tv_nsec * 1e-9; }
static double TvSeconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec * 1e-6; }

/* VmHWM of a process in KiB, or 0 when it cannot be read. */
static long PeakKib(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  long kib = 0;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) kib = strtol(line + 6, NULL, 10);
  fclose(f);
  return kib;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: runstat REPORT COMMAND [ARG...]\n", stderr);
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = fork();
  if (child < 0) {
    perror("runstat: fork");
    return 2;
  }
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    raise(SIGSTOP);  /* lets the parent set the options before exec */
    execvp(argv[2], argv + 2);
    perror("runstat: exec");
    _exit(127);
  }

  long peak = 0;
  int processes = 1, code = 0, first = 1;
  for (;;) {
    int status;
    pid_t pid = waitpid(-1, &status, __WALL);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;  /* no process left */
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (pid == child) code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    int sig = WSTOPSIG(status), event = status >> 16, deliver = 0;
    if (first && pid == child && sig == SIGSTOP) {
      first = 0;
      ptrace(PTRACE_SETOPTIONS, pid, NULL,
             (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEFORK |
                           PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL));
    } else if (event == PTRACE_EVENT_EXIT) {
      long kib = PeakKib(pid);
      if (kib > peak) peak = kib;
    } else if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
      ++processes;
    } else if (event == 0 && sig != SIGTRAP && sig != SIGSTOP) {
      deliver = sig;  /* an ordinary signal: pass it on */
    } else if (event == 0 && sig == SIGSTOP && pid != child) {
      deliver = 0;  /* the first stop of a new traced process */
    }
    ptrace(PTRACE_CONT, pid, NULL, (void*)(long)deliver);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);

  FILE* report = fopen(argv[1], "w");
  if (!report) {
    perror("runstat: report");
    return 2;
  }
  fprintf(report, "%.6f %.6f %.6f %ld %d %d\n", Seconds(end) - Seconds(start), TvSeconds(usage.ru_utime),
          TvSeconds(usage.ru_stime), peak, processes, code);
  fclose(report);
  return code;
}
