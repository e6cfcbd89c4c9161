/*
 * Serves newline-delimited JSON requests over a read function and a write function. serveStdio
 * reads each line in parts and streams them into a StdioLineDecoder. Once the line ends, it checks
 * the context, finishes decoding and, if the fields pass, dispatches hello, printers or print
 * under a per-request deadline. Each line that is read whole while the context is live gets
 * exactly one reply line from replyLine, carrying the id and either a result or an error code.
 * Throughout, an empty code means success. The decoder writes straight into the StdioRequest it
 * was given, so the request must outlive it, and finish comes after the last part.
 */
#include "stdio/stdio_service.h"

#include "core/json_read.h"
#include "core/json_write.h"
#include "core/text.h"

namespace {

// An empty code sets ok to true. The result is then written only when the variant holds a reply,
// so monostate yields just id and ok. A nonempty code writes an error body with that code and
// ignores result. The line feed is added last.
std::string replyLine(const std::string& id, std::string_view code,
                      const StdioResult& result) {
  JsonWriter out;
  out.beginObject();
  out.key("id").string(id);
  out.key("ok").boolean(code.empty());
  if (!code.empty()) {
    out.key("error");
    writeJson(out, errorBody{std::string(code)});
  } else if (!std::holds_alternative<std::monostate>(result)) {
    out.key("result");
    std::visit(
        [&out](const auto& record) {
          // Monostate is excluded at compile time, so writeJson is only instantiated for the reply
          // types.
          if constexpr (!std::is_same_v<std::decay_t<decltype(record)>,
                                        std::monostate>) {
            writeJson(out, record);
          }
        },
        result);
  }
  out.endObject();
  std::string line = out.take();
  line += '\n';
  return line;
}

// The checks run in a fixed order and return the first refusal: printer text, title, base64 text
// length, then decoded bytes. Because the text length is checked before dataError, an oversized
// payload is TOO_LARGE even if its base64 is malformed. An empty title becomes kDefaultTitle
// before it is validated.
std::string_view printRequest(const Context& context, StdioRequest& request,
                              Backend& backend) {
  if (!stdioText(request.printer, kStdioMaxPrinter)) return codes::kBadRequest;
  if (request.title.empty()) request.title = kDefaultTitle;
  if (!validTitle(request.title)) return codes::kBadRequest;
  if (request.data.textLength() > kStdioMaxDataText) return codes::kTooLarge;
  // A malformed payload, or one that decodes to nothing (including whitespace only), is a bad
  // request.
  if (request.dataError || request.data.bytes().empty()) {
    return codes::kBadRequest;
  }
  if (request.data.bytes().size() > kStdioMaxData) return codes::kTooLarge;
  const Error error = backend.Print(context, request.printer, request.title,
                                    request.data.bytes());
  // printErrorCode maps backend errors to codes; success returns an empty view.
  return error ? printErrorCode(error) : std::string_view();
}

}  // namespace

// Walks the text one decoded code point at a time, with count holding the number already accepted,
// so reaching limit with text left refuses. With limit 5, "abcde" passes and "abcdef" fails when
// count hits 5 at "f". A one-byte replacement marks invalid UTF-8, which a real U+FFFD, taking
// three bytes, does not produce.
bool stdioText(std::string_view text, size_t limit) {
  if (text.empty()) return false;
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) {
    size_t length;
    const char32_t c = decodeUtf8(text, pos, length);
    if (c == kReplacementChar && length == 1) return false;
    if (isControl(c) || count == limit) return false;
    pos += length;
  }
  return true;
}

// The schema points straight into request, so the reader fills the fields as parts arrive, and
// kSpaceOnly lets only whitespace follow the object. The reserve works out to 2804396 / 4 * 3 + 3
// = 2,103,300 bytes.
StdioLineDecoder::StdioLineDecoder(StdioRequest& request)
    : request_(request),
      schema_{{
          JsonField::string("id", &request.id),
          JsonField::string("op", &request.op),
          JsonField::string("printer", &request.printer),
          JsonField::string("title", &request.title),
          JsonField::sink("data", &request.data),
      }},
      reader_(schema_, JsonTrailing::kSpaceOnly) {
  // Room for the most a line can hold, taken when data begins; only the
  // bytes written become resident.
  request.data.expect(kStdioMaxLine / 4 * 3 + 3);
}

void StdioLineDecoder::write(std::string_view part) { reader_.write(part); }

// Finishes the JSON reader, then the base64 sink. dataError is stored before any refusal so that
// printRequest sees it. The id is checked even when reading succeeded. Any op other than print
// must carry no printer, title or data text, though empty or null ones pass.
std::string_view StdioLineDecoder::finish() {
  const JsonReadResult read = reader_.finish();
  request_.dataError = request_.data.finish();
  if (read.error) return codes::kBadRequest;
  if (!stdioText(request_.id, kStdioMaxId)) return codes::kBadRequest;
  if (request_.op != "print" &&
      (!request_.printer.empty() || !request_.title.empty() ||
       request_.data.textLength() > 0)) {
    return codes::kBadRequest;
  }
  return {};
}

// Refuses an overlong line before decoding, without relying on LineReader's limit.
std::string_view decodeStdio(std::string_view line, StdioRequest& request) {
  if (line.size() > kStdioMaxLine) return codes::kTooLarge;
  StdioLineDecoder decoder(request);
  decoder.write(line);
  return decoder.finish();
}

// op is compared exactly, so "Hello" is unsupported, and result is set only on success.
std::string_view dispatchStdio(const Context& context, StdioRequest& request,
                               Backend& backend, StdioResult& result) {
  if (request.op == "hello") {
    result = helloReply{};
    return {};
  }
  if (request.op == "printers") {
    Expected<std::vector<Printer>> printers = backend.List(context);
    if (!printers) return codes::kPrintFailed;
    result = printersReply{std::move(*printers)};
    return {};
  }
  if (request.op == "print") {
    const std::string_view code = printRequest(context, request, backend);
    if (code.empty()) result = okReply{};
    return code;
  }
  return codes::kUnsupported;
}

Error serveStdio(const Context& context, ReadFunction input,
                 WriteFunction output, Backend& backend) {
  LineReader reader(std::move(input), kStdioReadBuffer, kStdioMaxLine);
  for (;;) {
    StdioRequest request;
    StdioLineDecoder decoder(request);
    // The line is decoded as it arrives: it is never held whole.
    for (bool ended = false; !ended;) {
      // Each part says whether it ends the line. A read error ends the service with that error,
      // and an empty optional means the input has ended, which is not an error.
      Expected<std::optional<LinePart>> part = reader.next();
      if (!part) return part.error();
      if (!*part) return Error();
      decoder.write((*part)->bytes);
      ended = (*part)->ends;
    }
    // The context is checked only once a whole line has been read, so a cancelled context ends the
    // service before that line gets a reply.
    if (Error error = context.err()) return error;

    StdioResult result;
    std::string_view code = decoder.finish();
    if (code.empty()) {
      // Each dispatched request gets its own deadline derived from the service context, and that
      // deadline is cancelled as soon as dispatch returns.
      const Context requestContext = context.withTimeout(kStdioRequestDeadline);
      code = dispatchStdio(requestContext, request, backend, result);
      requestContext.cancel();
    }
    // A refused line is still answered, with whatever id was read before the refusal; a write
    // error ends the service.
    if (Error error = output(replyLine(request.id, code, result))) return error;
  }
}
