// Containers and strings of the extension's own heap memory (mimalloc, see
// util/heap.h). PHP's request memory and the C library's malloc are left
// alone: the global new/delete are never replaced.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "util/hash.h"
#include "util/heap.h"

namespace zv {

// Standard allocator over the extension's heap; failure throws bad_alloc,
// which the entry points turn into an internal failure.
template <class T>
struct Alloc {
  using value_type = T;
  Alloc() noexcept = default;
  template <class U>
  Alloc(const Alloc<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* p = heap::alloc(n * sizeof(T), alignof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { heap::free(p); }
  template <class U>
  bool operator==(const Alloc<U>&) const noexcept { return true; }
};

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
struct HeapDelete {
  void operator()(T* p) const noexcept {
    if (p) {
      p->~T();
      heap::free(p);
    }
  }
};
template <class T>
using Box = std::unique_ptr<T, HeapDelete<T>>;

template <class T, class... Args>
Box<T> make_box(Args&&... args) {
  void* mem = heap::alloc(sizeof(T), alignof(T));
  if (!mem) throw std::bad_alloc();
  try {
    return Box<T>(new (mem) T(std::forward<Args>(args)...));
  } catch (...) {
    heap::free(mem);
    throw;
  }
}

inline String to_string(std::string_view s) { return String(s.data(), s.size()); }

}  // namespace zv
