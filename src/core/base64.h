// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding required).
// Carriage returns and line feeds anywhere in the text are skipped. The
// strict form also requires the unused low bits of the last character to be
// zero; the lenient form does not look at them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_read.h"

enum class Base64Form { kStrict, kLenient };

// Decodes text that arrives in parts, so that a large value need not be held
// twice. After finish(), error() tells whether the text was valid. The
// decoded bytes take their room from the given memory.
class Base64Decoder : public JsonStringSink {
 public:
  explicit Base64Decoder(Base64Form form, std::pmr::memory_resource* memory =
                                              std::pmr::get_default_resource())
      : form_(form), out_(memory) {}

  // How many decoded bytes the text is expected to give at most. Room is
  // taken in step with the text that arrives: doubling, then the whole
  // expected size once about a 64th of it has come, so that what
  // growth leaves behind stays below a 64th of it.
  void expect(size_t bytes) { expected_ = bytes; }
  // Asked before the decoded bytes take more room, with the added bytes;
  // its error stops the decoding (roomError()).
  void askForRoom(std::function<Error(size_t)> ask) { ask_ = std::move(ask); }

  void begin() override;
  void append(std::string_view part) override;
  void clear() override;
  size_t appendPlainRun(std::string_view text) override;

  // Ends the text; returns the decoding error, if any.
  Error finish();
  // The error of askForRoom that stopped the decoding, if any; finish()
  // then returns it too.
  const Error& roomError() const { return roomError_; }
  // Whether any text was given since the last begin() or clear().
  bool present() const { return present_; }
  // The number of characters (code points) of the text, CR and LF included.
  size_t textLength() const { return textLength_; }
  std::pmr::string& bytes() { return out_; }

 private:
  void fail(std::string message);
  size_t appendCleanGroups(std::string_view text);
  void takeCharacter(unsigned char c);
  void countOnly(std::string_view text);
  void takeQuantum();
  bool makeRoom(size_t more);

  Base64Form form_;
  size_t expected_ = 0;
  std::function<Error(size_t)> ask_;
  Error roomError_;
  std::pmr::string out_;
  unsigned char quad_[4] = {};
  int filled_ = 0;
  int padding_ = 0;
  bool ended_ = false;  // the padding is complete: only CR and LF may follow
  bool present_ = false;
  size_t textLength_ = 0;
  size_t position_ = 0;  // bytes of text seen, for error messages
  Error error_;
};

Expected<std::string> decodeBase64(std::string_view text, Base64Form form);
