// The process sampler and the host information: parsing, the capped union,
// the records' wire forms, and the live table against an independent
// reading of procfs with helper processes of chosen names, sizes, CPU use
// and users.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/processes.h"
#include "monitor_test_support.h"
#include "serialization/msgpack.h"

namespace zv::monitor {
namespace {

// ---------------------------------------------------------------- parsing

TEST(ProcessParsing, StatLinesWithOddNames) {
  const struct {
    const char* line;
    const char* name;
  } cases[] = {
      {"42 (php-fpm8.2) S 1 42 42 0 -1 4194560 100 0 3 0 7 5 0 0 20 0 1 0 12345 1000 77 18446744073709551615",
       "php-fpm8.2"},
      {"7 (a b) R 1 7 7 0 -1 0 1 0 1 0 2 3 0 0 20 0 1 0 9 0 5 0", "a b"},
      {"7 (x) (y)) S 1 7 7 0 -1 0 1 0 1 0 2 3 0 0 20 0 1 0 9 0 5 0", "x) (y)"},
      {"7 ()) R 1 7 7 0 -1 0 1 0 1 0 2 3 0 0 20 0 1 0 9 0 5 0", ")"},
      {"7 (\xff\xfe) R 1 7 7 0 -1 0 1 0 1 0 2 3 0 0 20 0 1 0 9 0 5 0", "\xff\xfe"},
  };
  for (const auto& c : cases) {
    PidStat ps;
    ASSERT_TRUE(parse_pid_stat(c.line, ps)) << c.line;
    EXPECT_EQ(ps.name, c.name);
  }
  PidStat ps;
  ASSERT_TRUE(parse_pid_stat(cases[0].line, ps));
  EXPECT_EQ(ps.state, 'S');
  EXPECT_EQ(ps.flags, 4194560u);
  EXPECT_EQ(ps.faults, 103u);     // minor + major
  EXPECT_EQ(ps.cpu_ticks, 12u);   // utime + stime
  EXPECT_EQ(ps.start_ticks, 12345u);
  EXPECT_EQ(ps.rss_pages, 77u);
  for (const char* bad : {"", "7 (x", "7 x) S 1", "7 (x) S 1 2 3"}) EXPECT_FALSE(parse_pid_stat(bad, ps)) << bad;

  EXPECT_EQ(parse_status_euid("Name:\tx\nUmask:\t0022\nUid:\t0\t33\t33\t33\nGid:\t0\n"), 33u);
  EXPECT_EQ(parse_status_euid("Name:\tx\nUid:\t1000\t1000\t1000\t1000\n"), 1000u);
  EXPECT_EQ(parse_status_euid("Name:\tx\nGid:\t0\n"), std::nullopt);
  EXPECT_EQ(parse_status_euid("Name:\tx\nUid:\tzz\n"), std::nullopt);

  // The task count and the last pid of /proc/loadavg.
  EXPECT_EQ(parse_loadavg_tasks("0.00 0.01 0.05 1/250 4672\n"), (TaskCounts{250, 4672}));
  EXPECT_EQ(parse_loadavg_tasks("12.50 3.01 0.00 17/31000 4194303"), (TaskCounts{31000, 4194303}));
  for (const char* bad : {"", "0.00 0.01 0.05 1/250", "0.00 0.01 0.05 1/ 4672\n", "0.00 0.01 0.05 1/250 x\n"})
    EXPECT_EQ(parse_loadavg_tasks(bad), std::nullopt) << bad;
}

// ---------------------------------------------------------------- snapshots and the union

ProcessSnapshot snap(uint32_t pid, uint32_t cpu, uint64_t rss) {
  ProcessSnapshot s;
  s.pid = pid;
  s.cpu_usage = cpu;
  s.memory_rss_bytes = rss;
  return s;
}

std::vector<uint32_t> pids_of(const Vec<ProcessSnapshot>& v) {
  std::vector<uint32_t> out;
  for (const auto& s : v) out.push_back(s.pid);
  return out;
}

TEST(CappedUnion, SmallHostsKeepAllInCpuThenMemoryOrder) {
  Vec<ProcessSnapshot> list;
  for (uint32_t i = 0; i < 30; ++i) list.push_back(snap(i, (i % 3) * 100, 1000 + i));
  const Vec<ProcessSnapshot> out = capped_union(list);
  ASSERT_EQ(out.size(), 30u);
  for (size_t i = 1; i < out.size(); ++i) {
    EXPECT_GE(out[i - 1].cpu_usage, out[i].cpu_usage);
    if (out[i - 1].cpu_usage == out[i].cpu_usage) {
      EXPECT_GT(out[i - 1].memory_rss_bytes, out[i].memory_rss_bytes);
    }
  }
  // Equal CPU and memory: the order in which the union kept them (the
  // CPU-sorted part, itself stable) stays.
  Vec<ProcessSnapshot> ties;
  for (uint32_t i = 0; i < 5; ++i) ties.push_back(snap(10 + i, 0, 64));
  EXPECT_EQ(pids_of(capped_union(ties)), (std::vector<uint32_t>{10, 11, 12, 13, 14}));
  EXPECT_TRUE(capped_union({}).empty());
}

TEST(CappedUnion, LargeHostsKeepTheBusiestAndTheLargest) {
  Vec<ProcessSnapshot> list;
  // 200 processes: pids 0..99 busy (cpu = pid + 1) and small, 100..199 idle
  // and large (rss grows with pid).
  for (uint32_t i = 0; i < 100; ++i) list.push_back(snap(i, i + 1, 10));
  for (uint32_t i = 100; i < 200; ++i) list.push_back(snap(i, 0, 1000 + i));
  const Vec<ProcessSnapshot> out = capped_union(list);
  ASSERT_EQ(out.size(), 100u);
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(out[i].pid, 99 - i);    // the 50 busiest, busiest first
  for (size_t i = 50; i < 100; ++i) EXPECT_EQ(out[i].pid, 249 - i);  // then the 50 largest
  // Overlapping sets give fewer than 100.
  Vec<ProcessSnapshot> both;
  for (uint32_t i = 0; i < 200; ++i) both.push_back(snap(i, i, i));
  EXPECT_EQ(capped_union(both).size(), 50u);
}

// The union against a plain reading of its rule (both orders sorted whole
// and stably, the first 50 of each, one per pid), on hosts of thousands of
// processes with many equal figures, where only a stable choice gives the
// same list.
TEST(CappedUnion, SameAsSortingEverythingWithManyTies) {
  auto reference = [](Vec<ProcessSnapshot> list) {
    Vec<ProcessSnapshot> busiest = list;
    std::stable_sort(busiest.begin(), busiest.end(), [](auto& a, auto& b) { return a.cpu_usage > b.cpu_usage; });
    std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.memory_rss_bytes > b.memory_rss_bytes; });
    Vec<ProcessSnapshot> kept;
    std::vector<uint32_t> seen;
    for (Vec<ProcessSnapshot>* from : {&busiest, &list})
      for (size_t i = 0; i < from->size() && i < 50; ++i)
        if (std::find(seen.begin(), seen.end(), (*from)[i].pid) == seen.end()) {
          seen.push_back((*from)[i].pid);
          kept.push_back((*from)[i]);
        }
    std::stable_sort(kept.begin(), kept.end(), [](auto& a, auto& b) {
      return a.cpu_usage != b.cpu_usage ? a.cpu_usage > b.cpu_usage : a.memory_rss_bytes > b.memory_rss_bytes;
    });
    return kept;
  };
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (const uint32_t n : {0u, 1u, 49u, 50u, 51u, 100u, 3000u}) {
    Vec<ProcessSnapshot> list;
    // Few distinct figures; a repeated pid now and then.
    for (uint32_t i = 0; i < n; ++i) list.push_back(snap(next() % 7 == 0 ? i / 2 : i, next() % 4, 4096 * (next() % 5)));
    EXPECT_EQ(pids_of(capped_union(list)), pids_of(reference(list))) << n;
  }
}

