// One print of the largest body through a serving helper against the limit
// of this machine for the same bytes, all on the C++ side so that neither
// figure is slowed by its sinks:
//   print_bench HELPER_PID PRINTER_NETNS_FILE PRINTER_ADDRESS ORIGIN ROUNDS
// Each round (after one not counted), with the same random bytes:
//   helper: POST /v1/print to tcp://PRINTER_ADDRESS:9100, from the first
//     byte sent to the reply's last; the reply must be 200 with the decoded
//     size and the printer must get exactly the data;
//   limit: the same request uploaded to a plain sink on loopback (until it
//     has read all), plus a plain copy of the decoded bytes to the same
//     printer (connect, write, close: what the helper does before it can
//     reply);
//   memory: the helper's peak resident size during its print above idle.
// The order of the two alternates by round. Progress goes to stderr; the
// last line on stdout is one JSON object of medians. Needs root (it enters
// the printer's network namespace for its listener).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBodyLimit = 16 * 1024 * 1024;
constexpr int kHelperPort = 17680;
constexpr int kPrinterPort = 9100;
constexpr size_t kReadBuffer = 256 * 1024;
constexpr int kSocketSeconds = 60;
constexpr auto kPause = std::chrono::milliseconds(200);

double millis(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "print_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string errnoText() { return std::strerror(errno); }

sockaddr_in addressOf(const std::string& ip, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
    fail("not an IPv4 address: " + ip);
  }
  return address;
}

int connectTo(const sockaddr_in& address) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) fail("socket: " + errnoText());
  timeval limit{kSocketSeconds, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    fail("connect: " + errnoText());
  }
  return s;
}

void sendAll(int s, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("send: " + errnoText());
    sent += n;
  }
}

uint16_t localPort(int s) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A position-dependent sum over 8-byte words of the bytes as they arrive in
// pieces of any size, to tell that the printer got exactly the data; cheap
// enough not to slow the printer's reading.
struct checksum {
  static constexpr uint64_t kFactor = 0x9E3779B97F4A7C15ull;
  uint64_t value = 1;
  uint64_t count = 0;
  unsigned char part[8] = {};
  size_t partSize = 0;

  void word(const unsigned char* bytes) {
    uint64_t w;
    std::memcpy(&w, bytes, sizeof w);
    value = (value + w) * kFactor;
  }
  void add(const char* data, size_t size) {
    auto bytes = reinterpret_cast<const unsigned char*>(data);
    count += size;
    if (partSize != 0) {
      size_t take = std::min(sizeof part - partSize, size);
      std::memcpy(part + partSize, bytes, take);
      partSize += take;
      bytes += take;
      size -= take;
      if (partSize < sizeof part) return;
      word(part);
      partSize = 0;
    }
    for (; size >= 8; bytes += 8, size -= 8) word(bytes);
    std::memcpy(part, bytes, size);
    partSize = size;
  }
  uint64_t done() const {
    uint64_t last = 0;
    std::memcpy(&last, part, partSize);
    return ((value + last) * kFactor) ^ count;
  }
};

struct job {
  uint16_t peer = 0;
  uint64_t bytes = 0;
  uint64_t sum = 0;
};

// The network printer: a listener in the printer's namespace that reads
// each connection to its end through one buffer and queues what it got.
class printerSink {
 public:
  void start(const std::string& netnsFile, const std::string& ip) {
    std::thread(&printerSink::serve, this, netnsFile, ip).detach();
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return state_ != 0; });
    if (state_ < 0) fail(why_);
  }

  job take(uint16_t peer) {
    std::unique_lock lock(mu_);
    auto until = Clock::now() + std::chrono::seconds(kSocketSeconds);
    for (;;) {
      for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
        if (peer == 0 || it->peer == peer) {
          job taken = *it;
          jobs_.erase(it);
          return taken;
        }
      }
      if (cv_.wait_until(lock, until) == std::cv_status::timeout) {
        fail("the printer saw no job end");
      }
    }
  }

  size_t pending() {
    std::lock_guard lock(mu_);
    return jobs_.size();
  }

 private:
  void ready(int state, std::string why) {
    std::lock_guard lock(mu_);
    state_ = state;
    why_ = std::move(why);
    cv_.notify_all();
  }

  void serve(std::string netnsFile, std::string ip) {
    int ns = open(netnsFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
      return ready(-1, "cannot enter " + netnsFile + ": " + errnoText());
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = addressOf(ip, kPrinterPort);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
            0 ||
        listen(listener, 16) != 0) {
      return ready(-1, "the printer cannot listen: " + errnoText());
    }
    ready(1, "");
    std::vector<char> buffer(kReadBuffer);
    for (;;) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      int c = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                      SOCK_CLOEXEC);
      if (c < 0) continue;
      job got;
      got.peer = ntohs(peer.sin_port);
      checksum sum;
      for (;;) {
        ssize_t n = read(c, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sum.add(buffer.data(), n);
        got.bytes += n;
      }
      close(c);
      got.sum = sum.done();
      std::lock_guard lock(mu_);
      jobs_.push_back(got);
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<job> jobs_;
  int state_ = 0;
  std::string why_;
};

long statusKib(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) {
      return std::atol(line.c_str() + field.size() + 1);
    }
  }
  fail("no " + field + " for process " + std::to_string(pid));
}

