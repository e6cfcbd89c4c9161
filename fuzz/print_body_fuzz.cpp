// Reads print requests whose Content-Type, declared length and body come
// from the input, once with the body read whole and once in arbitrary
// parts, and checks that both readings agree and that what is accepted is
// sound.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "core/json_verdicts_test.h"
#include "fuzz_support.h"
#include "http/api.h"
#include "http/api_fakes_test.h"
#include "http/media_type.h"

namespace {

using fuzzing::check;

// Gives the body in the parts that cutIntoParts makes, never more than
// asked for; an empty part is skipped, as a read returns 0 only at the end.
class partedRequest : public apitest::fakeRequest {
 public:
  // The parts are string_views into body, computed once from the seed, so body must outlive the
  // request; here shape.body lives to the end of the test.
  partedRequest(std::string_view body, uint32_t seed)
      : fakeRequest("POST", "/v1/print"),
        parts_(fuzzing::cutIntoParts(body, seed)) {}

  // Skips parts already used up, empty ones included, and returns 0 only past the last part;
  // otherwise copies at most size bytes of the current part's rest, so a part may take several
  // calls. Parts "abc", "", "de" with size 2 give "ab", "c", "de", then 0.
  Expected<size_t> readBody(char* out, size_t size) override {
    while (next_ < parts_.size() && offset_ == parts_[next_].size()) {
      ++next_;
      offset_ = 0;
    }
    if (next_ == parts_.size()) return 0;
    const std::string_view part = parts_[next_].substr(offset_);
    const size_t n = std::min(size, part.size());
    std::copy_n(part.data(), n, out);
    offset_ += n;
    return n;
  }

 private:
  // The body's parts; next_ is the index of the current one and offset_ the bytes of it already
  // given.
  std::vector<std::string_view> parts_;
  size_t next_ = 0;
  size_t offset_ = 0;
};

// Zero, one or two Content-Type values; an unset declared means no declared length.
struct requestShape {
  std::vector<std::string> contentTypes;
  std::optional<uint64_t> declared;
  std::string body;
};

// The type string is always consumed, used or not, and the body is taken last. Declared choice 1
// makes the declared length match the body exactly; choice 2 uses an arbitrary 64-bit value that
// may differ from it.
requestShape shapeOf(FuzzedDataProvider& provider) {
  requestShape shape;
  std::string type = provider.ConsumeRandomLengthString(64);
  switch (provider.ConsumeIntegralInRange(0, 3)) {
    case 0:
      break;
    case 1:
      shape.contentTypes = {"application/json"};
      break;
    case 2:
      shape.contentTypes = {std::move(type)};
      break;
    // Two Content-Type headers, the arbitrary one first.
    default:
      shape.contentTypes = {std::move(type), "application/json"};
  }
  const uint64_t length = provider.ConsumeIntegral<uint64_t>();
  const int declaredChoice = provider.ConsumeIntegralInRange(0, 2);
  shape.body = provider.ConsumeRemainingBytesAsString();
  if (declaredChoice == 1) shape.declared = shape.body.size();
  if (declaredChoice == 2) shape.declared = length;
  return shape;
}

// Copies only headers and declared length; the body is set apart, since the parted request serves
// it from its parts.
void fill(apitest::fakeRequest& request, const requestShape& shape) {
  for (const std::string& type : shape.contentTypes) {
    request.headers.add("Content-Type", type);
  }
  request.declared = shape.declared;
}

// A non-empty code is a rejection, so only the codes are compared; accepted jobs must also agree
// on printer, title and data bytes.
bool sameOutcome(printRequest& a, printRequest& b) {
  if (a.code != b.code) return false;
  if (!a.code.empty()) return true;
  return a.printer == b.printer && a.title == b.title &&
         a.data.bytes() == b.data.bytes();
}

// Only the first Content-Type is checked, and only when it is present and non-empty; an absent or
// empty one is not required to be JSON.
void checkAccepted(const requestShape& shape, printRequest& job) {
  check(json_verdicts::checkerAccepts(shape.body));
  check(!job.printer.empty());
  check(!job.data.bytes().empty());
  check(job.data.bytes().size() < shape.body.size());
  check(validTitle(job.title));
  if (!shape.contentTypes.empty() && !shape.contentTypes.front().empty()) {
    const Expected<std::string> type =
        parseMediaType(shape.contentTypes.front());
    check(type && *type == "application/json");
  }
  check(!shape.declared || *shape.declared <= kMaxPrintBody);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const uint32_t seed = provider.ConsumeIntegral<uint32_t>();
  const requestShape shape = shapeOf(provider);

  apitest::fakeRequest whole("POST", "/v1/print");
  fill(whole, shape);
  whole.body = shape.body;
  partedRequest parted(shape.body, seed);
  fill(parted, shape);

  // One response serves both reads, so the sends check below covers both.
  apitest::fakeResponse response;
  printRequest wholeJob;
  readPrintRequest(response, whole, wholeJob);
  printRequest partedJob;
  readPrintRequest(response, parted, partedJob);

  check(sameOutcome(wholeJob, partedJob));
  check(response.sends == 0);  // the handler writes the reply, not the reader
  if (wholeJob.code.empty()) {
    checkAccepted(shape, wholeJob);
  } else {
    // A rejection carries one of two codes, and kTooLarge only when a declared length exceeds
    // kMaxPrintBody.
    check(wholeJob.code == codes::kBadRequest ||
          wholeJob.code == codes::kTooLarge);
    check(wholeJob.code != codes::kTooLarge ||
          (shape.declared && *shape.declared > kMaxPrintBody));
  }
  return 0;
}
