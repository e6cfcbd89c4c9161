#include "core/base64_blocks.h"

#if defined(__i386__) || defined(__x86_64__)

#include <tmmintrin.h>

namespace {

// Per block: the high and low nibble of each character index two tables
// whose entries share a bit exactly when the character is outside the
// alphabet; a third table, indexed by the high nibble ("/" moved to its own
// slot), holds what to add to turn the character into its 6-bit value.
// Pairs of values are then merged into 12 bits, pairs of those into 24, and
// the 24-bit groups packed into 12 bytes in order.
__attribute__((target("ssse3"))) size_t decodeBlocksSsse3(const char* in,
                                                          size_t blocks,
                                                          char* out) {
  const __m128i lowBits =
      _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                    0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i highBits =
      _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                    0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i offsets =
      _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i zero = _mm_setzero_si128();
  const __m128i mergePairs = _mm_set1_epi32(0x01400140);
  const __m128i mergeQuads = _mm_set1_epi32(0x00011000);
  const __m128i pack =
      _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t done = 0;
  for (; done < blocks; ++done, in += 16, out += 12) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(text, 4), nibble);
    const __m128i low = _mm_and_si128(text, nibble);
    // Characters of 0x80 and above have a high nibble of 8 or more, which
    // the tables refuse; the shuffles look at the low four index bits only.
    const __m128i shared = _mm_and_si128(_mm_shuffle_epi8(lowBits, low),
                                         _mm_shuffle_epi8(highBits, high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(shared, zero)) != 0xFFFF) break;
    const __m128i slot = _mm_add_epi8(_mm_cmpeq_epi8(text, slash), high);
    const __m128i values = _mm_add_epi8(text, _mm_shuffle_epi8(offsets, slot));
    const __m128i twelve = _mm_maddubs_epi16(values, mergePairs);
    const __m128i groups = _mm_madd_epi16(twelve, mergeQuads);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(groups, pack));
  }
  return done;
}

bool haveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

}  // namespace

size_t decodeCleanBlocks(std::string_view text, char* out) {
  if (!haveSsse3()) return 0;
  return decodeBlocksSsse3(text.data(), text.size() / 16, out);
}

#else

size_t decodeCleanBlocks(std::string_view, char*) { return 0; }

#endif
