// The profile document (MessagePack map), its "h" and "d" records and the
// Brotli envelope.
#include <gtest/gtest.h>
#include <unistd.h>

#include <brotli/decode.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "serialization/binary_trie.h"
#include "serialization/compression.h"
#include "serialization/glossary_prefix.h"
#include "serialization/trie_compressor.h"
#include "aggregate_fixture.h"

using namespace zv;
using zv::test::Profile;

namespace {

std::vector<uint8_t> V(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }
std::vector<uint8_t> V(const Vec<uint8_t>& b) { return std::vector<uint8_t>(b.begin(), b.end()); }
void put(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }
// Writes the short MessagePack string form, whose header byte has five bits for the length. It is
// therefore right for keys of up to 31 bytes.
std::vector<uint8_t> key(const std::string& k) {
  std::vector<uint8_t> out{uint8_t(0xA0 | k.size())};
  out.insert(out.end(), k.begin(), k.end());
  return out;
}

// 0x86 opens a map of six pairs. Values have to lie between 0 and 127, where the byte is the
// number itself, and there must be six of them because the loop advances through the list without
// checking its end.
std::vector<uint8_t> debug_bytes(std::initializer_list<int> six_values_as_fixints) {
  std::vector<uint8_t> out = key("d");
  out.push_back(0x86);
  const char* keys[] = {"stats_iters", "process_iters", "worker_starts", "buffer_size", "uptime_ms",
                        "recursion_guard_fires"};
  auto v = six_values_as_fixints.begin();
  for (const char* k : keys) {
    put(out, key(k));
    out.push_back(uint8_t(*v++));
  }
  return out;
}

// Any result but success is treated as a buffer that is too small, so broken input also runs
// through the larger sizes and ends as an empty vector. Callers take an empty result as failure.
std::vector<uint8_t> brotli_decode(const Vec<uint8_t>& in) {
  std::vector<uint8_t> out(1 << 16);
  for (;;) {
    // Set anew in each round, because the call uses it both for the room offered and for the bytes
    // written.
    size_t size = out.size();
    const BrotliDecoderResult r = BrotliDecoderDecompress(in.size(), in.data(), &size, out.data());
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      out.resize(size);
      return out;
    }
    if (out.size() > (size_t{1} << 30)) return {};
    out.resize(out.size() * 4);  // too small: try again with more room
  }
}

HistogramColumns columns(std::initializer_list<SystemStatSnapshot> samples) {
  HistogramColumns h;
  h.reserve(samples.size());
  for (const auto& s : samples) h.push(s);
  return h;
}

}  // namespace

