// Time to decode one maximum-size stdio print line: 2,796,204 characters of
// base64 for 2,097,152 bytes of data, through the same decoder the service
// uses (JSON reading with the data streamed into the strict base64 decoder).
#include <benchmark/benchmark.h>

#include <string>

#include "stdio_service.h"

namespace {

std::string maximumPrintLine() {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string data;
  data.reserve(kStdioMaxDataText);
  for (size_t i = 0; i < kStdioMaxDataText; ++i) data += kAlphabet[i * 7 % 64];
  // The last quantum must carry no unused bits: "AAAA" decodes cleanly.
  data.replace(data.size() - 4, 4, "AAAA");
  return R"({"id":"bench","op":"print","printer":"P","data":")" + data + "\"}";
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
BENCHMARK(BM_DecodeMaximumPrintLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
