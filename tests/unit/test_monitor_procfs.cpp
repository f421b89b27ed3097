// The system sampler's procfs readers: parsing of small fixtures, and the
// live figures against independent readings of the same quantities.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "monitor_test_support.h"

namespace zv::monitor {
namespace {

// Checks the sampler's readers in two ways: the text parsers get short fixed strings with known
// answers, and the live readers are compared with figures the tests gather themselves from
// sysinfo, getrusage and /proc. Most live tests refresh a reader, cause known work such as busy
// threads, a file write or loopback traffic, refresh again and compare the difference. For storage
// and network the test's own readings enclose the reader's two refreshes, so the reader's figure
// can be bounded from above. States that would disturb the test process, such as running out of
// descriptors, are set up in a forked child that reports by exit code.
TEST(ProcfsParsing, ProcStatCpuLine) {
  CpuTicks t;
  ASSERT_TRUE(parse_proc_stat_cpu("cpu  10 2 30 400 5 6 7 8 9 10\ncpu0 1 1 1 1 1 1 1 1 0 0\n", t));
  // Busy is 10 + 2 + 30 + 6 + 7 + 8 = 63. The last two fields, 9 and 10, are guest times, and
  // adding them would count that time twice.
  EXPECT_EQ(t.busy, 10u + 2 + 30 + 6 + 7 + 8);  // guest time is inside user already
  // Waiting for I/O, the fifth field, counts as idle: 400 + 5 = 405.
  EXPECT_EQ(t.idle, 400u + 5);
  ASSERT_TRUE(parse_proc_stat_cpu("cpu 1 2 3 4\n", t));  // old kernels: four fields
  // 1 + 2 + 3 = 6. The same t still held 63 from the line before, so a parser that added to it
  // would show 69 here.
  EXPECT_EQ(t.busy, 6u);
  EXPECT_EQ(t.idle, 4u);
  // Four numbers are the minimum, and "cpu0" must not pass for the line that sums all CPUs, though
  // it begins with the same letters.
  for (const char* bad : {"", "cpu0 1 2 3 4\n", "cpu 1 2\n", "intr 1 2 3 4 5\n", "cpu x 1 2 3\n"})
    EXPECT_FALSE(parse_proc_stat_cpu(bad, t)) << bad;
}

TEST(ProcfsParsing, MemInfo) {
  MemInfo m;
  ASSERT_TRUE(parse_meminfo("MemTotal:       16000 kB\nMemFree:  1000 kB\nMemAvailable:   12000 kB\n"
                            "Buffers: 10 kB\nCached: 20 kB\nSwapTotal: 2048 kB\nSwapFree: 1024 kB\n",
                            m));
  // The kernel's "kB" here means 1024 bytes, so 16000 kB is 16384000 bytes.
  EXPECT_EQ(m.total_bytes, 16000u * 1024);
  EXPECT_EQ(m.available_bytes, 12000u * 1024);
  EXPECT_EQ(m.swap_total_bytes, 2048u * 1024);
  EXPECT_EQ(m.swap_free_bytes, 1024u * 1024);
  // Without MemAvailable: free + buffers + cached.
  ASSERT_TRUE(parse_meminfo("MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 5 kB\nCached: 20 kB\n", m));
  // 10 + 5 + 20 = 35 KiB. m is reused, so an available figure left over from the first text would
  // show up here.
  EXPECT_EQ(m.available_bytes, 35u * 1024);
  // MemTotal is required, however well formed the other lines are.
  EXPECT_FALSE(parse_meminfo("MemFree: 10 kB\n", m));
  EXPECT_FALSE(parse_meminfo("", m));
}

TEST(ProcfsParsing, StatmIoAndNetDev) {
  uint64_t pages = 0;
  // The second column is the resident size, and it is returned in pages, not bytes.
  EXPECT_TRUE(parse_statm_resident("2000 345 100 1 0 500 0\n", pages));
  EXPECT_EQ(pages, 345u);
  EXPECT_FALSE(parse_statm_resident("2000\n", pages));

  ProcessIo io;
  // rchar and wchar count bytes passed through read and write calls, cached or not. The figures
  // wanted are those that concern storage, so 99 and 98 must not be picked up.
  ASSERT_TRUE(parse_process_io("rchar: 99\nwchar: 98\nsyscr: 1\nsyscw: 2\nread_bytes: 4096\nwrite_bytes: 8192\n"
                               "cancelled_write_bytes: 0\n",
                               io));
  EXPECT_EQ(io.read_bytes, 4096u);
  EXPECT_EQ(io.write_bytes, 8192u);
  // One of the two byte counts alone is not enough for success.
  EXPECT_FALSE(parse_process_io("rchar: 99\nread_bytes: 1\n", io));

  const char* dev =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier "
      "compressed\n"
      "    lo:  1000      10    0    0    0     0          0         0     1000      10    0    0    0     0       0 "
      "         0\n"
      "  eth0: 123456789 100 0 0 0 0 0 0 987654321 200 0 0 0 0 0 0\n"
      "broken: 1 2 3\n";
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> seen;
  parse_net_dev(dev, [&](std::string_view n, uint64_t rx, uint64_t tx) { seen.emplace_back(std::string(n), rx, tx); });
  // The two header lines and the interface with three numbers give no callback, and the short line
  // does not fail the parse of the others.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_tuple(std::string("lo"), uint64_t{1000}, uint64_t{1000}));
  // Received bytes are the first column after the colon and sent bytes the ninth.
  EXPECT_EQ(seen[1], std::make_tuple(std::string("eth0"), uint64_t{123456789}, uint64_t{987654321}));
}

// ---------------------------------------------------------------- live figures

std::string slurp(const char* path) {
  // A file that cannot be opened gives an empty string, which the helpers below turn into 0, false
  // or zero totals.
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Returns the number behind the colon on the first line that starts with key, or 0 if there is
// none. stoull skips the blanks and stops at the unit, so "VmRSS: 5120 kB" gives 5120.
uint64_t status_kib(const char* key) {
  std::istringstream in(slurp("/proc/self/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(line.find(':') + 1));
  return 0;
}

TEST(HostReaderLive, MemoryAgainstSysinfoAndStatus) {
  HostReader r(getpid());
  struct sysinfo si;
  ASSERT_EQ(sysinfo(&si), 0);
  // sysinfo counts memory in units of mem_unit bytes. A unit of 0 is taken as 1, or each product
  // below would be 0.
  const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
  // The same kernel figure through another interface (rounded to pages).
  EXPECT_NEAR(static_cast<double>(r.total_memory()), static_cast<double>(si.totalram * unit), 1 << 20);
  EXPECT_NEAR(static_cast<double>(r.total_swap()), static_cast<double>(si.totalswap * unit), 1 << 20);
  // Available memory is at least what is free, at most everything.
  EXPECT_GE(r.available_memory() + (64u << 20), si.freeram * unit);
  EXPECT_LE(r.available_memory(), r.total_memory());

  // Filling with 1 writes to each page, so the whole block is resident when the process is read.
  std::vector<char> block(48u << 20, 1);  // touch 48 MiB
  r.refresh_process();
  ASSERT_NE(r.process(), nullptr);
  const double rss_kib = static_cast<double>(status_kib("VmRSS:"));
  // The two readings are taken one after the other, and the resident size can change in between,
  // hence 4 MiB of slack.
  EXPECT_NEAR(static_cast<double>(r.process()->rss_bytes) / 1024.0, rss_kib, 4096.0);
  EXPECT_GE(r.process()->rss_bytes, 48u << 20);
  EXPECT_EQ(block[12345], 1);
}

// User plus system time of all threads of this process, in seconds. Both microsecond parts are
// added before the division: 1 s 200000 us and 0 s 900000 us give 1 + 1.1 = 2.1.
double rusage_cpu_s() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void burn_for(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  // volatile forces a real load and store in each round, so the loop cannot be reduced.
  volatile uint64_t x = 0;
  while (std::chrono::steady_clock::now() < until) x = x + 1;
}

TEST(HostReaderLive, CpuUsageAgainstRusageAndProcStat) {
  HostReader r(getpid());
  // The start readings of both sides stand close together, and so do the end readings, so that
  // they cover nearly the same interval.
  r.refresh_process();
  const double c0 = rusage_cpu_s();
  const auto w0 = std::chrono::steady_clock::now();
  std::istringstream s0(slurp("/proc/stat"));
  r.refresh_cpu();
  // Two busy threads for 300 ms: about 200 % of one CPU.
  std::thread a(burn_for, std::chrono::milliseconds(300));
  burn_for(std::chrono::milliseconds(300));
  a.join();
  r.refresh_process();
  r.refresh_cpu();
  std::istringstream s1(slurp("/proc/stat"));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  // 0.6 s of CPU time in 0.3 s gives 200. On a machine with one CPU both sides drop to about 100,
  // so the comparison still holds.
  const double expected = (rusage_cpu_s() - c0) / wall * 100.0;
  EXPECT_NEAR(r.process()->cpu_usage, expected, 25.0);
  EXPECT_GT(r.process()->cpu_usage, 0.0f);

  // Host usage from an independent parse of the first /proc/stat line.
  auto parse = [](std::istringstream& in, uint64_t& busy, uint64_t& all) {
    std::string cpu;
    uint64_t v[8] = {};
    in >> cpu >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7];
    // Stops at the eighth field, because guest time is already part of the first two.
    all = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
    busy = all - v[3] - v[4];
  };
  uint64_t b0, a0, b1, a1;
  parse(s0, b0, a0);
  parse(s1, b1, a1);
  // Without the check, an interval with no new ticks would divide by zero.
  const double host = a1 > a0 ? static_cast<double>(b1 - b0) * 100.0 / static_cast<double>(a1 - a0) : 0.0;
  EXPECT_NEAR(r.cpu_usage(), host, 10.0);
  EXPECT_GT(r.cpu_usage(), 0.0f);
  EXPECT_LE(r.cpu_usage(), 100.0f);
}

// Returns true when both lines were found. Each sets its own bit, so found is 3 only with both,
// and the outputs may be unset otherwise.
bool read_self_io(uint64_t& rd, uint64_t& wr) {
  std::istringstream in(slurp("/proc/self/io"));
  std::string key;
  uint64_t v;
  int found = 0;
  while (in >> key >> v) {
    if (key == "read_bytes:") rd = v, found |= 1;
    if (key == "write_bytes:") wr = v, found |= 2;
  }
  return found == 3;
}

TEST(HostReaderLive, StorageTrafficAgainstProcSelfIo) {
  uint64_t r0, w0, r1, w1;
  if (!read_self_io(r0, w0)) GTEST_SKIP() << "no /proc/self/io here";
  HostReader r(getpid());
  r.refresh_process();
  // /tmp is often held in memory, where a write is not charged as storage traffic. mkstemp writes
  // the chosen name into this array.
  char path[] = "/var/tmp/zv-io-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::vector<char> data(4u << 20, 'x');
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // Must come before unlink, since dirty pages of a deleted file can be dropped without reaching
  // storage.
  fsync(fd);
  close(fd);
  unlink(path);
  r.refresh_process();
  ASSERT_TRUE(read_self_io(r1, w1));
  const auto* p = r.process();
  ASSERT_NE(p, nullptr);
  const uint64_t wrote = p->write_total - p->write_prev;
  // w0 was read before the reader's first refresh and w1 after its second, so the reader's
  // difference cannot exceed w1 - w0. It may fall short of it by up to 256 KiB.
  EXPECT_LE(wrote, w1 - w0);
  EXPECT_GE(wrote + (256u << 10), w1 - w0);
  EXPECT_LE(p->read_total - p->read_prev, r1 - r0);
}

struct NetTotals {
  uint64_t rx = 0, tx = 0;
};
// Sums received and sent bytes over all interfaces. The header lines are recognised by their '|',
// and cutting at the colon also works where a number follows it without a blank.
NetTotals read_net_totals() {
  std::istringstream in(slurp("/proc/self/net/dev"));
  std::string line;
  NetTotals t;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || line.find('|') != std::string::npos) continue;
    std::istringstream f(line.substr(colon + 1));
    uint64_t v[9];
    for (auto& x : v) f >> x;
    t.rx += v[0];
    t.tx += v[8];
  }
  return t;
}

// Sends about 2 MiB over loopback TCP.
void loopback_traffic() {
  int srv = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  // The address was bound with port 0, so the kernel chose a port, which has to be read back
  // before connecting.
  getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len);
  listen(srv, 1);
  // The data must be drained while it is being sent, or the writer would block once the socket
  // buffers are full.
  std::thread reader([srv] {
    int c = accept(srv, nullptr, nullptr);
    char buf[65536];
    while (read(c, buf, sizeof buf) > 0) {
    }
    close(c);
  });
  int cli = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(cli, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::vector<char> chunk(1 << 16, 'y');
  for (int i = 0; i < 32; ++i) ASSERT_GT(write(cli, chunk.data(), chunk.size()), 0);
  // Closing the sending end makes read return 0 in the thread. Joining first would wait forever.
  close(cli);
  reader.join();
  close(srv);
}

TEST(HostReaderLive, NetworkTrafficAgainstAnIndependentParse) {
  NetworkList nets;
  if (nets.size() == 0) GTEST_SKIP() << "no /proc/net/dev here";
  // An interface seen for the first time contributes nothing.
  EXPECT_EQ(nets.received_since_refresh(), 0u);
  EXPECT_EQ(nets.transmitted_since_refresh(), 0u);
  const NetTotals t0 = read_net_totals();
  nets.refresh();
  loopback_traffic();
  nets.refresh();
  const NetTotals t1 = read_net_totals();
  const uint64_t rx = nets.received_since_refresh(), tx = nets.transmitted_since_refresh();
  // 32 chunks of 65536 bytes are 2 MiB. On loopback the same packets count as sent and as
  // received, so both figures must reach it.
  EXPECT_GE(rx, 2u << 20);
  EXPECT_GE(tx, 2u << 20);
  EXPECT_LE(rx, t1.rx - t0.rx);
  EXPECT_LE(tx, t1.tx - t0.tx);
}

TEST(HostReaderLive, SampleFromReaderFigures) {
  HostReader r(getpid());
  NetworkList nets;
  r.refresh_cpu();
  r.refresh_memory();
  r.refresh_process();
  nets.refresh();
  const SystemStatSnapshot s = sample_from(r, nets);
  EXPECT_EQ(s.t, 0);
  EXPECT_EQ(s.sys_mem, static_cast<uint32_t>((r.total_memory() - r.available_memory()) >> 20));
  EXPECT_EQ(s.proc_mem, static_cast<uint32_t>(r.process()->rss_bytes >> 20));
  EXPECT_LE(s.sys_cpu, 10000u);
  // A process that does not exist: its four figures are 0.
  HostReader gone(0x7ffffff0);
  // Linux process numbers stay below 4194304, far under 0x7ffffff0, so this one cannot be in use.
  gone.refresh_process();
  EXPECT_EQ(gone.process(), nullptr);
  const SystemStatSnapshot g = sample_from(gone, nets);
  EXPECT_EQ(g.proc_mem + g.proc_cpu, 0u);
  EXPECT_EQ(g.disk_read + g.disk_write, 0u);
  // The host's figures do not depend on the process and are still filled in.
  EXPECT_GT(g.sys_mem, 0u);
}

// A figure that cannot be read is 0 or absent, never the last one read: a
// sampled process that ends is no longer found, and a reader created while
// the process has no descriptor left reads zeros until it can open its files.
TEST(HostReaderLive, UnreadableFiguresAreZeroNotTheLastValues) {
  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  HostReader r(child);
  r.refresh_process();
  ASSERT_NE(r.process(), nullptr);
  EXPECT_GT(r.process()->rss_bytes, 0u);
  kill(child, SIGKILL);
  // Until it is reaped, a killed child stays as a zombie with its /proc entry, and the reader
  // could still find it.
  waitpid(child, nullptr, 0);
  r.refresh_process();
  EXPECT_EQ(r.process(), nullptr);

  EXPECT_EQ(test::run_in_child([] {
              std::vector<int> hog;
              // Takes every descriptor the child may have, so that the reader built next cannot
              // open a file.
              for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) hog.push_back(fd);
              HostReader starved(getpid());
              starved.refresh_process();
              NetworkList nets;
              const SystemStatSnapshot s = sample_from(starved, nets);
              if (starved.total_memory() != 0 || starved.process() != nullptr) return 2;
              if (s.sys_mem != 0 || s.proc_mem != 0) return 3;
              for (int fd : hog) close(fd);
              starved.refresh_memory();
              starved.refresh_process();
              return starved.total_memory() > 0 && starved.process() ? 0 : 4;
            }),
            0);
}

// The descriptors open on path (readlink of /proc/self/fd).
std::vector<int> fds_open_on(const std::string& path) {
  std::vector<int> out;
  for (int fd = 0; fd < 1024; ++fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminating NUL, so the length n is needed to build the string. Numbers
    // that are not open give -1.
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) out.push_back(fd);
  }
  return out;
}