// Sets the peak resident size back to the current one.
void resetPeak(int pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

double helperPrint(const std::string& request, size_t decoded) {
  int s = connectTo(addressOf("127.0.0.1", kHelperPort));
  auto start = Clock::now();
  sendAll(s, request);
  std::string reply;
  std::vector<char> buffer(64 * 1024);
  // Up to the end of the body that Content-Length announces.
  size_t end = std::string::npos;
  while (end == std::string::npos || reply.size() < end) {
    ssize_t n = read(s, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("reading the print's reply: " + errnoText());
    if (n == 0) break;
    reply.append(buffer.data(), n);
    size_t headEnd = reply.find("\r\n\r\n");
    size_t length = reply.find("Content-Length: ");
    if (end == std::string::npos && headEnd != std::string::npos &&
        length != std::string::npos && length < headEnd) {
      end = headEnd + 4 + std::atol(reply.c_str() + length + 16);
    }
  }
  double elapsed = millis(start, Clock::now());
  close(s);
  std::string want = "\"bytes\":" + std::to_string(decoded) + "}";
  if (!reply.starts_with("HTTP/1.1 200 ") ||
      reply.find(want) == std::string::npos) {
    fail("the print was answered: " + reply.substr(0, 300));
  }
  return elapsed;
}

// The request to a plain sink on loopback, until the sink has read it all.
double upload(const std::string& request) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = addressOf("127.0.0.1", 0);
  socklen_t length = sizeof address;
  if (listener < 0 ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) !=
          0) {
    fail("the loopback sink: " + errnoText());
  }
  int s = connectTo(address);
  int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) fail("the loopback sink: accept: " + errnoText());
  close(listener);
  size_t got = 0;
  Clock::time_point last;
  std::thread sink([&] {
    std::vector<char> buffer(kReadBuffer);
    for (;;) {
      ssize_t n = read(c, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
      last = Clock::now();
    }
  });
  auto start = Clock::now();
  sendAll(s, request);
  close(s);
  sink.join();
  close(c);
  if (got != request.size()) fail("the loopback sink read too little");
  return millis(start, last);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string base64(const std::string& data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve(data.size() / 3 * 4);
  auto bytes = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t i = 0; i + 2 < data.size(); i += 3) {
    uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    text += kAlphabet[v >> 18];
    text += kAlphabet[v >> 12 & 63];
    text += kAlphabet[v >> 6 & 63];
    text += kAlphabet[v & 63];
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    fail(
        "usage: print_bench HELPER_PID PRINTER_NETNS_FILE PRINTER_ADDRESS "
        "ORIGIN ROUNDS");
  }
  const int pid = std::atoi(argv[1]);
  const std::string netnsFile = argv[2], ip = argv[3], origin = argv[4];
  const int rounds = std::atoi(argv[5]);
  if (rounds < 1) fail("ROUNDS must be at least 1");

  // The largest multiple of three random bytes whose body fits the limit.
  const std::string printer =
      "tcp://" + ip + ":" + std::to_string(kPrinterPort);
  const std::string head =
      "{\"printer\":\"" + printer + "\",\"title\":\"bench\",\"data\":\"";
  const std::string tail = "\"}";
  const size_t size = (kBodyLimit - head.size() - tail.size()) / 4 * 3;
  std::string data(size, '\0');
  std::mt19937_64 random{std::random_device{}()};
  for (char& byte : data) byte = static_cast<char>(random());
  checksum dataSum;
  dataSum.add(data.data(), data.size());
  const std::string body = head + base64(data) + tail;
  const std::string request =
      "POST /v1/print HTTP/1.1\r\nHost: 127.0.0.1:" +
      std::to_string(kHelperPort) + "\r\nOrigin: " + origin +
      "\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;

  printerSink sink;
  sink.start(netnsFile, ip);
  const sockaddr_in printerAddress = addressOf(ip, kPrinterPort);
  auto check = [&](const job& got, const char* who) {
    if (got.bytes != size || got.sum != dataSum.done()) {
      fail(std::string("the printer did not get exactly the data from ") + who);
    }
  };

  const long idleKib = statusKib(pid, "VmRSS");
  std::vector<double> helperTimes, uploadTimes, copyTimes, peaks;
  for (int round = 0; round <= rounds; ++round) {
    double helper = 0, up = 0, copy = 0, peak = 0;
    auto helperPhase = [&] {
      resetPeak(pid);
      helper = helperPrint(request, size);
      check(sink.take(0), "the helper");
      peak = (statusKib(pid, "VmHWM") - idleKib) * 1024.0;
    };
    auto limitPhase = [&] {
      up = upload(request);
      auto start = Clock::now();
      int s = connectTo(printerAddress);
      sendAll(s, data);
      uint16_t port = localPort(s);
      close(s);
      copy = millis(start, Clock::now());
      check(sink.take(port), "the plain copy");
    };
    if (round % 2) {
      helperPhase();
      std::this_thread::sleep_for(kPause);
      limitPhase();
    } else {
      limitPhase();
      std::this_thread::sleep_for(kPause);
      helperPhase();
    }
    std::this_thread::sleep_for(kPause);
    if (sink.pending() != 0) fail("the printer got a job from no one");
    std::fprintf(stderr,
                 "round %d%s: helper %.1f ms, limit %.1f ms = upload %.1f + "
                 "copy %.1f\n",
                 round, round ? "" : " (warm-up)", helper, up + copy, up, copy);
    if (round == 0) continue;
    helperTimes.push_back(helper);
    uploadTimes.push_back(up);
    copyTimes.push_back(copy);
    peaks.push_back(peak);
  }
  std::printf(
      "{\"helper_ms\":%.3f,\"upload_ms\":%.3f,\"copy_ms\":%.3f,"
      "\"peak_above_idle\":%.0f,\"request_bytes\":%zu,\"data_bytes\":%zu}\n",
      median(helperTimes), median(uploadTimes), median(copyTimes),
      median(peaks), request.size(), size);
  return 0;
}
