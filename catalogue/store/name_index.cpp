// The name index: keys, sums, the manifest, lookups and the write primitives
// (name_index.h).
#include "catalogue/store/name_index.h"

#include <cstring>

namespace catalogue {

namespace {

std::uint64_t Finalise(std::uint64_t z) {
  z ^= z >> 33;
  z *= 0xff51afd7ed558ccdULL;
  z ^= z >> 33;
  z *= 0xc4ceb9fe1a85ec53ULL;
  z ^= z >> 33;
  return z;
}

}  // namespace

std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

std::uint32_t FoldedNameKey(std::string_view folded) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : folded) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::uint32_t>(Finalise(h) >> 32);
}

std::uint32_t NameKey(std::string_view name) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : name) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::uint32_t>(Finalise(h) >> 32);
}

namespace name_index {

// Over the 8-byte little-endian words of the bytes (the last one padded
// with zeros): h starts as 0x9e3779b97f4a7c15 ^ size; for each word w,
// h = rotl(h ^ (w * 0xff51afd7ed558ccd), 31) * 0xc4ceb9fe1a85ec53; the sum
// is the finaliser of NameKey applied to h.
std::uint64_t Sum64(const void* data, std::size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t>(size);
  auto add = [&h](std::uint64_t w) {
    h ^= w * 0xff51afd7ed558ccdULL;
    h = ((h << 31) | (h >> 33)) * 0xc4ceb9fe1a85ec53ULL;
  };
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    add(w);
  }
  if (i < size) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, size - i);
    add(w);
  }
  return Finalise(h);
}

}  // namespace name_index
}  // namespace catalogue
