// Containers and strings of the extension's own heap memory, allocated by
// mimalloc. PHP's request memory and the C library's malloc are left alone:
// the global new/delete are never replaced.
#pragma once

#include <mimalloc.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "util/hash.h"

namespace zv {

template <class T>
using Alloc = mi_stl_allocator<T>;

template <class T>
using Vec = std::vector<T, Alloc<T>>;

template <class T>
using Deque = std::deque<T, Alloc<T>>;

using String = std::basic_string<char, std::char_traits<char>, Alloc<char>>;

// Hash maps of internal keys (addresses, ids, texts the extension produced):
// open addressing with the fast non-cryptographic hash.
template <class K, class V, class H = FastHash<K>, class Eq = std::equal_to<>>
using FlatMap = boost::unordered_flat_map<K, V, H, Eq, Alloc<std::pair<const K, V>>>;

template <class K, class H = FastHash<K>, class Eq = std::equal_to<>>
using FlatSet = boost::unordered_flat_set<K, H, Eq, Alloc<K>>;

// Hash maps keyed by text that PHP code controls: per-process random key.
template <class K, class V>
using KeyedMap = boost::unordered_flat_map<K, V, KeyedHash, std::equal_to<>, Alloc<std::pair<const K, V>>>;

// std::make_shared on the mimalloc heap.
template <class T, class... Args>
std::shared_ptr<T> make_shared(Args&&... args) {
  return std::allocate_shared<T>(Alloc<std::remove_const_t<T>>(), std::forward<Args>(args)...);
}

// A unique_ptr whose object lives on the mimalloc heap.
template <class T>
struct MiDelete {
  void operator()(T* p) const noexcept {
    if (p) {
      p->~T();
      mi_free(p);
    }
  }
};
template <class T>
using Box = std::unique_ptr<T, MiDelete<T>>;

template <class T, class... Args>
Box<T> make_box(Args&&... args) {
  void* mem = mi_malloc_aligned(sizeof(T), alignof(T));
  if (!mem) throw std::bad_alloc();
  try {
    return Box<T>(new (mem) T(std::forward<Args>(args)...));
  } catch (...) {
    mi_free(mem);
    throw;
  }
}

inline String to_string(std::string_view s) { return String(s.data(), s.size()); }

}  // namespace zv
