#include "core/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/base64_blocks.h"

namespace {

constexpr unsigned char kInvalid = 0xFF;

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

// The value of a character moved to its place in a 24-bit group, one table
// per place; characters outside the alphabet set kGroupInvalid, so one test
// of four ORed entries tells whether a group is clean.
constexpr uint32_t kGroupInvalid = 0x80000000u;

constexpr std::array<uint32_t, 256> makePlaced(int shift) {
  std::array<uint32_t, 256> placed{};
  for (size_t c = 0; c < placed.size(); ++c) {
    placed[c] =
        kValues[c] == kInvalid ? kGroupInvalid : uint32_t{kValues[c]} << shift;
  }
  return placed;
}

constexpr std::array<uint32_t, 256> kPlaced0 = makePlaced(18);
constexpr std::array<uint32_t, 256> kPlaced1 = makePlaced(12);
constexpr std::array<uint32_t, 256> kPlaced2 = makePlaced(6);
constexpr std::array<uint32_t, 256> kPlaced3 = makePlaced(0);

// Decodes whole groups of four alphabet characters from the start of text
// into out, which has room for text.size() / 4 * 3 bytes. Stops before the
// first group that holds anything else; returns the groups decoded.
size_t decodeCleanGroups(std::string_view text, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t groups = text.size() / 4;
  size_t done = 0;
  for (; done < groups; ++done, in += 4, out += 3) {
    const uint32_t group =
        kPlaced0[in[0]] | kPlaced1[in[1]] | kPlaced2[in[2]] | kPlaced3[in[3]];
    if (group & kGroupInvalid) break;
    out[0] = static_cast<char>(group >> 16);
    out[1] = static_cast<char>(group >> 8);
    out[2] = static_cast<char>(group);
  }
  return done;
}

// Decodes whole groups of four alphabet characters from the start of text
// into out, which has room for text.size() / 4 * 3 + kBlockSpill bytes.
// Stops before the first group that holds anything else; returns the
// groups decoded.
size_t decodeClean(std::string_view text, char* out) {
  const size_t blocks = decodeCleanBlocks(text, out);
  return blocks * 4 +
         decodeCleanGroups(text.substr(blocks * 16), out + blocks * 12);
}

}  // namespace

void Base64Decoder::begin() {
  clear();
  present_ = true;
}

// Room grows by doubling until it would pass this fraction of the expected
// size, then takes the whole: the blocks left behind add up to less than
// that fraction, which the allocator may keep resident beside the data.
constexpr size_t kWholeAfter = 64;

bool Base64Decoder::makeRoom(size_t more) {
  if (roomError_) return false;
  const size_t needed = out_.size() + more;
  const size_t capacity = out_.capacity();
  if (needed <= capacity) return true;
  size_t next = std::max(needed, capacity * 2);
  if (expected_ >= needed && next * kWholeAfter > expected_) next = expected_;
  if (ask_) {
    if (Error refused = ask_(next - capacity)) {
      roomError_ = refused;
      error_ = refused;
      return false;
    }
  }
  out_.reserve(next);
  return true;
}

void Base64Decoder::clear() {
  out_.clear();
  filled_ = 0;
  padding_ = 0;
  ended_ = false;
  present_ = false;
  textLength_ = 0;
  position_ = 0;
  error_ = roomError_;  // the room taken is still taken
}

void Base64Decoder::fail(std::string message) {
  if (!error_) {
    error_ = Error::make("illegal base64 data at input byte " +
                         std::to_string(position_) + ": " + message);
  }
}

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
  quad_[0] = quad_[1] = quad_[2] = quad_[3] = 0;
  filled_ = 0;
}

size_t Base64Decoder::appendCleanGroups(std::string_view text) {
  const size_t most = text.size() / 4 * 3 + kBlockSpill;
  size_t groups = 0;
  if (out_.capacity() - out_.size() >= most) {
    // Straight into the room taken, which resize_and_overwrite leaves as
    // it is instead of clearing it first.
    const size_t before = out_.size();
    out_.resize_and_overwrite(before + most, [&](char* data, size_t) {
      groups = decodeClean(text, data + before);
      return before + groups * 3;
    });
  } else {
    // Through a small buffer: growing out_ first would clear bytes that a
    // group soon after may leave unused, again for every run.
    constexpr size_t kChunkText = 4096;
    char decoded[kChunkText / 4 * 3 + kBlockSpill];
    while (groups * 4 < text.size()) {
      const std::string_view chunk = text.substr(groups * 4, kChunkText);
      const size_t done = decodeClean(chunk, decoded);
      out_.append(decoded, done * 3);
      groups += done;
      if (done < chunk.size() / 4 || chunk.size() < 4) break;
    }
  }
  // Alphabet characters are ASCII: one character each.
  textLength_ += groups * 4;
  position_ += groups * 4;
  return groups * 4;
}

void Base64Decoder::append(std::string_view part) {
  present_ = present_ || !part.empty();
  // At most every character completes a group: what is pending in quad_
  // and the part give no more than this.
  if (!error_ && !makeRoom((filled_ + part.size()) / 4 * 3)) {
    countOnly(part);
    return;
  }
  size_t next = 0;
  while (next < part.size()) {
    if (error_) {  // after an error only the length is still wanted
      countOnly(part.substr(next));
      return;
    }
    // Between groups, runs of clean groups take the fast road; a character
    // that needs a rule goes through takeCharacter.
    if (filled_ == 0 && padding_ == 0 && !ended_ && !error_) {
      next += appendCleanGroups(part.substr(next));
      if (next == part.size()) break;
    }
    takeCharacter(static_cast<unsigned char>(part[next++]));
  }
}

size_t Base64Decoder::appendPlainRun(std::string_view text) {
  // Alphabet characters only: all else takes append's rules.
  if (padding_ != 0 || ended_ || error_) return 0;
  if (!makeRoom((filled_ + text.size()) / 4 * 3)) return 0;
  present_ = present_ || !text.empty();
  size_t taken = 0;
  // First the group that the text before began.
  while (filled_ != 0 && taken < text.size() &&
         kValues[static_cast<unsigned char>(text[taken])] != kInvalid) {
    takeCharacter(static_cast<unsigned char>(text[taken++]));
  }
  if (filled_ != 0) return taken;
  return taken + appendCleanGroups(text.substr(taken));
}

void Base64Decoder::takeCharacter(unsigned char c) {
  if ((c & 0xC0) != 0x80) ++textLength_;
  ++position_;
  if (c == '\r' || c == '\n') return;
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
    fail("data inside the padding");
  } else {
    quad_[filled_++] = kValues[c];
    if (filled_ == 4) takeQuantum();
  }
}

void Base64Decoder::countOnly(std::string_view text) {
  for (char ch : text) {
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++textLength_;
  }
  position_ += text.size();
}

Error Base64Decoder::finish() {
  if (!error_ && !ended_ && (filled_ != 0 || padding_ != 0)) {
    fail("missing padding");
  }
  return error_;
}

Expected<std::string> decodeBase64(std::string_view text, Base64Form form) {
  Base64Decoder decoder(form);
  decoder.expect(text.size() / 4 * 3 + 3);
  decoder.begin();
  decoder.append(text);
  if (Error error = decoder.finish()) return Unexpected(error);
  return std::string(decoder.bytes());
}
