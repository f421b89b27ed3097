// Times the profile document of a large profile: 100,000 distinct call paths
// (aggregates with parent links, as the profiler keeps them, over a pool of
// 3,000 function names in 600 source files, one aggregate in a hundred with
// metadata), plus a 20,000-deep recursion.
//
//   zorvanta_bench_document [--paths N] [--runs R] [--quality Q] [--write PREFIX]
//
// --write stores each case's MessagePack document as PREFIX.<case>.msgpack
// (to compare the bytes of two builds).
//
// Prints, per phase, the median over R runs: building the trees
// (add_to_trie), renumbering the glossary, encoding the MessagePack document,
// and compressing it with Brotli at quality Q (default 6; 8 and 11 are the
// qualities of longer trace windows).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "serialization/compression.h"
#include "serialization/trie_compressor.h"

using namespace zv;
using Clock = std::chrono::steady_clock;

namespace {

struct Profile {
  FuncNamePool names;
  AggregateMap aggs;
};

// Random call paths: each new aggregate is called from a random earlier one
// (so paths are 1 to a few dozen levels deep) or is a new outermost call.
Profile make_profile(size_t paths, uint64_t seed) {
  Profile p;
  std::mt19937_64 rng(seed);
  std::vector<uint32_t> ids;
  // Source files are interned: the aggregates of one file share one text.
  std::vector<SharedText> files;
  for (int k = 0; k < 600; ++k)
    files.push_back(make_shared_text("/srv/app/src/Module" + std::to_string(k % 40) + "/Service" +
                                     std::to_string(k) + ".php"));
  for (int k = 0; k < 3000; ++k) {
    std::string name = k % 5 == 0 ? "helper_" + std::to_string(k)
                                   : "App\\Module" + std::to_string(k % 40) + "\\Service" + std::to_string(k % 300) +
                                         "::method" + std::to_string(k);
    ids.push_back(p.names.intern(name));
  }
  std::vector<std::pair<uint64_t, uint64_t>> order;  // (frame hash, path hash) of every aggregate
  p.aggs.reserve(paths);
  while (p.aggs.size() < paths) {
    const bool root = order.empty() || rng() % 50 == 0;
    const size_t parent = root ? 0 : (order.size() - 1 - std::min<size_t>(rng() % 64, order.size() - 1));
    const uint32_t f = ids[rng() % ids.size()];
    const uint64_t parent_hash = root ? 0 : order[parent].first;
    const uint64_t h = path_hash_step(parent_hash, f);
    SymbolAgg a;
    a.func_id = f;
    a.parent = root ? nullptr : &p.aggs.at(parent_hash);  // node-based: the address stays
    a.count = 1 + rng() % 20;
    a.wall_sum_ns = 50000 + rng() % 5000000;
    a.wall_min_ns = a.wall_sum_ns / a.count;
    a.wall_max_ns = a.wall_sum_ns / a.count + rng() % 1000;
    a.cpu_sum_ns = a.wall_sum_ns / 2;
    a.cpu_min_ns = a.wall_min_ns / 2;
    a.cpu_max_ns = a.wall_max_ns / 2;
    a.line = uint32_t(rng() % 2000);
    // Internal functions (helpers here) have no file.
    if (f % 5 != 1) a.file = files[f % files.size()];
    if (rng() % 100 == 0) {
      a.meta.emplace(String("url"), String("/orders/" + std::to_string(rng() % 1000)));
      a.meta.emplace(String("db.table"), String("orders"));
    }
    if (p.aggs.emplace(h, std::move(a)).second) order.emplace_back(h, h);
  }
  return p;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void run_case(const char* label, const Profile& p, int runs, int quality, const char* write_to) {
  std::vector<double> build, renumber, encode, compress;
  size_t doc_size = 0, z_size = 0, nodes = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    TrieCompressor b(100);
    b.add_to_trie("main", p.aggs, p.names);
    build.push_back(ms_since(t0));
    t0 = Clock::now();
    b.optimize_glossary_by_frequency();
    renumber.push_back(ms_since(t0));
    t0 = Clock::now();
    const Vec<uint8_t> doc = to_msgpack_with_histogram(b, DocumentInputs{});
    encode.push_back(ms_since(t0));
    t0 = Clock::now();
    const Vec<uint8_t> z = brotli_compress(doc, quality);
    compress.push_back(ms_since(t0));
    doc_size = doc.size();
    z_size = z.size();
    if (write_to && r == 0) {
      FILE* out = std::fopen(write_to, "wb");
      if (!out || std::fwrite(doc.data(), 1, doc.size(), out) != doc.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", write_to);
        std::exit(1);
      }
    }
    nodes = b.trie_of("main") ? b.trie_of("main")->nodes.size() : 0;
  }
  const double trees = median(build) + median(renumber) + median(encode);
  std::printf("%s: %zu aggregates, %zu nodes, document %zu bytes, Brotli q%d %zu bytes\n", label, p.aggs.size(),
              nodes, doc_size, quality, z_size);
  std::printf("  build %.2f ms + renumber %.2f ms + encode %.2f ms = %.2f ms\n", median(build), median(renumber),
              median(encode), trees);
  std::printf("  brotli %.2f ms  (trees : brotli = 1 : %.1f)\n", median(compress), median(compress) / trees);
}

}  // namespace

int main(int argc, char** argv) {
  size_t paths = 100000;
  int runs = 5, quality = 6;
  const char* write_prefix = nullptr;
  for (int k = 1; k + 1 < argc; k += 2) {
    if (!std::strcmp(argv[k], "--paths")) paths = std::strtoull(argv[k + 1], nullptr, 10);
    if (!std::strcmp(argv[k], "--runs")) runs = std::max(1, std::atoi(argv[k + 1]));
    if (!std::strcmp(argv[k], "--quality")) quality = std::atoi(argv[k + 1]);
    if (!std::strcmp(argv[k], "--write")) write_prefix = argv[k + 1];
  }
  auto path_for = [&](const char* name) {
    return write_prefix ? std::string(write_prefix) + "." + name + ".msgpack" : std::string();
  };
  const Profile wide = make_profile(paths, 1);
  run_case("distinct paths", wide, runs, quality, write_prefix ? path_for("wide").c_str() : nullptr);

  Profile deep;
  const SymbolAgg* parent_agg = nullptr;
  const uint32_t f = deep.names.intern("App\\Tree::walk");
  uint64_t path = 0;
  for (int k = 0; k < 20000; ++k) {
    path = path_hash_step(path, f);
    SymbolAgg a;
    a.func_id = f;
    a.parent = parent_agg;
    a.count = 1;
    a.wall_sum_ns = a.wall_min_ns = a.wall_max_ns = 200000;
    parent_agg = &deep.aggs.emplace(path, std::move(a)).first->second;
  }
  run_case("20000-deep recursion", deep, runs, quality, write_prefix ? path_for("deep").c_str() : nullptr);
  return 0;
}
