// The least an idle process can pay for the system sampler's cadence: a
// thread that, once per 30 ms, preads the same five /proc files through
// kept-open descriptors and then waits on a futex with a deadline, and
// nothing else (no parsing, no ring). Run it beside the module's idle run:
// the module's idle cost over this floor is what its own code adds.
// Prints the CPU time of the thread per cycle and as a share of one CPU.
//   zorvanta_bench_sampler_floor SECONDS [no-reads]
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
int64_t now_ns(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}
}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const bool reads = !(argc > 2 && std::strcmp(argv[2], "no-reads") == 0);
  const std::string self = "/proc/" + std::to_string(getpid());
  const std::string files[] = {"/proc/stat", "/proc/meminfo", self + "/statm", self + "/io", "/proc/net/dev"};
  int fds[5];
  for (int i = 0; i < 5; ++i) fds[i] = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
  static char buf[16384];
  std::atomic<uint32_t> word{0};
  const int64_t cpu0 = now_ns(CLOCK_THREAD_CPUTIME_ID);
  const int64_t end = now_ns(CLOCK_MONOTONIC) + int64_t{seconds} * 1000000000;
  long cycles = 0;
  while (now_ns(CLOCK_MONOTONIC) < end) {
    if (reads)
      for (int fd : fds) (void)!pread(fd, buf, sizeof buf, 0);
    const int64_t d = now_ns(CLOCK_MONOTONIC) + 30000000;
    const timespec at{static_cast<time_t>(d / 1000000000), static_cast<long>(d % 1000000000)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, 0, &at, nullptr,
            FUTEX_BITSET_MATCH_ANY);
    ++cycles;
  }
  const double cpu_us = static_cast<double>(now_ns(CLOCK_THREAD_CPUTIME_ID) - cpu0) / 1000.0;
  std::printf("%ld cycles, %.1f us per cycle (%.3f%% of one CPU)\n", cycles, cpu_us / static_cast<double>(cycles),
              cpu_us / 1e4 / seconds);
  return 0;
}
