/*
 * Decodes base64 in steps: begin resets, append takes the text in any split, and finish reports an
 * unfinished quantum; decodeBase64 runs the three over a whole text. Characters collect as 6-bit
 * values in quad_, and each full quantum, or one closed by padding, adds its bytes to out_. Only
 * the first error is kept, tagged with the byte position, and later bytes are then only counted.
 * CR and LF are skipped anywhere, and the strict form also requires the unused bits of a short
 * quantum to be zero.
 */
#include "base64.h"

#include <array>

namespace {

// Marks bytes outside the alphabet; real values run 0 to 63, so 0xFF cannot clash.
constexpr unsigned char kInvalid = 0xFF;

// Built at compile time: each of the 256 byte values maps to its 6-bit value or kInvalid.
constexpr std::array<unsigned char, 256> makeAlphabet() {
  std::array<unsigned char, 256> values{};
  values.fill(kInvalid);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] =
        static_cast<unsigned char>(i);
  }
  return values;
}

constexpr std::array<unsigned char, 256> kValues = makeAlphabet();

}  // namespace

void Base64Decoder::begin() {
  clear();
  present_ = true;
}

void Base64Decoder::clear() {
  out_.clear();
  filled_ = 0;
  padding_ = 0;
  ended_ = false;
  present_ = false;
  textLength_ = 0;
  position_ = 0;
  error_ = Error();
}

// position_ already counts the failing byte, so an error on the first byte reports byte 1.
void Base64Decoder::fail(std::string message) {
  if (!error_) {
    error_ = Error::make("illegal base64 data at input byte " +
                         std::to_string(position_) + ": " + message);
  }
}

// Only called with 2 to 4 values filled. In the strict form, "QR==" fails, since R leaves nonzero
// bits below the first byte, while "QQ==" passes; the lenient form decodes "QR==" to the single
// byte 0x41.
void Base64Decoder::takeQuantum() {
  const unsigned value =
      (quad_[0] << 18) | (quad_[1] << 12) | (quad_[2] << 6) | quad_[3];
  const int bytes =
      filled_ - 1;  // 2 characters give 1 byte, 3 give 2, 4 give 3
  if (form_ == Base64Form::kStrict && filled_ < 4) {
    const unsigned unusedBits = filled_ == 2 ? 0xFFFF : 0xFF;
    if (value & unusedBits) fail("unused bits are not zero");
  }
  out_ += static_cast<char>(value >> 16);
  if (bytes > 1) out_ += static_cast<char>((value >> 8) & 0xFF);
  if (bytes > 2) out_ += static_cast<char>(value & 0xFF);
  // Zeroing the slots keeps a later short quantum's unfilled values at zero for the bit check.
  quad_[0] = quad_[1] = quad_[2] = quad_[3] = 0;
  filled_ = 0;
}

void Base64Decoder::append(std::string_view part) {
  present_ = present_ || !part.empty();
  for (char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    // textLength_ counts characters, skipping UTF-8 continuation bytes, while position_ counts
    // every byte; both go on after an error.
    if ((c & 0xC0) != 0x80) ++textLength_;
    ++position_;
    if (error_) continue;  // keep counting the length only
    if (c == '\r' || c == '\n') continue;
    if (ended_) {
      fail("data after the padding");
    } else if (c == '=') {
      if (filled_ < 2) {
        fail("misplaced padding");
      } else if (++padding_ + filled_ == 4) {
        takeQuantum();
        ended_ = true;
      }
    } else if (kValues[c] == kInvalid) {
      fail("character outside the alphabet");
    } else if (padding_ > 0) {
      // Catches a value after a first "=" that has not yet closed the quantum, as in "QQ=Q".
      fail("data inside the padding");
    } else {
      quad_[filled_++] = kValues[c];
      if (filled_ == 4) takeQuantum();
    }
  }
}

Error Base64Decoder::finish() {
  // Empty text passes with no bytes, while text without its padding, such as "QQ", fails in both
  // forms.
  if (!error_ && !ended_ && (filled_ != 0 || padding_ != 0)) {
    fail("missing padding");
  }
  return error_;
}

Expected<std::string> decodeBase64(std::string_view text, Base64Form form) {
  Base64Decoder decoder(form);
  // Three bytes per four characters plus 3 for a partial quantum, an upper bound since line breaks
  // only make it larger.
  decoder.reserve(text.size() / 4 * 3 + 3);
  decoder.begin();
  decoder.append(text);
  if (Error error = decoder.finish()) return Unexpected(error);
  return std::move(decoder.bytes());
}
