/*
 * Checks the router with two scripted backends that record every print and answer with distinct
 * errors. A test can therefore tell which backend was chosen both from the returned error and from
 * the recorded calls. The route table varies case, slash count, a leading space, the empty name
 * and an embedded NUL. The listing tests show that only the local backend is asked and that its
 * result or error comes back unchanged.
 */
#include "print/backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Records every print it is given and answers with a fixed list and error.
class ScriptedBackend : public Backend {
 public:
  struct Call {
    std::string printer, title, data;
    bool operator==(const Call&) const = default;
  };

  ScriptedBackend(std::vector<Printer> printers, Error printError)
      : printers_(std::move(printers)), printError_(std::move(printError)) {}

  Expected<std::vector<Printer>> List(const Context&) override {
    ++lists;
    if (listError) return Unexpected(listError);
    return printers_;
  }
  Error Print(const Context&, std::string_view printer, std::string_view title,
              std::string_view data) override {
    calls.push_back(
        {std::string(printer), std::string(title), std::string(data)});
    return printError_;
  }

  std::vector<Call> calls;
  int lists = 0;
  Error listError;

 private:
  std::vector<Printer> printers_;
  Error printError_;
};

const Error kLocalError = Error::make("local failed");
const Error kNetError = Error::make("net failed");

class RouterTest : public testing::Test {
 protected:
  std::shared_ptr<ScriptedBackend> local = std::make_shared<ScriptedBackend>(
      std::vector<Printer>{{"Office", true}, {"tcp-lab", false}}, kLocalError);
  std::shared_ptr<ScriptedBackend> net =
      std::make_shared<ScriptedBackend>(std::vector<Printer>{}, kNetError);
  router routes{local, net};
};

struct RouteCase {
  std::string printer;
  bool toNet;
};

const RouteCase kRoutes[] = {
    {"tcp://10.0.0.5:9100", true},
    {"tcp://[10.0.0.5]:9100", true},
    {"tcp://", true},
    {"tcp://printer", true},  // malformed: for the network backend to refuse
    {"TCP://10.0.0.5:9100", false},
    {"Tcp://10.0.0.5:9100", false},
    {"tcp:/10.0.0.5:9100", false},
    {"tcp:", false},
    {" tcp://10.0.0.5:9100", false},
    {"Office", false},
    {"", false},
    {std::string("tcp\0//10.0.0.5:9100", 19), false},
};

TEST_F(RouterTest, PrintGoesByPrefix) {
  for (const RouteCase& c : kRoutes) {
    local->calls.clear();
    net->calls.clear();
    const Error err = routes.Print(Context::background(), c.printer, "Title",
                                   std::string("data\0bytes", 10));
    const ScriptedBackend::Call call{c.printer, "Title",
                                     std::string("data\0bytes", 10)};
    const Error& expected = c.toNet ? kNetError : kLocalError;
    EXPECT_TRUE(err.is(expected)) << c.printer << ": " << err.message();
    EXPECT_EQ(err.message(), expected.message()) << c.printer;
    // The bool count builds one expected call for the chosen backend and none for the other.
    EXPECT_EQ(net->calls, std::vector<ScriptedBackend::Call>(c.toNet, call))
        << c.printer;
    EXPECT_EQ(local->calls, std::vector<ScriptedBackend::Call>(!c.toNet, call))
        << c.printer;
  }
}

TEST_F(RouterTest, ListIsTheLocalListEvenAfterNetworkPrints) {
  routes.Print(Context::background(), "tcp://10.0.0.5:9100", "t", "x");
  ASSERT_EQ(net->calls.size(), 1u);
  const Expected<std::vector<Printer>> printers =
      routes.List(Context::background());
  ASSERT_TRUE(printers.has_value());
  EXPECT_EQ(*printers,
            (std::vector<Printer>{{"Office", true}, {"tcp-lab", false}}));
  EXPECT_EQ(local->lists, 1);
  EXPECT_EQ(net->lists, 0);
}

TEST_F(RouterTest, ListErrorPassesThrough) {
  local->listError = Error::make("EnumPrintersW: access denied");
  const Expected<std::vector<Printer>> printers =
      routes.List(Context::background());
  ASSERT_FALSE(printers.has_value());
  EXPECT_TRUE(printers.error().is(local->listError));
}

TEST_F(RouterTest, SuccessPassesThrough) {
  auto quiet =
      std::make_shared<ScriptedBackend>(std::vector<Printer>{}, Error());
  router plain{quiet, quiet};
  // An empty Error converts to false, so success passes through from both routes.
  EXPECT_FALSE(plain.Print(Context::background(), "Office", "t", "x"));
  EXPECT_FALSE(
      plain.Print(Context::background(), "tcp://10.0.0.5:9100", "t", "x"));
  EXPECT_EQ(quiet->calls.size(), 2u);
}

}  // namespace
