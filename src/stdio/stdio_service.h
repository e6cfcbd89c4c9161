// The stdio service: hello, printers and print as newline-delimited JSON,
// one request line in, one reply line out, strictly in order.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base64.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json_read.h"
#include "core/line_reader.h"
#include "platform/large_blocks.h"
#include "print/backend.h"

// Lines are read in parts of at most this size.
inline constexpr size_t kStdioReadBuffer = 65536;
inline constexpr size_t kStdioMaxLine = 2804396;  // bytes before the line feed
inline constexpr size_t kStdioMaxId = 128;
inline constexpr size_t kStdioMaxPrinter = 256;
inline constexpr size_t kStdioMaxDataText = 2796204;
inline constexpr size_t kStdioMaxData = 2097152;
inline constexpr std::chrono::seconds kStdioRequestDeadline{25};

using WriteFunction = std::function<Error(std::string_view text)>;

// One decoded request line. The data arrives already decoded (strictly) from
// the JSON reader, so the line's base64 text is never held twice.
struct StdioRequest {
  std::string id;
  std::string op;
  std::string printer;
  std::string title;
  Base64Decoder data{Base64Form::kStrict, largeBlockMemory()};
  Error dataError;  // set by decodeStdio once the data text has ended
};

using StdioResult =
    std::variant<std::monostate, helloReply, printersReply, okReply>;

// Runs until the input ends (no error) or reading, writing or the context
// fails (that error).
Error serveStdio(const Context& context, ReadFunction input,
                 WriteFunction output, Backend& backend);

// Decodes one request line given in parts into request.
class StdioLineDecoder {
 public:
  explicit StdioLineDecoder(StdioRequest& request);
  StdioLineDecoder(const StdioLineDecoder&) = delete;
  StdioLineDecoder& operator=(const StdioLineDecoder&) = delete;

  void write(std::string_view part);
  // The line has ended: the refusal code or an empty view.
  std::string_view finish();

 private:
  StdioRequest& request_;
  JsonSchema schema_;
  JsonObjectReader reader_;
};

// Fills request from one whole line; returns the refusal code or an empty
// view.
std::string_view decodeStdio(std::string_view line, StdioRequest& request);

// Carries out a decoded request; sets result on success, returns the code
// of a failure or an empty view.
std::string_view dispatchStdio(const Context& context, StdioRequest& request,
                               Backend& backend, StdioResult& result);

// Not empty, valid UTF-8, at most limit code points, no control character.
bool stdioText(std::string_view text, size_t limit);
