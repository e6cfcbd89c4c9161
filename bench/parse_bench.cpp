// The reading of the largest print body on its own, without the network:
// the body comes from memory in the parts a socket gives, through the same
// code that reads a print request in the helper.
//   parse_bench [ROUNDS]
// Prints the median time of one reading and its rate over the body; each
// round starts with a fresh request, as each print does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "http/api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBodyLimit = 16 * 1024 * 1024;
constexpr size_t kSocketRead = 64 * 1024;

std::string base64Of(const std::string& data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve(data.size() / 3 * 4 + 4);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t i = 0; i + 2 < data.size(); i += 3) {
    const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) text += kAlphabet[(v >> shift) & 63];
  }
  return text;
}

// A request whose body comes from memory, at most one socket read a call.
class memoryRequest final : public httpRequest {
 public:
  explicit memoryRequest(const std::string& body) : body_(body) {}
  std::string_view method() const override { return "POST"; }
  std::string_view path() const override { return "/v1/print"; }
  std::string_view host() const override { return "127.0.0.1:17680"; }
  std::vector<std::string_view> headerValues(std::string_view) const override {
    return {};
  }
  std::optional<uint64_t> contentLength() const override {
    return body_.size();
  }
  Expected<size_t> readBody(char* out, size_t size) override {
    const size_t n = std::min({size, kSocketRead, body_.size() - read_});
    std::copy_n(body_.data() + read_, n, out);
    read_ += n;
    return n;
  }
  Context context() override { return Context::background(); }

 private:
  const std::string& body_;
  size_t read_ = 0;
};

class noResponse final : public httpResponse {
 public:
  void send(int, std::string_view) override {}
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const std::string pre =
      R"({"printer":"tcp://10.0.0.2:9100","title":"bench","data":")";
  const std::string post = "\"}";
  const size_t decoded = (kBodyLimit - pre.size() - post.size()) / 4 * 3;
  std::string data(decoded, '\0');
  std::mt19937_64 random{42};
  for (char& c : data) c = static_cast<char>(random());
  const std::string body = pre + base64Of(data) + post;

  std::vector<double> times;
  for (int round = 0; round <= rounds; ++round) {
    memoryRequest request(body);
    noResponse response;
    const auto start = Clock::now();
    printRequest out;
    readPrintRequest(response, request, out);
    const auto end = Clock::now();
    if (!out.code.empty() || std::string_view(out.data.bytes()) != data) {
      std::fprintf(stderr, "parse_bench: the body did not read back: %s\n",
                   out.message.c_str());
      return 1;
    }
    if (round > 0) {
      times.push_back(
          std::chrono::duration<double, std::milli>(end - start).count());
    }
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf(
      "reading a %zu-byte print body: %.2f ms (%.0f MiB/s), %d rounds\n",
      body.size(), median, body.size() / 1048576.0 / (median / 1000), rounds);
  return 0;
}
