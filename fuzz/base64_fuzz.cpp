// Decodes arbitrary text in both forms, whole and in two parts, and checks
// that the forms and the parts agree with each other.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base64.h"

namespace {

Expected<std::string> inParts(std::string_view text, size_t split,
                              Base64Form form) {
  Base64Decoder decoder(form);
  decoder.begin();
  decoder.append(text.substr(0, split));
  decoder.append(text.substr(split));
  if (Error error = decoder.finish()) return Unexpected(error);
  return decoder.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Expected<std::string> strict = decodeBase64(text, Base64Form::kStrict);
  const Expected<std::string> lenient =
      decodeBase64(text, Base64Form::kLenient);
  if (strict && (!lenient || *strict != *lenient)) std::abort();
  const size_t split = size == 0 ? 0 : data[0] % (size + 1);
  const Expected<std::string> parts = inParts(text, split, Base64Form::kStrict);
  if (parts.has_value() != strict.has_value()) std::abort();
  if (parts && *parts != *strict) std::abort();
  if (strict && strict->size() > size / 4 * 3) std::abort();
  return 0;
}
