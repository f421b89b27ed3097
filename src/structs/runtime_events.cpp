/*
 * Counts errors, exceptions, compiles and magic-method calls, and writes the totals with a capped
 * set of samples as MessagePack. Each record method updates its counter first and then keeps the
 * optional sample if its list has room, so totals go on growing after a list is full. Magic-method
 * names are matched through a table grouped by name length and built at compile time.
 * Serialization leaves out fields without content.
 */
#include "structs/runtime_events.h"

#include <array>
#include <limits>

namespace zv {

namespace {

// The order must follow MagicMethodKind::Value, because from_name turns an index into a kind and
// bucket turns a kind into an index.
constexpr std::array<std::string_view, MagicMethodKind::kCount> kMagicNames = {
    "__construct", "__destruct", "__call",   "__callStatic", "__get",       "__set",
    "__isset",     "__unset",    "__invoke", "__toString",   "__clone",     "__sleep",
    "__wakeup",    "__set_state", "__debugInfo", "__serialize", "__unserialize",
};

// These bounds must match the table above: from_name rejects lengths outside them, and the longest
// one sizes the ByLength arrays.
constexpr size_t kShortestMagic = 5;   // "__get", "__set"
constexpr size_t kLongestMagic = 13;   // "__unserialize"

// The kinds of each name length, so that a name is compared with the few
// names of its own length only.
struct ByLength {
  // Row len holds the kinds whose names have that length, in enum order, and count[len] tells how
  // many entries are in use. Row 5 starts with 4 and 5 (__get, __set) and count[5] is 2; the zeros
  // after them are not entries.
  std::array<std::array<uint8_t, MagicMethodKind::kCount>, kLongestMagic + 1> kinds{};
  std::array<uint8_t, kLongestMagic + 1> count{};
  constexpr ByLength() {
    for (uint8_t k = 0; k < MagicMethodKind::kCount; ++k) {
      const size_t len = kMagicNames[k].size();
      kinds[len][count[len]++] = k;
    }
  }
};
constexpr ByLength kByLength;

// Looks up by view and builds an owned key only the first time a name is seen. An entry that wraps
// to 0 stays in the map, so the map still counts as non-empty.
void add_wrapping(KeyedMap<String, uint32_t>& counts, std::string_view key) {
  auto it = counts.find(key);
  if (it != counts.end()) {
    it->second += 1;  // modulo 2^32
  } else {
    counts.emplace(to_string(key), 1u);
  }
}

bool write_counts(MsgpackWriter& w, const KeyedMap<String, uint32_t>& counts) {
  w.map_header(counts.size());
  for (const auto& [name, n] : counts) {
    w.str(name);
    w.uint(n);
  }
  return w.ok();
}

}  // namespace

std::optional<MagicMethodKind> MagicMethodKind::from_name(std::string_view name) noexcept {
  const size_t len = name.size();
  // Must come before the table access, since len indexes arrays of kLongestMagic + 1 elements.
  if (len < kShortestMagic || len > kLongestMagic) return std::nullopt;
  for (uint8_t i = 0; i < kByLength.count[len]; ++i) {
    const uint8_t k = kByLength.kinds[len][i];
    if (kMagicNames[k] == name) return MagicMethodKind(static_cast<Value>(k));
  }
  return std::nullopt;
}

std::string_view MagicMethodKind::bucket(MagicMethodKind kind) noexcept { return kMagicNames[kind.value()]; }

// Compares the whole value instead of testing bits, so a combined mask such as 10 (2 | 8) falls to
// "error", as does 1 (E_ERROR).
std::string_view runtime_events::severity_bucket(int32_t type) noexcept {
  switch (type) {
    case 2:      // E_WARNING
    case 32:     // E_CORE_WARNING
    case 128:    // E_COMPILE_WARNING
    case 512:    // E_USER_WARNING
      return "warning";
    case 4:      // E_PARSE
      return "parse";
    case 8:      // E_NOTICE
    case 1024:   // E_USER_NOTICE
    case 2048:   // E_STRICT
      return "notice";
    case 8192:   // E_DEPRECATED
    case 16384:  // E_USER_DEPRECATED
      return "deprecated";
    default:
      return "error";
  }
}

bool ErrorSample::serialize(MsgpackWriter& w) const {
  w.map_header(4);
  w.str("severity");
  w.str(severity);
  w.str("file");
  w.str(file);
  w.str("line");
  w.uint(line);
  w.str("message");
  w.str(message);
  return w.ok();
}

bool ExceptionSample::serialize(MsgpackWriter& w) const {
  w.map_header(4);
  w.str("class");
  w.str(class_name);
  w.str("message");
  w.str(message);
  w.str("file");
  w.str(file);
  w.str("line");
  w.uint(line);
  return w.ok();
}

// The 101st error still raises its severity's count, but its sample is dropped.
void RuntimeEvents::record_error(std::string_view severity, std::optional<ErrorSample> sample) {
  add_wrapping(error_counts, severity);
  if (sample && wants_error_sample()) error_samples.push_back(std::move(*sample));
}

void RuntimeEvents::record_exception(std::optional<ExceptionSample> sample) {
  // Stops at the maximum instead of wrapping: a count back at 0 would make serialize leave out
  // "xc".
  if (exception_count != std::numeric_limits<uint32_t>::max()) exception_count += 1;
  if (sample && wants_exception_sample()) exception_samples.push_back(std::move(*sample));
}

void RuntimeEvents::record_compile(uint64_t micros, std::optional<String> file) {
  if (compile_count != std::numeric_limits<uint32_t>::max()) compile_count += 1;
  // The room left is computed before adding, so the sum cannot overflow. With 5 left and micros at
  // 10, the total is pinned to the maximum.
  const uint64_t room = std::numeric_limits<uint64_t>::max() - compile_time_us;
  compile_time_us = micros > room ? std::numeric_limits<uint64_t>::max() : compile_time_us + micros;
  if (file && wants_compiled_file()) compiled_files.push_back(std::move(*file));
}

void RuntimeEvents::record_magic_method(MagicMethodKind kind) {
  add_wrapping(magic_method_counts, MagicMethodKind::bucket(kind));
}

bool RuntimeEvents::is_empty() const {
  return error_counts.empty() && error_samples.empty() && exception_count == 0 && exception_samples.empty() &&
         compile_count == 0 && compile_time_us == 0 && compiled_files.empty() && magic_method_counts.empty();
}

// Writes a key and its value, not a complete document, so the caller must have a map open that
// counts this entry. With nothing recorded, the value is an empty map.
bool RuntimeEvents::serialize(MsgpackWriter& w) const {
  const bool es = !error_counts.empty();
  const bool esa = !error_samples.empty();
  const bool xc = !runtime_events::is_zero_u32(exception_count);
  const bool xs = !exception_samples.empty();
  const bool cc = !runtime_events::is_zero_u32(compile_count);
  const bool ct = compile_time_us != 0;
  const bool cf = !compiled_files.empty();
  const bool mm = !magic_method_counts.empty();

  w.str("e");
  // Each bool adds 0 or 1, and the header has to equal the number of entries written below. A new
  // field needs its flag both in this sum and around its block.
  w.map_header(es + esa + xc + xs + cc + ct + cf + mm);
  if (es) {
    w.str("es");
    write_counts(w, error_counts);
  }
  if (esa) {
    w.str("esa");
    w.array_header(error_samples.size());
    for (const ErrorSample& s : error_samples) s.serialize(w);
  }
  if (xc) {
    w.str("xc");
    w.uint(exception_count);
  }
  if (xs) {
    w.str("xs");
    w.array_header(exception_samples.size());
    for (const ExceptionSample& s : exception_samples) s.serialize(w);
  }
  if (cc) {
    w.str("cc");
    w.uint(compile_count);
  }
  if (ct) {
    w.str("ct");
    w.uint(compile_time_us);
  }
  if (cf) {
    w.str("cf");
    w.array_header(compiled_files.size());
    for (const String& f : compiled_files) w.str(f);
  }
  if (mm) {
    w.str("mm");
    write_counts(w, magic_method_counts);
  }
  return w.ok();
}

}  // namespace zv