TEST(BuildSnapshot, FiguresNamesAndUsers) {
  UserTable users;
  ProcessEntry e;
  e.pid = 4242;
  e.name = String("ok\xff(x)\xc3");
  e.uid = 0;
  e.cpu_usage = 150.0f;
  e.rss_bytes = 1u << 30;
  e.run_time_s = 99;
  ProcessSnapshot s = build_snapshot(e, users, uint64_t{4} << 30);
  EXPECT_EQ(s.pid, 4242u);
  EXPECT_EQ(s.name, "ok\xEF\xBF\xBD(x)\xEF\xBF\xBD");
  EXPECT_EQ(s.cpu_usage, 15000u);  // 150 % of one CPU
  EXPECT_EQ(s.memory_percent, 2500u);
  EXPECT_EQ(s.run_time_s, 99u);
  ASSERT_TRUE(s.user.has_value());
  EXPECT_EQ(*s.user, "root");
  EXPECT_EQ(build_snapshot(e, users, 0).memory_percent, 0u);  // total memory unknown
  e.uid = 0x7ffffff0;  // no such user
  EXPECT_FALSE(build_snapshot(e, users, 1).user.has_value());
  e.uid.reset();
  EXPECT_FALSE(build_snapshot(e, users, 1).user.has_value());
  e.cpu_usage = -1.0f;
  EXPECT_EQ(build_snapshot(e, users, 1).cpu_usage, 0u);
}

