// The runtime events of a thread between two resets: errors by severity,
// thrown exceptions, compiled files and magic-method calls, with the first
// 100 samples of each list. The engine hooks (src/zend/*_hook) fill it; the
// document writes it as "e".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "serialization/msgpack.h"
#include "util/alloc.h"

namespace zv {

// The 17 magic methods; the value is also the index of the name table.
class MagicMethodKind {
 public:
  enum Value : uint8_t {
    Construct = 0,
    Destruct,
    Call,
    CallStatic,
    Get,
    Set,
    Isset,
    Unset,
    Invoke,
    ToString,
    Clone,
    Sleep,
    Wakeup,
    SetState,
    DebugInfo,
    Serialize,
    Unserialize,
  };
  static constexpr uint8_t kCount = 17;

  constexpr MagicMethodKind(Value v) : v_(v) {}
  constexpr Value value() const { return v_; }
  constexpr bool operator==(const MagicMethodKind&) const = default;

  // Exact, case-sensitive match of the whole name; anything else is none.
  static std::optional<MagicMethodKind> from_name(std::string_view name) noexcept;
  // The method name, which is also the key of the count map.
  static std::string_view bucket(MagicMethodKind kind) noexcept;

 private:
  Value v_;
};

// An optional kind in one byte: 17 means "not a magic method".
class MagicMethodByte {
 public:
  static constexpr uint8_t kNone = MagicMethodKind::kCount;
  constexpr MagicMethodByte() = default;
  constexpr MagicMethodByte(std::optional<MagicMethodKind> k) : b_(k ? static_cast<uint8_t>(k->value()) : kNone) {}
  constexpr uint8_t raw() const { return b_; }
  static constexpr MagicMethodByte from_raw(uint8_t b) {
    MagicMethodByte m;
    m.b_ = b < kNone ? b : kNone;
    return m;
  }
  constexpr std::optional<MagicMethodKind> kind() const {
    if (b_ >= kNone) return std::nullopt;
    return MagicMethodKind(static_cast<MagicMethodKind::Value>(b_));
  }

 private:
  uint8_t b_ = kNone;
};

struct ErrorSample {
  String severity;
  String file;
  uint32_t line = 0;
  String message;

  bool serialize(MsgpackWriter& w) const;
};

struct ExceptionSample {
  String class_name;  // "class" on the wire
  String message;
  String file;
  uint32_t line = 0;

  bool serialize(MsgpackWriter& w) const;
};

namespace runtime_events {
// The most samples (and compiled-file names) each list keeps.
constexpr size_t kSampleCap = 100;

// The severity name of an engine error type ("warning", "parse", "notice",
// "deprecated", or "error" for every other value).
std::string_view severity_bucket(int32_t type) noexcept;
inline bool is_zero_u32(uint32_t v) noexcept { return v == 0; }
}  // namespace runtime_events

class RuntimeEvents {
 public:
  KeyedMap<String, uint32_t> error_counts;
  Vec<ErrorSample> error_samples;
  uint32_t exception_count = 0;
  Vec<ExceptionSample> exception_samples;
  uint32_t compile_count = 0;
  uint64_t compile_time_us = 0;
  Vec<String> compiled_files;
  KeyedMap<String, uint32_t> magic_method_counts;

  // Whether a list still takes a sample (the hooks build samples only then).
  bool wants_error_sample() const { return error_samples.size() < runtime_events::kSampleCap; }
  bool wants_exception_sample() const { return exception_samples.size() < runtime_events::kSampleCap; }
  bool wants_compiled_file() const { return compiled_files.size() < runtime_events::kSampleCap; }

  void record_error(std::string_view severity, std::optional<ErrorSample> sample);
  void record_exception(std::optional<ExceptionSample> sample);
  void record_compile(uint64_t micros, std::optional<String> file);
  void record_magic_method(MagicMethodKind kind);

  bool is_empty() const;
  // Key "e" and the map of the fields that have content.
  bool serialize(MsgpackWriter& w) const;
};

}  // namespace zv
