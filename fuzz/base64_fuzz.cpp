// Decodes arbitrary text in both forms, whole and in arbitrary parts, and
// checks that the forms and the parts agree; encodes the input's bytes and
// checks that both forms give them back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "core/base64.h"
#include "fuzz_support.h"

namespace {

using fuzzing::check;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The standard encoding, with "=" padding.
std::string encode(std::string_view bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = 0;
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    for (size_t k = 0; k < 3; ++k) {
      group <<= 8;
      if (k < n) group |= static_cast<unsigned char>(bytes[i + k]);
    }
    for (size_t k = 0; k < 4; ++k) {
      text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return text;
}

std::string withoutLineBreaks(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != '\r' && c != '\n') kept += c;
  }
  return kept;
}

// Puts a CR, LF or CR LF after some characters, chosen by seed.
std::string withLineBreaks(std::string_view text, uint32_t seed) {
  std::string broken;
  for (char c : text) {
    broken += c;
    seed = seed * 1103515245 + 12345;
    switch ((seed >> 16) % 16) {
      case 0:
        broken += '\n';
        break;
      case 1:
        broken += '\r';
        break;
      case 2:
        broken += "\r\n";
        break;
      default:
        break;
    }
  }
  return broken;
}

Expected<std::string> decodeInParts(std::string_view text, uint32_t seed,
                                    Base64Form form) {
  Base64Decoder decoder(form);
  decoder.begin();
  for (std::string_view part : fuzzing::cutIntoParts(text, seed)) {
    decoder.append(part);
  }
  if (Error error = decoder.finish()) return Unexpected(error);
  return std::string(decoder.bytes());
}

bool same(const Expected<std::string>& a, const Expected<std::string>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Strictly valid text is the encoding of its bytes, line breaks aside;
// leniently valid text differs from it at most in the last character
// before the padding.
void checkAgainstEncoding(std::string_view text,
                          const Expected<std::string>& strict,
                          const Expected<std::string>& lenient) {
  const std::string plain = withoutLineBreaks(text);
  if (strict) check(encode(*strict) == plain);
  if (!lenient) return;
  const std::string encoded = encode(*lenient);
  check(encoded.size() == plain.size());
  size_t differences = 0;
  for (size_t i = 0; i < plain.size(); ++i)
    differences += encoded[i] != plain[i];
  check(differences <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const uint32_t seed = provider.ConsumeIntegral<uint32_t>();
  const std::string text = provider.ConsumeRemainingBytesAsString();

  const Expected<std::string> strict = decodeBase64(text, Base64Form::kStrict);
  const Expected<std::string> lenient =
      decodeBase64(text, Base64Form::kLenient);
  if (strict) check(lenient && *strict == *lenient);
  check(same(decodeInParts(text, seed, Base64Form::kStrict), strict));
  check(same(decodeInParts(text, seed, Base64Form::kLenient), lenient));
  checkAgainstEncoding(text, strict, lenient);

  // The input's bytes, encoded with line breaks, come back from both forms,
  // whole and in parts.
  const std::string encoded = withLineBreaks(encode(text), seed);
  for (Base64Form form : {Base64Form::kStrict, Base64Form::kLenient}) {
    const Expected<std::string> whole = decodeBase64(encoded, form);
    check(whole && *whole == text);
    check(same(decodeInParts(encoded, seed, form), whole));
  }
  return 0;
}
