/*
 * Checks acceptErrorAction against a table with one row per accept failure. An error that ends
 * only the pending connection gives kRetry. Running out of descriptors, buffers or memory, whether
 * in the process or the system, gives kPauseAndRetry. Only errors of the listener itself give
 * kStop, and a cancelled accept counts as one of them.
 */
#include "http/accept_error.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>

namespace {

namespace asio = boost::asio;
namespace errc = boost::system::errc;
using boost::system::error_code;

// operation_aborted sits with kStop, so a cancelled accept ends serving instead of being retried
// like the connection errors above it.
TEST(AcceptErrorTest, OnlyAFailedListenerEndsServing) {
  struct {
    const char* name;
    error_code error;
    acceptAction action;
  } const cases[] = {
      {"reset by its client", asio::error::connection_reset,
       acceptAction::kRetry},
      {"aborted by its client", asio::error::connection_aborted,
       acceptAction::kRetry},
      {"interrupted", asio::error::interrupted, acceptAction::kRetry},
      {"would block", asio::error::would_block, acceptAction::kRetry},
      {"network down for the pending connection", asio::error::network_down,
       acceptAction::kRetry},
      {"host unreachable", asio::error::host_unreachable, acceptAction::kRetry},
      {"protocol error", errc::make_error_code(errc::protocol_error),
       acceptAction::kRetry},
      {"descriptors of the process", asio::error::no_descriptors,
       acceptAction::kPauseAndRetry},
      {"descriptors of the system",
       errc::make_error_code(errc::too_many_files_open_in_system),
       acceptAction::kPauseAndRetry},
      {"out of buffers", asio::error::no_buffer_space,
       acceptAction::kPauseAndRetry},
      {"out of memory", asio::error::no_memory, acceptAction::kPauseAndRetry},
      {"listener closed", asio::error::bad_descriptor, acceptAction::kStop},
      {"not a socket", asio::error::not_socket, acceptAction::kStop},
      {"not listening", asio::error::invalid_argument, acceptAction::kStop},
      {"operation cancelled", asio::error::operation_aborted,
       acceptAction::kStop},
  };
  // Each failure prints the case name with the error's own message, so a wrong mapping is told
  // apart from a wrong error code in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(acceptErrorAction(c.error), c.action)
        << c.name << ": " << c.error.message();
  }
}

}  // namespace
