// Compares the verdicts on arbitrary bytes: JsonChecker against Boost's
// parser read digit by digit (lone surrogate escapes mended, as the reader
// does), wherever the parser can go that deep; and the reader's pairing of
// JsonInput and the parser, with a small depth limit and the text in parts,
// against JsonChecker on any text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json_verdicts_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace json_verdicts;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool verdict = checkerAccepts(text);
  bool tooDeep = false;
  const bool parser = boostAccepts(staged(text), 64, 1, &tooDeep);
  if (!tooDeep && parser != verdict) std::abort();
  // Parts of at most 32 bytes keep the parser reading digit by digit.
  const size_t part = size == 0 ? 1 : 1 + data[0] % std::min<size_t>(size, 32);
  if (stagedAccepts(text, 3, part) != verdict) std::abort();
  return 0;
}
