// The two hashes of the extension's tables.
//  - FastHash: XXH3-64, for keys the extension itself produces (addresses,
//    ids, frame hashes, function names). Marked avalanching so that the flat
//    maps use it as it is.
//  - KeyedHash: SipHash-1-3 with a per-process key from getrandom(), for
//    tables whose keys outside input chooses (attributes, PHP array keys).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace zv {

inline uint64_t fast_hash_bytes(const void* data, size_t len) noexcept { return XXH3_64bits(data, len); }
inline uint64_t fast_hash_u64(uint64_t v) noexcept { return XXH3_64bits(&v, sizeof v); }

template <class K, class Enable = void>
struct FastHash;

template <class K>
struct FastHash<K, std::enable_if_t<std::is_integral_v<K>>> {
  using is_avalanching = std::true_type;
  size_t operator()(K k) const noexcept { return fast_hash_u64(static_cast<uint64_t>(k)); }
};

template <class K>
struct FastHash<K, std::enable_if_t<std::is_pointer_v<K>>> {
  using is_avalanching = std::true_type;
  size_t operator()(K k) const noexcept { return fast_hash_u64(reinterpret_cast<uintptr_t>(k)); }
};

// Texts (any string type convertible to string_view), transparently.
struct FastTextHash {
  using is_transparent = void;
  using is_avalanching = std::true_type;
  size_t operator()(std::string_view s) const noexcept { return fast_hash_bytes(s.data(), s.size()); }
};

template <class C, class T, class A>
struct FastHash<std::basic_string<C, T, A>> : FastTextHash {};
template <>
struct FastHash<std::string_view> : FastTextHash {};

// SipHash-1-3 of the bytes under the process key.
uint64_t siphash13(const void* data, size_t len) noexcept;

struct KeyedHash {
  using is_transparent = void;
  using is_avalanching = std::true_type;
  size_t operator()(std::string_view s) const noexcept { return siphash13(s.data(), s.size()); }
};

}  // namespace zv
