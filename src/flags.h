// Feature flags of a span and the flag words of the engine.
#pragma once

#include <cstdint>

namespace zv {

namespace flag {
constexpr uint64_t PRECISE_CLOCK = 1;
constexpr uint64_t WALL_TIME = 2;
constexpr uint64_t CPU_TIME = 4;
constexpr uint64_t MEMORY = 8;
constexpr uint64_t ARGUMENTS = 16;
constexpr uint64_t EXCEPTIONS = 32;
constexpr uint64_t FILE_COMPILATION = 64;
constexpr uint64_t FILE_DEFINITIONS = 128;
constexpr uint64_t SESSIONS = 256;
constexpr uint64_t SERIALIZATION = 512;
constexpr uint64_t REGEX = 1024;
constexpr uint64_t PDO = 2048;
constexpr uint64_t MONGODB = 4096;
constexpr uint64_t ELASTICSEARCH = 8192;
constexpr uint64_t CACHES = 16384;
constexpr uint64_t HTTP = 32768;
constexpr uint64_t MAIL = 65536;
constexpr uint64_t FILE_OPERATIONS = 131072;
constexpr uint64_t PROC = 262144;
constexpr uint64_t PROCESS_LIST = 524288;
constexpr uint64_t ERRORS = 1048576;
constexpr uint64_t MAGIC_METHODS = 2097152;
constexpr uint64_t OPCACHE = 4194304;
constexpr uint64_t ALL = 0;

constexpr uint64_t DEFINED = 0x7fffff;           // the 23 defined bits
constexpr uint64_t DEFAULT_SET = 0x7ffffe;       // flags 0: everything but the precise clock
constexpr uint64_t CAPTURE_MASK = ARGUMENTS | PDO | HTTP | FILE_OPERATIONS;  // 0x28810
}  // namespace flag

// The feature set of a span.
class ZorvantaFeatureFlags {
 public:
  constexpr ZorvantaFeatureFlags() = default;
  constexpr explicit ZorvantaFeatureFlags(uint64_t bits) : bits_(bits) {}
  // The set a span enabled with `flags` gets: 0 means every feature except
  // the precise clock; anything else is masked to the defined bits.
  static constexpr ZorvantaFeatureFlags from_enable(uint64_t flags) {
    return ZorvantaFeatureFlags(flags == 0 ? flag::DEFAULT_SET : (flags & flag::DEFINED));
  }
  constexpr uint64_t bits() const { return bits_; }
  constexpr bool contains(uint64_t f) const { return (bits_ & f) == f; }
  constexpr bool intersects(uint64_t f) const { return (bits_ & f) != 0; }

 private:
  uint64_t bits_ = 0;
};

// Raw engine flag words; nothing reads their members.
#define ZV_ENGINE_FLAGS(Name)                                     \
  class Name {                                                    \
   public:                                                        \
    constexpr explicit Name(uint32_t bits = 0) : bits_(bits) {}   \
    constexpr uint32_t bits() const { return bits_; }             \
                                                                  \
   private:                                                       \
    uint32_t bits_;                                               \
  };
ZV_ENGINE_FLAGS(ZendPropFlags)
ZV_ENGINE_FLAGS(ZendClassType)
ZV_ENGINE_FLAGS(ZendClassMethodPropConstFlags)
ZV_ENGINE_FLAGS(ZendFunctionFlags)
#undef ZV_ENGINE_FLAGS

}  // namespace zv
