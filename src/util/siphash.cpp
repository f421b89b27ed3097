/*
 * Hashes a byte range to 64 bits with SipHash-1-3 under a key made once per process. siphash13
 * gets the key through process_key, which runs make_key on first use, so hashes agree between
 * threads of one process but must not be stored or compared with those of another.
 */
#include <sys/random.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "util/hash.h"

namespace zv {
namespace {

struct SipKey {
  uint64_t k0;
  uint64_t k1;
};

SipKey make_key() noexcept {
  SipKey key{0x736f6d6570736575ULL, 0x646f72616e646f6dULL};
  uint64_t buf[2];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the loop goes on from the offset reached. An
  // error or a zero return ends it, and a partly filled buffer is not used.
  while (got < sizeof buf) {
    ssize_t n = getrandom(reinterpret_cast<char*>(buf) + got, sizeof buf - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == sizeof buf) {
    key.k0 = buf[0];
    key.k1 = buf[1];
  } else {
    // No entropy source: fall back to addresses and time, still per process.
    uint64_t t = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&key));
    key.k0 ^= t * 0x9e3779b97f4a7c15ULL;
    key.k1 ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&make_key)) * 0xc2b2ae3d27d4eb4fULL;
  }
  return key;
}

const SipKey& process_key() noexcept {
  static const SipKey key = make_key();
  return key;
}

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

#define ZV_SIPROUND            \
  do {                         \
    v0 += v1;                  \
    v1 = rotl(v1, 13);         \
    v1 ^= v0;                  \
    v0 = rotl(v0, 32);         \
    v2 += v3;                  \
    v3 = rotl(v3, 16);         \
    v3 ^= v2;                  \
    v0 += v3;                  \
    v3 = rotl(v3, 21);         \
    v3 ^= v0;                  \
    v2 += v1;                  \
    v1 = rotl(v1, 17);         \
    v1 ^= v2;                  \
    v2 = rotl(v2, 32);         \
  } while (0)

}  // namespace

uint64_t siphash13(const void* data, size_t len) noexcept {
  const SipKey& key = process_key();
  const auto* in = static_cast<const unsigned char*>(data);
  uint64_t v0 = 0x736f6d6570736575ULL ^ key.k0;
  uint64_t v1 = 0x646f72616e646f6dULL ^ key.k1;
  uint64_t v2 = 0x6c7967656e657261ULL ^ key.k0;
  uint64_t v3 = 0x7465646279746573ULL ^ key.k1;
  const size_t full = len & ~size_t{7};
  for (size_t i = 0; i < full; i += 8) {
    uint64_t m;
    std::memcpy(&m, in + i, 8);
    v3 ^= m;
    ZV_SIPROUND;
    v0 ^= m;
  }
  // The last word holds the remaining 0 to 7 bytes, with the low eight bits of the length in its
  // top byte. For len 11, full is 8, bytes 8 to 10 fill bits 0 to 23 and the top byte is 11.
  uint64_t b = static_cast<uint64_t>(len) << 56;
  for (size_t i = 0; i < (len & 7); ++i) b |= static_cast<uint64_t>(in[full + i]) << (8 * i);
  v3 ^= b;
  ZV_SIPROUND;
  v0 ^= b;
  v2 ^= 0xff;
  ZV_SIPROUND;
  ZV_SIPROUND;
  ZV_SIPROUND;
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace zv
