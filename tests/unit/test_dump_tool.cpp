// zorvanta-dump on documents the writer produced, and on corrupt ones. The
// JSON is read back with Debian's python3 (json module).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "serialization/trie_compressor.h"
#include "aggregate_fixture.h"

using namespace zv;
using zv::test::Profile;

namespace {

// This absolute path goes into the shell commands unquoted, so it must stay free of spaces and
// shell characters. SetUp checks it with exists(), which does no PATH search.
const char* kPython = "/usr/bin/python3";

// The tool: $ZORVANTA_DUMP, else <build>/tools/dump/zorvanta-dump next to
// <build>/tests/ where this binary lives.
std::string tool_path() {
  // The variable's value is used as it stands; SetUp checks that it names something executable.
  if (const char* env = std::getenv("ZORVANTA_DUMP")) return env;
  char self[4096];
  // readlink writes no terminating zero and returns the length, so the string below is built from
  // n rather than from self alone.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string dir(self, n);
  // Dropping the last path component leaves the directory: /b/tests/unit becomes /b/tests, and the
  // tool is then sought at /b/tests/../tools/dump/zorvanta-dump.
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../tools/dump/zorvanta-dump";
}

// The text as one single-quoted shell word.
std::string sh(const std::string& s) {
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds \' and opens it
  // again: it's becomes 'it'\''s'. The Python expressions need this, as d['gp'] carries quotes of
  // its own.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// X_OK asks for execute permission, so a file that is present but not executable counts as
// missing.
bool exists(const std::string& p) { return access(p.c_str(), X_OK) == 0; }

struct Outcome {
  int status;
  std::string out;
};

// Captures standard output only; a caller that wants the error text adds 2>&1 to the command. For
// a pipeline the status is that of its last command. It is -1 when popen fails or the shell itself
// is ended by a signal, which matches none of the exit codes expected here.
Outcome run(const std::string& cmd) {
  Outcome r{-1, {}};
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes) {
  // The process id keeps two test runs on one machine apart.
  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_" + name;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a tool is started on it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

class DumpTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest leave out the test body, so the tests can rely on
    // both programs being there.
    tool_ = tool_path();
    // A missing tool fails the run: a skip would pass unseen.
    if (!exists(tool_)) GTEST_FAIL() << "zorvanta-dump not built at " << tool_;
    if (!exists(kPython)) GTEST_FAIL() << "no " << kPython << " (scripts/install-deps.sh installs it)";
  }

  // Evaluates a Python expression over the JSON the tool printed (as `d`).
  std::string query(const std::string& file, const std::string& expr, const std::string& opts = "") {
    // The expression travels as a separate argument (sys.argv[1]), which keeps its quotes out of
    // the Python program text. sort_keys gives objects one fixed key order, so results can be
    // compared as plain strings.
    const std::string cmd = sh(tool_) + " " + opts + " " + sh(file) + " | " + kPython +
                            " -c 'import json,sys; d=json.load(sys.stdin); "
                            "print(json.dumps(eval(sys.argv[1]), sort_keys=True))' " +
                            sh(expr);
    // The status is Python's, the last command of the pipe. A failing tool shows up here when its
    // output is not complete JSON and json.load raises.
    Outcome r = run(cmd);
    EXPECT_EQ(r.status, 0) << cmd;
    // print ends its output with one newline; without it the expected strings need none.
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  std::string tool_;
};

// Times go in as nanoseconds and are expected back in microseconds: a wall time of 750000 over 3
// calls reads as wall_us 750 with a minimum and maximum of 250. Changing a figure here means
// changing the strings in PrintsEveryKeyAndResolvedTrees, while CorruptInputFailsWithExitCodeOne
// only needs a valid document.
std::vector<uint8_t> sample_document() {
  Profile p;
  const uint64_t run = p.add(std::nullopt, "run", 3000000);
  const uint64_t q = p.add(run, "App\\Db::query", 750000, 3);
  p.aggs.at(q).file = make_shared_text("/app/Db.php");
  p.aggs.at(q).line = 12;
  p.aggs.at(q).meta.emplace("query", "SELECT ?");
  p.aggs.at(q).cpu_sum_ns = 600000;
  p.aggs.at(q).cpu_min_ns = 100000;
  p.aggs.at(q).cpu_max_ns = 300000;
  p.aggs.at(q).func_flags = 3;
  p.add(run, "strlen", 5);  // pruned
  TrieCompressor b(100);
  b.add_to_trie("web", p.aggs, p.names);
  b.optimize_glossary_by_frequency();
  DocumentInputs in;
  in.trace_start_ms = 100;
  in.trace_end_ms = 200;
  // The -5 comes back as the "t" value of the histogram, which shows that negative numbers survive
  // the trip.
  SystemStatSnapshot s{-5};
  s.net_rx = 1;
  in.histogram.push(s);
  in.attributes.emplace_back("route", "/home");
  in.debug.stats_iters = 9;
  const Vec<uint8_t> z = compress_to_bytes_with_histogram(b, in);
  return {z.begin(), z.end()};
}

}  // namespace

TEST_F(DumpTool, PrintsEveryKeyAndResolvedTrees) {
  const std::string file = write_temp("zv_dump_sample.br", sample_document());
  EXPECT_EQ(query(file, "d['keys']"), R"(["gp", "tb", "f", "h", "a", "d", "tn"])");
  // The names appear split at "::" and in byte order, not in order of use, and the pruned strlen
  // has left no entry. These positions are the "ids" of the nodes: App\Db is 0 and query is 1,
  // hence [0, 1] for the child below.
  EXPECT_EQ(query(file, "d['gp']"), R"(["App\\Db", "query", "run"])");
  EXPECT_EQ(query(file, "[n['name'] for n in d['tb']['web']]"), R"(["run"])");
  EXPECT_EQ(query(file, "d['tb']['web'][0]['wall_us']"), "3000");
  const std::string child =
      query(file, "{k: v for k, v in d['tb']['web'][0]['children'][0].items() if k != 'children'}");
  EXPECT_EQ(child,
            R"({"alloc_bytes": 0, "alloc_count": 0, "count": 3, "cpu_max_us": 300, "cpu_min_us": 100, )"
            R"("cpu_us": 600, "file": "/app/Db.php", "file_id": 0, "flags": 3, "freed_bytes": 0, "ids": [0, 1], )"
            R"("line": 12, "meta": {"query": "SELECT ?"}, "name": "App\\Db::query", "net_bytes": 0, )"
            R"("peak_net_bytes": 0, "wall_max_us": 250, "wall_min_us": 250, "wall_us": 750})");
  EXPECT_EQ(query(file, "d['f']"), R"(["/app/Db.php"])");
  EXPECT_EQ(query(file, "d['h']"), R"({"nr": [1], "t": [-5]})");
  EXPECT_EQ(query(file, "d['a']"), R"({"route": "/home"})");
  EXPECT_EQ(query(file, "d['d']['stats_iters']"), "9");
  EXPECT_EQ(query(file, "d['tn']"), "1");
  // --raw keeps the encoded forms: "gp" as hex
  EXPECT_EQ(query(file, "d['gp'][:2]", "--raw"), R"("03")");

  // No Python follows in this command, so the status checked is the tool's own.
  Outcome summary = run("'" + tool_ + "' --summary '" + file + "'");
  EXPECT_EQ(summary.status, 0);
  EXPECT_NE(summary.out.find("document keys: gp tb f h a d tn"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("run > App\\Db::query"), std::string::npos) << summary.out;
  std::remove(file.c_str());
}

TEST_F(DumpTool, ReadsStandardInputAndDeepTrees) {
  Profile p;
  std::optional<uint64_t> parent;
  // Each call becomes the parent of the next, giving one chain of 20000 nodes. The 200000 ns are
  // 200 us, above the threshold of 100, so no level is pruned and the count below can be exact.
  for (int k = 0; k < 20000; ++k) parent = p.add(parent, "Rec::down", 200000);
  TrieCompressor b(100);
  b.add_to_trie("deep", p.aggs, p.names);
  b.optimize_glossary_by_frequency();
  const Vec<uint8_t> z = compress_to_bytes_with_histogram(b, DocumentInputs{});
  const std::string file = write_temp("zv_dump_deep.br", {z.begin(), z.end()});
  // Python's json module nests one level per tree level: count them with a
  // loop over the text instead of parsing it.
  const std::string cmd = "'" + tool_ + "' < '" + file + "' | " + kPython +
                          " -c 'import sys; t=sys.stdin.read(); print(t.count(\"\\\"name\\\"\"))'";
  // The pattern counted includes the double quotes around name, so it matches the JSON key and not
  // the word inside other text. As the status is Python's, output cut short by the tool shows in
  // the count.
  Outcome r = run(cmd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "20000\n");
  std::remove(file.c_str());
}

TEST_F(DumpTool, CorruptInputFailsWithExitCodeOne) {
  const std::vector<uint8_t> good = sample_document();
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> flipped = good;
  // XOR with a nonzero value is certain to change the byte, whatever the compressor put there.
  flipped[flipped.size() / 2] ^= 0x5A;
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* opts;
  };
  // MessagePack documents written plain (--plain): a map whose "tb" value is
  // not a call tree, and one whose tree names a glossary position that does
  // not exist.
  const std::vector<uint8_t> bad_tree = {0x82, 0xA2, 'g', 'p', 0xC4, 0x01, 0x00, 0xA2, 't', 'b',
                                         0x81, 0xA1, 's', 0xC4, 0x02, 0x01, 0x80};
  const std::vector<uint8_t> bad_id = {0x82, 0xA2, 'g', 'p', 0xC4, 0x01, 0x00, 0xA2, 't', 'b',
                                       0x81, 0xA1, 's', 0xC4, 0x03, 0x01, 0x00, 0x05};
  // The first five cases are read as Brotli; the last four pass --plain so that their bytes reach
  // the MessagePack, tree and glossary checks.
  const Case cases[] = {
      {"empty", {}, ""},
      {"truncated stream", truncated, ""},
      {"flipped byte", flipped, ""},
      {"bytes after the stream", trailing, ""},
      {"not Brotli", {'h', 'e', 'l', 'l', 'o'}, ""},
      {"not a map", {0x93, 1, 2, 3}, "--plain"},
      {"truncated MessagePack", {0x82, 0xA2, 'g'}, "--plain"},
      {"corrupt call tree", bad_tree, "--plain"},
      {"unknown glossary position", bad_id, "--plain"},
  };
  for (const Case& c : cases) {
    // The cases share one path. Opening an std::ofstream truncates the file, so a short case keeps
    // no bytes of a longer one before it.
    const std::string file = write_temp("zv_dump_bad.bin", c.bytes);
    // opts stays unquoted so that an empty one adds no argument. The error stream is merged
    // because the message is checked as well.
    Outcome r = run("'" + tool_ + "' " + c.opts + " '" + file + "' 2>&1");
    // a flipped byte may still decode to some document; everything else fails
    if (std::string(c.what) == "flipped byte" && r.status == 0) continue;
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
    // rfind with position 0 can match only at the start, so the program's prefix must open the
    // output.
    EXPECT_EQ(r.out.rfind("zorvanta-dump: ", 0), 0u) << c.what << ": " << r.out;
    std::remove(file.c_str());
  }
  // Wrong usage has its own exit code, 2, apart from the 1 for unreadable input.
  EXPECT_EQ(run("'" + tool_ + "' --bogus 2>/dev/null").status, 2);
}
