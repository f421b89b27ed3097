// CPU cost of one process-sampler refresh on a host with many processes:
// starts N sleeping helper processes (default 2000), then measures, in CPU
// time of the measuring thread, the refresh of the whole process table with
// the list it gives (snapshots and the capped union), against the floor of
// reading every process bare (open, read and close /proc/<pid>/stat of every
// listed process), and against the bare work of a steady refresh (listing
// and the stat of every kQuietEvery-th process). Prints ms per refresh (the
// first three, which read every process, and the steady state, which reads
// quiet processes every 12th refresh), µs per process and the share of one CPU at the sampler's
// half-second cycle. The table lists /proc only when a task was created or
// reaped since its last listing; the steady state runs without other
// processes starting, and a second stretch starts and reaps a short-lived
// child before every refresh (outside the timing), so that every refresh
// lists /proc: the cost on a host where processes come and go all the time.
//   zorvanta_bench_processes [helpers] [refreshes]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "monitor/processes.h"

using namespace zv;
using namespace zv::monitor;

namespace {

double cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The bare procfs work: list /proc and read the stat of every process whose
// pid plus `turn` is a multiple of `every` (every = 1: all of them; 12: the
// share a steady refresh reads of a host of sleeping processes).
size_t floor_pass(uint32_t every = 1, uint32_t turn = 0) {
  static char buf[4096];
  size_t n = 0;
  DIR* d = opendir("/proc");
  const int dfd = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    if ((static_cast<uint32_t>(std::atoi(e->d_name)) + turn) % every != 0) continue;
    char path[64];
    std::snprintf(path, sizeof path, "%.32s/stat", e->d_name);
    const int fd = openat(dfd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    n += pread(fd, buf, sizeof buf, 0) > 0;
    close(fd);
  }
  closedir(d);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int helpers = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int refreshes = argc > 2 ? std::max(4, std::atoi(argv[2])) : 60;
  std::vector<pid_t> kids;
  for (int i = 0; i < helpers; ++i) {
    pid_t p = fork();
    if (p == 0) {
      pause();
      _exit(0);
    }
    if (p < 0) break;
    kids.push_back(p);
  }
  // Old enough that the table no longer rereads their user ids as young.
  std::printf("%zu sleeping helpers started; waiting 11 s for them to age\n", kids.size());
  sleep(11);

  ProcessTable table;
  UserTable users;
  table.refresh();  // first sight of everything
  double ours = 0, floor = 0, first = 0, choosing = 0, floor_share = 0;
  size_t reads = 0, user_reads = 0;
  size_t procs = 0, listed = 0, listings = 0;
  for (int r = 0; r < refreshes; ++r) {
    usleep(100000);
    double t0 = cpu_ms();
    table.refresh();
    const double t1 = cpu_ms();
    Vec<ProcessSnapshot> list = process_list_of(table, users, uint64_t{1} << 34);
    const double took = cpu_ms() - t0;
    if (r >= 3) choosing += cpu_ms() - t1;
    if (r >= 3) ours += took;  // steady state: a process is known as quiet after three readings
    else first += took;
    if (r >= 3) procs += table.entries().size(), reads += table.last_reads(), user_reads += table.last_user_reads();
    if (r >= 3) listings += table.last_listed();
    listed = list.size();
    // Each floor after a pause as long as the refresh's: run right after
    // another pass over /proc, it would find the kernel's records of the
    // processes in the caches that pass warmed.
    usleep(100000);
    t0 = cpu_ms();
    floor_pass();
    floor += cpu_ms() - t0;
    usleep(100000);
    t0 = cpu_ms();
    floor_pass(ProcessTable::kQuietEvery, static_cast<uint32_t>(r));
    floor_share += cpu_ms() - t0;
  }
  // Every refresh lists /proc: a child started and reaped before each.
  double churn = 0;
  for (int r = 0; r < refreshes; ++r) {
    usleep(100000);
    const pid_t c = fork();
    if (c == 0) _exit(0);
    if (c > 0) waitpid(c, nullptr, 0);
    const double t0 = cpu_ms();
    table.refresh();
    Vec<ProcessSnapshot> list = process_list_of(table, users, uint64_t{1} << 34);
    churn += cpu_ms() - t0;
  }
  // Listing alone (with the helpers still there): the part every refresh
  // pays for every process.
  double listing_ms = 0;
  {
    Vec<uint32_t> pids;
    const double t0 = cpu_ms();
    DIR* d = opendir("/proc");
    while (dirent* e = readdir(d))
      if (e->d_name[0] >= '1' && e->d_name[0] <= '9') pids.push_back(static_cast<uint32_t>(std::atoi(e->d_name)));
    closedir(d);
    listing_ms = cpu_ms() - t0;
  }
  for (pid_t p : kids) kill(p, SIGKILL);
  for (pid_t p : kids) waitpid(p, nullptr, 0);

  const int steady = refreshes - 3;
  const double per = ours / steady, per_floor = floor / refreshes;
  const double n = static_cast<double>(procs) / steady;
  std::printf("processes per refresh: %.0f (list of %zu)\n", n, listed);
  std::printf("processes read per refresh: %zu, their user ids: %zu\n", reads / steady, user_reads / steady);
  std::printf("first three refreshes (every process read): %.2f ms CPU each\n", first / 3);
  std::printf("refresh + snapshots + union: %.2f ms CPU, %.2f us per process, %.2f%% of one CPU at 2 refreshes/s\n",
              per, per * 1000 / n, per * 2 / 10);
  std::printf("  of which the list (union and snapshots of the chosen): %.2f ms\n", choosing / steady);
  std::printf("  refreshes that listed /proc: %zu of %d\n", listings, steady);
  std::printf("with a process started and reaped before every refresh (each lists /proc): %.2f ms CPU, %.2f%% of one CPU\n",
              churn / refreshes, churn / refreshes * 2 / 10);
  std::printf("  listing /proc alone: %.2f ms\n", listing_ms);
  std::printf("bare procfs floor (list + stat of each): %.2f ms, %.2f us per process; ratio %.2f\n", per_floor,
              per_floor * 1000 / n, per / per_floor);
  std::printf("bare procfs floor of a steady refresh (list + stat of every %u-th): %.2f ms; ratio %.2f\n", ProcessTable::kQuietEvery,
              floor_share / refreshes, per / (floor_share / refreshes));
  std::printf("(goal: under 1%% of one CPU at the half-second cycle with 2000 processes)\n");
  return 0;
}