// The three keys that appear even with no data: "gp" as a binary value of one byte 00 (C4 is the
// type, 01 the length), "tb" as the empty map 80, and "d" with six zeros. 83 is a map of three
// pairs.
TEST(Document, MinimalDocumentBytes) {
  TrieCompressor b(100);
  DocumentInputs in;
  std::vector<uint8_t> want = {0x83};
  put(want, key("gp"));
  put(want, V({0xC4, 0x01, 0x00}));
  put(want, key("tb"));
  want.push_back(0x80);
  put(want, debug_bytes({0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(V(to_msgpack_with_histogram(b, in)), want);
}

TEST(Document, DebugRecord) {
  MsgpackWriter w;
  MonitorDebug d{300, 2, 1, 70000, 4294967295u, uint64_t{1} << 40};
  ASSERT_TRUE(write_monitor_debug_field(w, d));
  // The writer emits a key and a map side by side, which is two values and not one document.
  // Trailing data is allowed so that the key can be parsed alone.
  MsgParse p = parse_msgpack(w.bytes(), {.max_depth = 4, .allow_trailing = true});
  ASSERT_TRUE(p.ok);
  // key "d", then the map
  EXPECT_EQ(p.doc[0].bytes, "d");
  const std::vector<uint8_t> all = V(w.bytes());
  // Drops the two bytes of the key, A1 and 'd', so that the rest is one complete map.
  const std::vector<uint8_t> map(all.begin() + 2, all.end());
  MsgParse m = parse_msgpack(map);
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.doc[*m.doc.find(0, "stats_iters")].u, 300u);
  EXPECT_EQ(m.doc[*m.doc.find(0, "buffer_size")].u, 70000u);
  EXPECT_EQ(m.doc[*m.doc.find(0, "uptime_ms")].u, 2147483647u);  // capped
  EXPECT_EQ(m.doc[*m.doc.find(0, "recursion_guard_fires")].u, uint64_t{1} << 40);
  // 2^40 does not fit in 32 bits, so it takes the marker CF and eight bytes. As the last value of
  // the map it fills the final nine bytes.
  EXPECT_EQ(map[map.size() - 9], 0xCF);

  MsgpackWriter n;
  ASSERT_TRUE(write_monitor_debug_field(n, std::nullopt));
  // Without figures the key is still written, with nil (C0) as its value, so the number of pairs
  // in the enclosing map does not depend on it.
  EXPECT_EQ(V(n.bytes()), V({0xA1, 'd', 0xC0}));
}

TEST(Document, CallTreeExampleInsideTheDocument) {
  // run -> App\Db::query, one call of 250 µs in file 0 at line 12.
  Profile s;
  // Durations go in as nanoseconds and are stored as microseconds: 1000000 becomes 1000, written
  // as E8 07 = 104 + 7 * 128.
  const uint64_t run = s.add(std::nullopt, "run", 1000000);
  const uint64_t q = s.add(run, "App\\Db::query", 250000);
  s.aggs.at(q).file = make_shared_text("/app/Db.php");
  s.aggs.at(q).line = 12;
  TrieCompressor b(100);
  b.add_to_trie("main", s.aggs, s.names);
  b.optimize_glossary_by_frequency();
  const auto doc = V(to_msgpack_with_histogram(b, DocumentInputs{}));
  MsgParse p = parse_msgpack(doc);
  ASSERT_TRUE(p.ok);
  const MsgDoc& d = p.doc;
  EXPECT_EQ(d[0].count, 4u);  // gp, tb, f, d
  const auto gp = d.find(0, "gp");
  ASSERT_TRUE(gp);
  auto names = glossary_prefix::decode_glossary(
      std::span(reinterpret_cast<const uint8_t*>(d[*gp].bytes.data()), d[*gp].bytes.size()));
  ASSERT_TRUE(names.ok());
  // The two functions give three names because "App\Db::query" is split at "::". Their order in
  // the glossary gives the ids used in the tree: run is 2, the child is 0, 1.
  ASSERT_EQ(names.value().size(), 3u);
  EXPECT_EQ(names.value()[0].text, "App\\Db");
  EXPECT_EQ(names.value()[1].text, "query");
  EXPECT_EQ(names.value()[2].text, "run");
  const auto tb = d.find(0, "tb");
  ASSERT_TRUE(tb);
  const auto main = d.find(*tb, "main");
  ASSERT_TRUE(main);
  EXPECT_EQ(d[*main].type, MsgType::Bin);
  // the run node holds figures too (1000 µs, compact), after its id
  EXPECT_EQ(std::vector<uint8_t>(d[*main].bytes.begin(), d[*main].bytes.end()),
            V({0x01, 0x84, 0x02, 0x20, 0xE8, 0x07, 0x81, 0x00, 0x01, 0x24, 0xFA, 0x01, 0x00, 0x0C}));
  const auto f = d.find(0, "f");
  ASSERT_TRUE(f);
  EXPECT_EQ(d[*f].count, 1u);
  // Nodes lie in one flat list with a container directly before its contents, so *f + 1 is the
  // first file name. The 00 before the line in the tree bytes is the index into this array.
  EXPECT_EQ(d[*f + 1].bytes, "/app/Db.php");
}

TEST(Document, KeyOrderAndPresence) {
  Profile s;
  const uint64_t kept = s.add(std::nullopt, "kept", 500000);
  s.add(std::nullopt, "pruned", 5);
  s.aggs.at(kept).file = make_shared_text("/x.php");
  TrieCompressor b(100);
  b.add_to_trie("web", s.aggs, s.names);
  b.add_to_trie("all pruned", AggregateMap{}, s.names);
  b.optimize_glossary_by_frequency();

  DocumentInputs in;
  in.trace_start_ms = 1000;
  in.trace_end_ms = 2000;
  in.histogram = columns({SystemStatSnapshot{0}, SystemStatSnapshot{-1}});
  in.attributes.emplace_back("user", "42");
  const auto doc = V(to_msgpack_with_histogram(b, in));
  MsgParse p = parse_msgpack(doc);
  ASSERT_TRUE(p.ok);
  std::vector<std::string> keys;
  // Node 0 is the map and node 1 its first key. The end of a key is the index of its value, and
  // the end of that value is the next key, so nested contents are stepped over.
  for (uint32_t c = 1; c < p.doc.nodes.size(); c = p.doc[p.doc[c].end].end) keys.emplace_back(p.doc[c].bytes);
  EXPECT_EQ(keys, (std::vector<std::string>{"gp", "tb", "f", "h", "a", "d", "tn"}));
  EXPECT_EQ(doc[0], 0x87);
  // Counts the record of duration 5 that fell below the compressor's limit of 100, while the one
  // of 500000 was kept.
  EXPECT_EQ(p.doc[*p.doc.find(0, "tn")].u, 1u);
  EXPECT_EQ(p.doc[*p.doc.find(0, "tb")].count, 1u);  // the span without kept records has no entry
  const auto a = p.doc.find(0, "a");
  EXPECT_EQ(p.doc[*p.doc.find(*a, "user")].bytes, "42");

  // Without a trace start no "h" even with columns; without pruning no "tn";
  // without files no "f"; without attributes no "a".
  Profile t;
  t.add(std::nullopt, "kept", 500000);
  TrieCompressor c(0);
  c.add_to_trie("web", t.aggs, t.names);
  DocumentInputs bare;
  bare.histogram = in.histogram;
  const auto doc2 = V(to_msgpack_with_histogram(c, bare));
  MsgParse q = parse_msgpack(doc2);
  ASSERT_TRUE(q.ok);
  // Three pairs remain: "gp", "tb" and "d". The columns are filled in, so it is the missing trace
  // start that keeps "h" out.
  EXPECT_EQ(doc2[0], 0x83);
  EXPECT_FALSE(q.doc.find(0, "h"));
  EXPECT_FALSE(q.doc.find(0, "tn"));
  EXPECT_FALSE(q.doc.find(0, "f"));
}

// Builds a document with values of many sizes, since each size has its own MessagePack form and a
// needlessly wide one would still decode correctly. Comparing the re-encoded bytes is what shows
// the difference.
TEST(Document, SameBytesAsAReferenceMessagePackEncoder) {
  // Python's msgpack (use_bin_type) re-encodes the decoded document into the
  // same bytes only when every value took its smallest form.
  const char* python = "/usr/bin/python3";
  if (std::FILE* f = std::fopen(python, "r")) {
    std::fclose(f);
  } else {
    // A missing interpreter fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    GTEST_FAIL() << "no " << python << " (scripts/install-deps.sh installs it)";
  }
  Profile s;
  std::optional<uint64_t> parent;
  for (int k = 0; k < 40; ++k) parent = s.add(parent, k % 2 ? "Long\\Namespace\\Class::method" : "f", 1000 * k * k * k);
  TrieCompressor b(0);
  b.add_to_trie("span", s.aggs, s.names);
  // 40 bytes are too long for the 31-byte short string form, so this name needs a separate length
  // byte. The 300-byte attribute key below needs two.
  b.add_to_trie(std::string(40, 's'), s.aggs, s.names);
  b.optimize_glossary_by_frequency();
  DocumentInputs in;
  in.trace_start_ms = 0;
  in.trace_end_ms = 100000;
  // The samples cross several number sizes: time starts at -500 and turns positive, and the last
  // column is 0 first and then 2^33 or more, which takes the 64-bit form.
  for (int k = 0; k < 20; ++k)
    in.histogram.push(SystemStatSnapshot{k * 1000 - 500, uint32_t(k * 300), 70000, 0, 100000, uint64_t(k) << 33});
  in.attributes.emplace_back(std::string(300, 'k').c_str(), "v");
  in.debug = {1000, 70000, 1, 0, 2147483647u, 5};
  const auto doc = V(to_msgpack_with_histogram(b, in));
  // The process id keeps two test runs on one machine apart.
  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_zv_document.msgpack";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the command below opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(doc.data()), doc.size());
  const std::string cmd = std::string(python) +
                          " -c 'import msgpack,sys; d=open(sys.argv[1],\"rb\").read(); "
                          "o=msgpack.unpackb(d, raw=False, strict_map_key=False); "
                          "sys.exit(0 if msgpack.packb(o, use_bin_type=True)==d else 1)' " +
                          path;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::remove(path.c_str());
}

// The "t" column is written even when it is all zero; any other column is left out if all its
// samples are 0. A column with one non-zero sample is written whole, so its positions still match
// those of "t".
TEST(HistogramField, WireForm) {
  struct Case {
    const char* what;
    HistogramColumns h;
    std::vector<uint8_t> want;
  };
  std::vector<uint8_t> one_zero = key("h");
  put(one_zero, V({0x81}));
  put(one_zero, key("t"));
  put(one_zero, V({0x91, 0x00}));

  std::vector<uint8_t> net = key("h");
  put(net, V({0x82}));
  put(net, key("t"));
  // 92 is an array of two; FF is -1 in the one-byte negative form and 0A is 10.
  put(net, V({0x92, 0xFF, 0x0A}));
  put(net, key("nr"));
  put(net, V({0x92, 0x00, 0x05}));

  SystemStatSnapshot second{10};
  second.net_rx = 5;
  std::vector<uint8_t> all = key("h");
  put(all, V({0x89}));
  for (const char* k : {"t", "sm", "pm", "sc", "pc", "dr", "dw", "nr", "nt"}) {
    put(all, key(k));
    put(all, V({0x91, 0x01}));
  }
  const Case cases[] = {
      {"one sample, all zero", columns({SystemStatSnapshot{}}), one_zero},
      {"only the second sample has net_rx", columns({SystemStatSnapshot{-1}, second}), net},
      {"every column", columns({SystemStatSnapshot{1, 1, 1, 1, 1, 1, 1, 1, 1}}), all},
  };
  for (const Case& c : cases) {
    MsgpackWriter w;
    ASSERT_TRUE(write_histogram_field(w, c.h));
    EXPECT_EQ(V(w.bytes()), c.want) << c.what;
  }
  EXPECT_TRUE(HistogramColumns{}.is_empty());
  // An empty column counts as all zero.
  EXPECT_TRUE(all_zero_u32({}));
  EXPECT_FALSE(all_zero_u64(Vec<uint64_t>{0, 1}));
}

// The window length is end minus start in milliseconds: below 30000 gives quality 6, from 30000
// gives 8, from 600000 gives 11. A missing bound or a negative length gives 6.
TEST(Envelope, QualityFromTheWindowLength) {
  struct Case {
    std::optional<int32_t> start, end;
    int quality;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 6},
      {0, std::nullopt, 6},
      {std::nullopt, 900000, 6},
      {0, 29999, 6},
      {0, 30000, 8},
      {0, 599999, 8},
      {0, 600000, 11},
      {1000, 0, 6},  // the end before the start
      {INT32_MIN, INT32_MAX, 11},
      {INT32_MAX, INT32_MIN, 6},
  };
  // The INT32_MIN to INT32_MAX case needs the subtraction in more than 32 bits: the length is 2^32
  // - 1, which would wrap to -1 and yield 6 instead of 11.
  for (const Case& c : cases) EXPECT_EQ(document_quality(c.start, c.end), c.quality);
}

TEST(Envelope, DecompressesToTheDocument) {
  Profile s;
  std::optional<uint64_t> parent;
  // Every seventh record starts a new root, so the input is a set of chains seven deep, with 13
  // class names that repeat.
  for (int k = 0; k < 300; ++k) parent = s.add(k % 7 ? parent : std::nullopt, "App\\C" + std::to_string(k % 13) + "::m", 200000);
  TrieCompressor b(100);
  b.add_to_trie("main", s.aggs, s.names);
  b.optimize_glossary_by_frequency();
  // The three windows select the qualities 6, 8 and 11. The quality may change the compressed
  // bytes but not the document that comes back.
  for (const auto& window : std::vector<std::pair<std::optional<int32_t>, std::optional<int32_t>>>{
           {std::nullopt, std::nullopt}, {0, 40000}, {0, 700000}}) {
    DocumentInputs in;
    in.trace_start_ms = window.first;
    in.trace_end_ms = window.second;
    const Vec<uint8_t> doc = to_msgpack_with_histogram(b, in);
    const Vec<uint8_t> z = compress_to_bytes_with_histogram(b, in);
    ASSERT_FALSE(z.empty());
    const auto back = brotli_decode(z);
    EXPECT_EQ(back, V(doc));
    ASSERT_FALSE(back.empty());
    // The first byte is a map header with the pair count in its low four bits: at least the three
    // fixed keys, at most eleven.
    EXPECT_GE(back[0], 0x83);
    EXPECT_LE(back[0], 0x8B);
  }
}

TEST(Envelope, AFailedStepGivesNothing) {
  // An encoder in the middle of a metadata block refuses every other
  // operation: the stream must not be returned in part.
  BrotliEncoderState* s = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  const uint8_t meta[4] = {1, 2, 3, 4};
  size_t avail_in = sizeof meta;
  const uint8_t* next_in = meta;
  // With no room for output the encoder accepts the call but cannot finish the metadata block,
  // which leaves it in the state this test needs.
  size_t avail_out = 0;
  uint8_t* next_out = nullptr;
  ASSERT_TRUE(BrotliEncoderCompressStream(s, BROTLI_OPERATION_EMIT_METADATA, &avail_in, &next_in, &avail_out,
                                          &next_out, nullptr));
  const std::vector<uint8_t> doc(100, 7);
  Vec<uint8_t> out;
  CompressionError err;
  EXPECT_FALSE(brotli_stream(s, doc, out, &err));
  EXPECT_EQ(err.display().substr(0, 19), "Compression error: ");
  BrotliEncoderDestroyInstance(s);

  // And on a healthy encoder the same steps give a complete stream.
  BrotliEncoderState* ok = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  Vec<uint8_t> good;
  // The error argument may be null; the return value alone tells success from failure.
  EXPECT_TRUE(brotli_stream(ok, doc, good, nullptr));
  EXPECT_TRUE(BrotliEncoderIsFinished(ok));
  BrotliEncoderDestroyInstance(ok);
  EXPECT_EQ(brotli_decode(good), doc);

  // A failure after some bytes were written: the envelope gives nothing and
  // says what failed.
  auto fails_late = [](BrotliEncoderState* enc, std::span<const uint8_t> in, Vec<uint8_t>& partial,
                       CompressionError* e) {
    // Does the real work first, so that partial holds a complete stream when the failure is
    // reported. The empty result below thus shows that brotli_compress discards bytes it already
    // has.
    EXPECT_TRUE(brotli_stream(enc, in, partial, e));
    EXPECT_FALSE(partial.empty());
    if (e) e->message = "finish failed";
    return false;
  };
  CompressionError late;
  EXPECT_TRUE(brotli_compress(doc, 6, &late, fails_late).empty());
  EXPECT_EQ(late.display(), "Compression error: finish failed");
  EXPECT_EQ(brotli_decode(brotli_compress(doc, 6)), doc);
}

// Takes one recursive function through building, encoding, compression and decoding. A step that
// called itself once per level would risk the stack at this depth, and one that merged calls by
// name would give fewer nodes.
TEST(Document, TwentyThousandDeepPathEndToEnd) {
  constexpr int kDepth = 20000;
  Profile s;
  std::optional<uint64_t> parent;
  // Each call becomes the parent of the next. The name is the same throughout, so the records
  // differ by their path alone.
  for (int k = 0; k < kDepth; ++k) parent = s.add(parent, "Rec::down", 150000);
  TrieCompressor b(100);
  b.add_to_trie("deep", s.aggs, s.names);
  b.optimize_glossary_by_frequency();
  const Vec<uint8_t> z = compress_to_bytes_with_histogram(b, DocumentInputs{});
  const auto doc = brotli_decode(z);
  MsgParse p = parse_msgpack(doc);
  ASSERT_TRUE(p.ok);
  const auto tb = p.doc.find(0, "tb");
  const auto deep = p.doc.find(*tb, "deep");
  ASSERT_TRUE(deep);
  const std::string_view bytes = p.doc[*deep].bytes;
  auto t = binary_trie::decode_trie(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t.value().nodes.size(), size_t(kDepth));
  for (const TrieNode& n : t.value().nodes) {
    ASSERT_TRUE(n.function_data);
    // 150000 ns become 150 µs at each level, so no level was pruned, merged or summed into its
    // caller.
    EXPECT_EQ(n.function_data->wall_total_us, 150u);
  }
}
