// Throughput of a network print against a plain blocking socket write of the
// same 16 MiB to the same loopback sink, in one run. Both open a connection,
// write all the data and close it for each iteration. After the table, the
// median throughput of each and their ratio are printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "print/netprint.h"

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr size_t kDataSize = 16u << 20;
constexpr const char* kBackendName = "BM_NetBackendPrint";
constexpr const char* kPlainName = "BM_PlainSocketWrite";

// A loopback listener that reads every connection as fast as it can and
// throws the bytes away, on a thread of its own.
class sink {
 public:
  sink() : acceptor_(io_), socket_(io_), buffer_(1 << 20) {
    const asio::ip::tcp::endpoint any(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(any.protocol());
    acceptor_.bind(any);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    acceptNext();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~sink() {
    io_.stop();
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  void acceptNext() {
    acceptor_.async_accept(socket_, [this](const error_code& e) {
      if (!e) readMore();
    });
  }
  void readMore() {
    socket_.async_read_some(asio::buffer(buffer_),
                            [this](const error_code& e, size_t) {
                              if (!e) return readMore();
                              error_code ignored;
                              socket_.close(ignored);
                              acceptNext();
                            });
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket socket_;
  std::vector<char> buffer_;
  uint16_t port_ = 0;
  std::thread thread_;
};

sink& theSink() {
  static sink* instance = new sink();
  return *instance;
}

const std::string& benchData() {
  static const std::string data = [] {
    std::string bytes(kDataSize, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<char>((i ^ (i >> 8) ^ (i >> 16)) & 0xFF);
    }
    return bytes;
  }();
  return data;
}

void BM_NetBackendPrint(benchmark::State& state) {
  auto backend = newNetBackend();
  backend->allow = [](const netPrinterAddr& printer) {
    return printer.address[0] == 127;
  };
  const std::string name =
      "tcp://127.0.0.1:" + std::to_string(theSink().port());
  const std::string& data = benchData();
  for (auto _ : state) {
    const Error err = backend->Print(Context::background(), name, "", data);
    if (err) {
      state.SkipWithError(err.message().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}

size_t allThatIsLeft(const error_code& error, size_t) {
  return error ? 0 : std::numeric_limits<size_t>::max();
}

void BM_PlainSocketWrite(benchmark::State& state) {
  const asio::ip::tcp::endpoint target(asio::ip::address_v4::loopback(),
                                       theSink().port());
  const std::string& data = benchData();
  asio::io_context io;
  for (auto _ : state) {
    asio::ip::tcp::socket socket(io);
    error_code error;
    socket.connect(target, error);
    // Like a write(2) loop: each blocking send offers all that is left.
    if (!error) asio::write(socket, asio::buffer(data), allThatIsLeft, error);
    if (!error) socket.close(error);
    if (error) {
      state.SkipWithError(error.message().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}

BENCHMARK(BM_NetBackendPrint)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSocketWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints the table as usual and keeps each benchmark's throughput.
class throughputReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      rates_[run.run_name.function_name].push_back(rate->second.value);
    }
  }

  // The median rate of a benchmark; zero when it did not run.
  double median(const std::string& name) const {
    const auto found = rates_.find(name);
    if (found == rates_.end() || found->second.empty()) return 0;
    std::vector<double> values = found->second;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  throughputReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double backend = reporter.median(kBackendName);
  const double plain = reporter.median(kPlainName);
  if (backend > 0 && plain > 0) {
    std::printf(
        "network print %.1f MiB/s, plain socket write %.1f MiB/s, "
        "ratio %.1f%%\n",
        backend / (1 << 20), plain / (1 << 20), 100.0 * backend / plain);
  }
  return 0;
}
