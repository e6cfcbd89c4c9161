// Time to decode one maximum-size stdio print line: 2,796,204 characters of
// base64 for 2,097,152 bytes of data, through the same decoder the service
// uses (JSON reading with the data streamed into the strict base64 decoder).
// Beside it, as the peer, a plain scalar table decode of the same base64 text
// into a buffer kept between iterations: what decoding costs with no JSON,
// no streaming and no allocation.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "stdio/stdio_service.h"

namespace {

const std::string& maximumDataText() {
  static const std::string data = [] {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve(kStdioMaxDataText);
    for (size_t i = 0; i < kStdioMaxDataText; ++i) {
      text += kAlphabet[i * 7 % 64];
    }
    // The last quantum must carry no unused bits: "AAAA" decodes cleanly.
    text.replace(text.size() - 4, 4, "AAAA");
    return text;
  }();
  return data;
}

std::string maximumPrintLine() {
  return R"({"id":"bench","op":"print","printer":"P","data":")" +
         maximumDataText() + "\"}";
}

void BM_DecodeMaximumPrintLine(benchmark::State& state) {
  const std::string line = maximumPrintLine();
  for (auto _ : state) {
    StdioRequest request;
    const std::string_view code = decodeStdio(line, request);
    if (!code.empty() || request.dataError) {
      state.SkipWithError("the line did not decode");
      break;
    }
    benchmark::DoNotOptimize(request.data.bytes().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_DecodeMaximumPrintLine)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> scalarTable() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint8_t i = 0; i < 64; ++i) {
    table[static_cast<uint8_t>(kAlphabet[i])] = i;
  }
  return table;
}

// The textbook decoder: four table lookups per three bytes, every character
// checked. Unpadded text only (the benchmark's text has no padding); returns
// the number of bytes written, or -1 for a character outside the alphabet.
int64_t scalarDecode(std::string_view text, uint8_t* out) {
  static constexpr std::array<uint8_t, 256> kTable = scalarTable();
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  uint8_t* start = out;
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    const uint8_t a = kTable[in[i]], b = kTable[in[i + 1]],
                  c = kTable[in[i + 2]], d = kTable[in[i + 3]];
    if ((a | b | c | d) == kInvalid || ((a | b | c | d) & 0xC0)) return -1;
    const uint32_t bits = (uint32_t{a} << 18) | (uint32_t{b} << 12) |
                          (uint32_t{c} << 6) | uint32_t{d};
    *out++ = static_cast<uint8_t>(bits >> 16);
    *out++ = static_cast<uint8_t>(bits >> 8);
    *out++ = static_cast<uint8_t>(bits);
  }
  return out - start;
}

void BM_ScalarTableDecode(benchmark::State& state) {
  const std::string& text = maximumDataText();
  std::string out(text.size() / 4 * 3, '\0');
  for (auto _ : state) {
    const int64_t written =
        scalarDecode(text, reinterpret_cast<uint8_t*>(out.data()));
    if (written != static_cast<int64_t>(out.size())) {
      state.SkipWithError("the text did not decode");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ScalarTableDecode)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