// ---------------------------------------------------------------- wire forms

std::vector<uint8_t> bytes_of(const MsgpackWriter& w) { return {w.bytes().begin(), w.bytes().end()}; }

TEST(ProcessListWire, SevenEntriesWithNilUser) {
  Vec<ProcessSnapshot> list;
  list.push_back(snap(7, 300, 70000));
  list.back().name = "a";
  list.back().user = String("root");
  list.push_back(snap(8, 0, 1));
  list.back().name = "b";
  MsgpackWriter w;
  ASSERT_TRUE(write_process_list_field(w, list));
  const std::vector<uint8_t> b = bytes_of(w);
  std::vector<uint8_t> doc = {0x81};  // the field inside a map of one entry, for the reader
  doc.insert(doc.end(), b.begin(), b.end());
  MsgParse p = parse_msgpack(doc);
  ASSERT_TRUE(p.ok) << p.error;
  const auto arr = p.doc.find(0, "p");
  ASSERT_TRUE(arr);
  ASSERT_EQ(p.doc[*arr].type, MsgType::Array);
  ASSERT_EQ(p.doc[*arr].count, 2u);
  const uint32_t first = *arr + 1, second = p.doc[first].end;
  for (uint32_t rec : {first, second}) {
    ASSERT_EQ(p.doc[rec].type, MsgType::Map);
    EXPECT_EQ(p.doc[rec].count, 7u);
    // Keys in order.
    std::vector<std::string> keys;
    for (uint32_t k = rec + 1; k < p.doc[rec].end; k = p.doc[p.doc[k].end].end) keys.emplace_back(p.doc[k].bytes);
    EXPECT_EQ(keys, (std::vector<std::string>{"pid", "name", "user", "cpu_usage", "memory_rss_bytes", "memory_percent",
                                              "run_time_s"}));
  }
  EXPECT_EQ(p.doc[*p.doc.find(first, "user")].bytes, "root");
  EXPECT_EQ(p.doc[*p.doc.find(second, "user")].type, MsgType::Nil);
  EXPECT_EQ(p.doc[*p.doc.find(first, "memory_rss_bytes")].u, 70000u);
  // 70000 in its smallest form: uint 32 (CE).
  const std::vector<uint8_t> rss = {0xB0, 'm', 'e', 'm', 'o', 'r', 'y', '_', 'r', 's', 's', '_', 'b', 'y', 't', 'e', 's',
                                    0xCE, 0x00, 0x01, 0x11, 0x70};
  EXPECT_NE(std::search(b.begin(), b.end(), rss.begin(), rss.end()), b.end());
}