// A kept file is read through the one descriptor it keeps, whole (here
// larger than the reader's first buffer, read to its end or as one record);
// it opens the file anew when the read through that descriptor fails (here
// the number is made to name a directory, which pread refuses) and in a fork
// child (a file under /proc/self names the process that opened it), with no
// descriptor left over in either case.
TEST(KeptProcFile, ReopensAfterAFailedReadAndAfterAFork) {
  const std::string content = std::string(10000, 'x') + "\n";
  for (const bool one_record : {false, true}) {
    SCOPED_TRACE(one_record ? "one record" : "read to the end");
    char path[] = "/tmp/zv-kept-XXXXXX";
    const int w = mkstemp(path);
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(w);
    Vec<char> buf;
    KeptProcFile file(path, one_record);
    ASSERT_EQ(file.read(buf).value_or(""), content);
    const std::vector<int> kept = fds_open_on(path);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(file.read(buf).value_or(""), content);
    EXPECT_EQ(fds_open_on(path), kept);  // the same descriptor, not one per read
    const int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    // Puts the directory on the kept number without the file object noticing. The real file behind
    // that number is closed by this call.
    ASSERT_EQ(dup2(dir, kept[0]), kept[0]);
    close(dir);
    EXPECT_EQ(file.read(buf).value_or(""), content);
    EXPECT_EQ(fds_open_on(path).size(), 1u);
    EXPECT_EQ(fds_open_on("/").size(), 0u);  // the broken descriptor was closed
    unlink(path);
  }

  Vec<char> buf;
  KeptProcFile self("/proc/self/stat", true);
  const auto pid_of = [&]() -> long {
    const std::optional<std::string_view> text = self.read(buf);
    return text ? std::atol(std::string(*text).c_str()) : -1;
  };
  // Opens the descriptor before the fork. The child inherits it, and through it would still read
  // the parent's process number.
  ASSERT_EQ(pid_of(), getpid());
  EXPECT_EQ(test::run_in_child([&] {
              if (pid_of() != getpid()) return 2;
              // The second read checks that the child's newly opened file goes on working.
              return pid_of() == getpid() ? 0 : 3;
            }),
            0);
  EXPECT_EQ(pid_of(), getpid());  // the parent's descriptor is untouched by the child
}

}  // namespace
}  // namespace zv::monitor
