// What the fuzz targets share: the check that turns a broken promise into a
// finding, and the cutting of a text into parts as a stream delivers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fuzzing {

// A broken promise of the code under test: libFuzzer reports the trap with
// the input that caused it.
inline void check(bool promise) {
  if (!promise) __builtin_trap();
}

// Cuts text into parts of 0 to 16 bytes (empty parts included), one in
// four up to 256 bytes, their sizes drawn from seed, so the same input
// always gives the same parts.
inline std::vector<std::string_view> cutIntoParts(std::string_view text,
                                                  uint32_t seed) {
  std::vector<std::string_view> parts;
  uint32_t state = seed | 1;
  size_t pos = 0;
  while (pos < text.size()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const size_t size = state % ((state >> 24) % 4 == 0 ? 257 : 17);
    parts.push_back(text.substr(pos, size));
    pos += parts.back().size();
  }
  return parts;
}

}  // namespace fuzzing