TEST(SystemStatsWire, CountsAndOptionalMaps) {
  SystemStats s;
  s.total_memory = 24100;
  s.total_swap = 0;
  s.system_name = "Debian GNU/Linux";
  s.cpu_arch = "x86_64";
  MsgpackWriter w;
  w.map_header(1);
  ASSERT_TRUE(write_system_stats_field(w, s));
  std::vector<uint8_t> b = bytes_of(w);
  ASSERT_EQ(b[1], 0xA1);
  ASSERT_EQ(b[2], 's');
  EXPECT_EQ(b[3], 0x87);  // seven scalar entries, no "disks", no "cpus"
  s.disks.emplace(String("/"), Disk{100, 40});
  s.cpus.emplace(String("AMD EPYC"), Cpu{String("AuthenticAMD"), 16});
  MsgpackWriter w2;
  w2.map_header(1);
  ASSERT_TRUE(write_system_stats_field(w2, s));
  b = bytes_of(w2);
  EXPECT_EQ(b[3], 0x89);
  MsgParse p = parse_msgpack(b);
  ASSERT_TRUE(p.ok) << p.error;
  const uint32_t rec = *p.doc.find(0, "s");
  EXPECT_EQ(p.doc[*p.doc.find(rec, "total_memory")].u, 24100u);
  EXPECT_EQ(p.doc[*p.doc.find(rec, "host_name")].bytes, "");
  const uint32_t root = *p.doc.find(*p.doc.find(rec, "disks"), "/");
  EXPECT_EQ(p.doc[*p.doc.find(root, "available_space")].u, 40u);
  const uint32_t cpu = *p.doc.find(*p.doc.find(rec, "cpus"), "AMD EPYC");
  EXPECT_EQ(p.doc[*p.doc.find(cpu, "vendor_id")].bytes, "AuthenticAMD");
  EXPECT_EQ(p.doc[*p.doc.find(cpu, "count")].u, 16u);
}

// ---------------------------------------------------------------- host information pieces

TEST(HostInfo, DiskDeduplication) {
  const struct {
    std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> mounts;
    std::vector<std::string> listed;
  } cases[] = {
      {{{"/", {100, 50}}, {"/mnt/root", {100, 50}}}, {"/"}},
      {{{"/mnt/root", {100, 50}}, {"/", {100, 50}}}, {"/"}},
      {{{"/var/lib/data", {7, 3}}, {"/data", {7, 3}}}, {"/data"}},
      {{{"/b", {7, 3}}, {"/a", {7, 3}}}, {"/a"}},
      {{{"/a", {7, 3}}, {"/b", {7, 3}}}, {"/a"}},
      {{{"/proc", {0, 0}}, {"/sys", {0, 0}}, {"/x", {9, 9}}}, {"/x"}},
      {{{"/bad\xff", {5, 5}}, {"/ok", {6, 6}}}, {"/ok"}},
      {{{"/a", {7, 3}}, {"/b", {7, 4}}}, {"/a", "/b"}},
  };
  for (const auto& c : cases) {
    DiskTable t;
    for (const auto& [mount, fig] : c.mounts) record_disk(t, mount, fig.first, fig.second);
    KeyedMap<String, Disk> disks = disks_from(t);
    std::vector<std::string> got;
    for (const auto& [mount, d] : disks) got.emplace_back(mount);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.listed) << c.mounts.front().first;
  }
}

TEST(HostInfo, MountPointsWithTheKernelsEscapes) {
  const struct {
    const char* line;
    const char* mount;
  } cases[] = {
      {"/dev/vda1 / ext4 rw,relatime 0 0", "/"},
      {"tmpfs /mnt/my\\040disk tmpfs rw 0 0", "/mnt/my disk"},
      {"x /a\\011b\\012c\\134d fuse rw 0 0", "/a\tb\nc\\d"},
      {"x /odd\\9\\04 ext4 rw 0 0", "/odd\\9\\04"},  // not an escape: kept as written
      {"x /bad\\377name ext4 rw 0 0", "/bad\xffname"},
      {"x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mount_point_of(c.line), c.mount) << c.line;
}

TEST(HostInfo, CpusByBrandAndOsRelease) {
  std::string cpuinfo;
  for (int i = 0; i < 16; ++i)
    cpuinfo += "processor\t: " + std::to_string(i) + "\nvendor_id\t: " + (i == 0 ? "First" : "Later") +
               "\nmodel name\t: AMD EPYC\n\n";
  cpuinfo += "processor\t: 16\nvendor_id\t: GenuineIntel\nmodel name\t: Xeon\n";
  KeyedMap<String, Cpu> cpus = group_cpus(cpuinfo);
  ASSERT_EQ(cpus.size(), 2u);
  EXPECT_EQ(cpus[String("AMD EPYC")].count, 16);
  EXPECT_EQ(cpus[String("AMD EPYC")].vendor_id, "First");
  EXPECT_EQ(cpus[String("Xeon")].count, 1);
  EXPECT_TRUE(group_cpus("").empty());

  const std::string osr = "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME='A \\\"quoted\\\" one'\nID=debian\n";
  EXPECT_EQ(os_release_value(osr, "NAME"), "Debian GNU/Linux");
  EXPECT_EQ(os_release_value(osr, "ID"), "debian");
  EXPECT_EQ(os_release_value(osr, "PRETTY_NAME"), "A \"quoted\" one");
  EXPECT_EQ(os_release_value(osr, "MISSING"), "");
}

// ---------------------------------------------------------------- live table

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An independent reading of /proc/<pid>/stat: name, utime + stime, rss.
struct Independent {
  bool ok = false;
  std::string name;
  uint64_t ticks = 0, rss_pages = 0;
};
Independent read_independently(pid_t pid) {
  Independent r;
  const std::string s = slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t a = s.find('('), b = s.rfind(')');
  if (a == std::string::npos || b == std::string::npos) return r;
  r.name = s.substr(a + 1, b - a - 1);
  std::istringstream f(s.substr(b + 2));
  std::vector<std::string> v;
  for (std::string x; f >> x;) v.push_back(x);
  if (v.size() < 22) return r;
  r.ticks = std::stoull(v[11]) + std::stoull(v[12]);
  r.rss_pages = std::stoull(v[21]);
  r.ok = true;
  return r;
}

// A helper process: named `name`, with `rss_mib` touched, spinning when
// `busy`; it waits for a byte on a pipe, then (when uid is not -1) changes
// its user id and goes on.
struct Helper {
  pid_t pid = -1;
  int go = -1;
  ~Helper() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (go >= 0) close(go);
  }
  // Kills and reaps the helper; returns its pid.
  pid_t end() {
    const pid_t was = pid;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    return was;
  }
  void release() {
    char c = 1;
    (void)!write(go, &c, 1);
  }
};

void start_helper(Helper& h, const std::string& name, size_t rss_mib, bool busy, int uid = -1) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  h.pid = fork();
  if (h.pid == 0) {
    close(fds[1]);
    prctl(PR_SET_NAME, name.c_str());
    std::vector<char> block(rss_mib << 20);
    for (size_t i = 0; i < block.size(); i += 4096) block[i] = 1;
    if (uid >= 0) {
      char c;
      (void)!read(fds[0], &c, 1);
      if (setuid(static_cast<uid_t>(uid)) != 0) _exit(3);
    }
    volatile uint64_t x = 0;
    for (;;) {
      if (busy)
        x = x + 1;
      else
        pause();
    }
  }
  close(fds[0]);
  h.go = fds[1];
}

const ProcessEntry* find(const ProcessTable& t, pid_t pid) {
  for (const ProcessEntry& e : t.entries())
    if (e.pid == static_cast<uint32_t>(pid)) return &e;
  return nullptr;
}

TEST(ProcessTableLive, OddNamesSizesAndCpuAgainstProcfs) {
  const std::string names[] = {"with space", "p(a)r)en", ")", std::string("bad\xff\xfe") + "x"};
  Helper helpers[4];
  for (int i = 0; i < 4; ++i) start_helper(helpers[i], names[i], i == 1 ? 64 : 1, false);
  Helper busy;
  start_helper(busy, "zv-busy", 1, true);
  usleep(300000);  // the helpers have named themselves and touched their memory

  ProcessTable table;
  ASSERT_TRUE(table.refresh());
  const Independent busy0 = read_independently(busy.pid);
  const auto t0 = std::chrono::steady_clock::now();
  usleep(400000);
  ASSERT_TRUE(table.refresh());
  const Independent busy1 = read_independently(busy.pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  for (int i = 0; i < 4; ++i) {
    const ProcessEntry* e = find(table, helpers[i].pid);
    ASSERT_NE(e, nullptr) << names[i];
    const Independent ind = read_independently(helpers[i].pid);
    ASSERT_TRUE(ind.ok);
    EXPECT_EQ(std::string(e->name), ind.name);
    EXPECT_EQ(std::string(e->name), names[i].substr(0, 15));  // the kernel's short name
    EXPECT_EQ(e->rss_bytes, ind.rss_pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(e->uid, std::optional<uint32_t>(getuid()));
    EXPECT_LT(e->cpu_usage, 5.0f);
  }
  EXPECT_GE(find(table, helpers[1].pid)->rss_bytes, uint64_t{64} << 20);
  // The busy helper's CPU use between the two refreshes, as its own ticks
  // read independently around them tell (whatever share of a CPU a loaded
  // machine leaves it).
  const ProcessEntry* b = find(table, busy.pid);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(busy0.ok && busy1.ok);
  const double expected = static_cast<double>(busy1.ticks - busy0.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall * 100.0;
  EXPECT_GT(b->cpu_usage, 0.0f);
  EXPECT_NEAR(b->cpu_usage, expected, 15.0);
  EXPECT_LT(b->cpu_usage, 110.0f);  // one thread: one CPU at most (ticks round)
  // Our own process: its run time.
  const ProcessEntry* self = find(table, getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_LT(self->run_time_s, 3600u);

  // The snapshot of the invalid name carries U+FFFD; a process that ended
  // is gone at the next refresh, not listed with zeros.
  UserTable users;
  EXPECT_EQ(build_snapshot(*find(table, helpers[3].pid), users, 1).name, "bad\xEF\xBF\xBD\xEF\xBF\xBDx");
  const pid_t gone = helpers[0].end();
  ASSERT_TRUE(table.refresh());
  EXPECT_EQ(find(table, gone), nullptr);
  EXPECT_NE(find(table, helpers[1].pid), nullptr);

  // A child that has ended but is not collected yet (a zombie) is left out
  // as well.
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  for (int i = 0; i < 100; ++i) {
    const std::string stat = slurp("/proc/" + std::to_string(zombie) + "/stat");
    if (stat.find(") Z ") != std::string::npos) break;
    usleep(20000);
  }
  ASSERT_NE(find(table, helpers[1].pid), nullptr);
  ASSERT_TRUE(table.refresh());
  EXPECT_EQ(find(table, zombie), nullptr);
  waitpid(zombie, nullptr, 0);
}

// The table lists /proc again only when a task was created or reaped since
// its last listing: a process started after a refresh, and a thread that
// came and went, are both seen; one that ended and was reaped is gone.
TEST(ProcessTableLive, NewAndReapedProcessesAreSeenAtTheNextRefresh) {
  ProcessTable table;
  ASSERT_TRUE(table.refresh());
  ASSERT_TRUE(table.refresh());
  Helper h;
  start_helper(h, "zv-late", 1, false);
  ASSERT_TRUE(table.refresh());
  EXPECT_TRUE(table.last_listed());
  ASSERT_NE(find(table, h.pid), nullptr);
  const pid_t gone = h.end();
  ASSERT_TRUE(table.refresh());
  EXPECT_TRUE(table.last_listed());
  EXPECT_EQ(find(table, gone), nullptr);
  // One process replaced by another between two refreshes leaves the task
  // count as it was; the last pid moved, so the table sees both changes.
  Helper a, b;
  start_helper(a, "zv-a", 1, false);
  ASSERT_TRUE(table.refresh());
  ASSERT_NE(find(table, a.pid), nullptr);
  const pid_t replaced = a.end();
  start_helper(b, "zv-b", 1, false);
  ASSERT_TRUE(table.refresh());
  EXPECT_EQ(find(table, replaced), nullptr);
  EXPECT_NE(find(table, b.pid), nullptr);
}

// Out of descriptors, the processes a refresh reads cannot be opened: they
// are left out of the table, never kept with their last readings; with
// descriptors back they are listed again.
TEST(ProcessTableLive, WithoutDescriptorsProcessesAreLeftOutNotKept) {
  EXPECT_EQ(test::run_in_child([] {
              ProcessTable table;
              if (!table.refresh() || !find(table, getpid())) return 2;
              std::vector<int> hog;
              for (;;) {
                const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (fd < 0) break;
                hog.push_back(fd);
                if (hog.size() > 200000) return 3;
              }
              // This process is young, so it is read at every refresh.
              const bool refreshed = table.refresh();
              const bool listed = find(table, getpid()) != nullptr;
              for (int fd : hog) close(fd);
              if (!refreshed) return 4;
              if (listed) return 5;
              return table.refresh() && find(table, getpid()) ? 0 : 6;
            }),
            0);
}

TEST(ProcessTableLive, UserIsReadAgainWhenTheUidChanges) {
  if (geteuid() != 0) GTEST_SKIP() << "changing a helper's user id needs root";
  Helper h;
  start_helper(h, "zv-setuid", 1, false, 65534);
  usleep(100000);
  ProcessTable table;
  ASSERT_TRUE(table.refresh());
  ASSERT_NE(find(table, h.pid), nullptr);
  EXPECT_EQ(find(table, h.pid)->uid, std::optional<uint32_t>(0));
  h.release();  // now it drops to 65534 and sleeps (no longer dumpable: its /proc files stay root's)
  // Each refresh after the change reads the new id (polled while the helper
  // gets scheduled on a loaded machine).
  std::optional<uint32_t> uid;
  for (int i = 0; i < 50 && uid != 65534u; ++i) {
    usleep(100000);
    ASSERT_TRUE(table.refresh());
    ASSERT_NE(find(table, h.pid), nullptr);
    uid = find(table, h.pid)->uid;
  }
  EXPECT_EQ(uid, std::optional<uint32_t>(65534));
  UserTable users;
  const String* name = users.name(65534);
  ASSERT_NE(name, nullptr);  // 65534 is "nobody" on Debian
  EXPECT_EQ(build_snapshot(*find(table, h.pid), users, 1).user, std::optional<String>(*name));
}

// ---------------------------------------------------------------- the sampler

TEST(ProcessSampler, PublishesWhileWantedAndStopsAtOnce) {
  EXPECT_EQ(test::run_in_child(
                [] {
                  MonitorState& st = monitor_state();
                  Helper busy;
                  start_helper(busy, "zv-busy", 256, true);  // busy and large: among the busiest or the largest
                  const uint64_t iters = st.process_iters.load();
                  start_monitor_thread();
                  usleep(200000);
                  // Nobody asked for the list: the sampler waits, publishing nothing.
                  if (st.process_iters.load() != iters) return 2;
                  if (!copy_process_list().empty()) return 3;
                  want_process_list();
                  if (!test::eventually([&] { return st.process_iters.load() >= iters + 3; })) return 4;
                  const Vec<ProcessSnapshot> list = copy_process_list();
                  if (list.empty() || list.size() > 100) return 5;
                  // The busy helper is listed, unless 50 processes were busier
                  // and 50 larger (a machine loaded by other work).
                  bool found = false;
                  size_t busier = 0;
                  for (const auto& p : list) {
                    if (p.pid == static_cast<uint32_t>(busy.pid))
                      found = p.name == "zv-busy" && p.memory_rss_bytes >= (uint64_t{256} << 20);
                    busier += p.cpu_usage > 0;
                  }
                  if (!found && busier < 50) return 6;
                  for (size_t i = 1; i < list.size(); ++i)
                    if (list[i - 1].cpu_usage < list[i].cpu_usage) return 9;
                  if (debug_figures().process_iters != st.process_iters.load()) return 7;
                  // A stop during the half-second pause returns at once.
                  detail::sampler_pause_ms.store(60000);
                  const uint64_t now = st.process_iters.load();
                  if (!test::eventually([&] { return st.process_iters.load() > now; })) return 8;
                  stop_monitor();
                  detail::sampler_pause_ms.store(0);
                  process_list_released();
                  return 0;
                },
                30),
            0);
}

// ---------------------------------------------------------------- host information

TEST(HostInfoLive, CollectedOncePerProcessAndAgainInAForkChild) {
  EXPECT_EQ(test::run_in_child(
                [] {
                  MonitorState& st = monitor_state();
                  start_monitor_thread();
                  if (!test::eventually([&] { return st.system_stats.load() != nullptr; })) return 2;
                  const SystemStats* mine = st.system_stats.load();
                  struct utsname u;
                  uname(&u);
                  if (mine->host_name != u.nodename || mine->kernel_version != u.release || mine->cpu_arch != u.machine)
                    return 3;
                  if (mine->total_memory <= 0 || mine->cpus.empty()) return 4;
                  int32_t cpus = 0;
                  for (const auto& [brand, c] : mine->cpus) cpus += c.count;
                  if (cpus != sysconf(_SC_NPROCESSORS_ONLN)) return 5;
                  if (mine->disks.find(String("/")) == mine->disks.end()) return 6;
                  // A stop and a new start do not collect again.
                  stop_monitor();
                  start_monitor_thread();
                  usleep(50000);
                  if (st.system_stats.load() != mine) return 7;
                  const int rc = test::run_in_child([&] {
                    if (st.system_stats.load() || st.static_info_started.load()) return 10;
                    start_monitor_thread();
                    if (!test::eventually([&] { return st.system_stats.load() != nullptr; })) return 11;
                    const SystemStats* own = st.system_stats.load();
                    stop_monitor();
                    return own != mine && own->host_name == mine->host_name ? 0 : 12;
                  });
                  stop_monitor();
                  return rc;
                },
                30),
            0);
}

// A disk scan slower than the wait: the record comes after the wait with
// its names and CPUs but no disks, and the late scan's map is dropped.
TEST(HostInfoLive, ADiskScanSlowerThanTheWaitGivesNoDisks) {
  auto [sender, receiver] = make_disk_channel();
  const auto t0 = std::chrono::steady_clock::now();
  const SystemStats s = collect_system_stats(std::move(receiver), std::chrono::milliseconds(200));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_TRUE(s.disks.empty());
  EXPECT_FALSE(s.cpus.empty());
  EXPECT_GT(s.total_memory, 0);
  scan_disks_with_timeout(std::move(sender));  // the receiver has gone: dropped
  // A scan that ends before the wait: its disks are there.
  auto [sender2, receiver2] = make_disk_channel();
  scan_disks_with_timeout(std::move(sender2));
  EXPECT_FALSE(collect_system_stats(std::move(receiver2), std::chrono::seconds(5)).disks.empty());
}

// Mounts made in a private mount namespace: the disk list de-duplicates
// equal filesystems under the preferred mount point, and a mount point
// with a space comes through the mount table's escape.
TEST(HostInfoLive, DisksInAPrivateMountNamespace) {
  const int rc = test::run_in_child([] {
    if (unshare(CLONE_NEWNS) != 0) return 77;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    char dir[] = "/tmp/zv-mnt-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    const std::string base = dir;
    for (const char* sub : {"/long-name", "/b", "/a", "/other one"}) mkdir((base + sub).c_str(), 0700);
    // Three tmpfs mounts of the same size and use, one of another size.
    for (const char* sub : {"/long-name", "/b", "/a"})
      if (mount("tmpfs", (base + sub).c_str(), "tmpfs", 0, "size=7m") != 0) return 77;
    if (mount("tmpfs", (base + "/other one").c_str(), "tmpfs", 0, "size=9m") != 0) return 77;
    const SystemStats s = collect_system_stats(std::chrono::seconds(5));
    int ours = 0;
    for (const auto& [mount, d] : s.disks)
      if (std::string_view(mount).rfind(base, 0) == 0) ++ours;
    if (ours != 2) return 3;
    auto a = s.disks.find(String(base + "/a"));
    if (a == s.disks.end() || a->second.total_space != (7u << 20)) return 4;
    auto other = s.disks.find(String(base + "/other one"));
    if (other == s.disks.end() || other->second.available_space != (9u << 20)) return 5;
    const bool root_listed = s.disks.find(String("/")) != s.disks.end();
    for (const char* sub : {"/long-name", "/b", "/a", "/other one"}) {
      umount((base + sub).c_str());
      rmdir((base + sub).c_str());
    }
    rmdir(dir);
    return root_listed ? 0 : 6;
  });
  if (rc == 77) GTEST_SKIP() << "no private mount namespace here (unshare or mount refused)";
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace zv::monitor
