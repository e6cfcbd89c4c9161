#include "http/accept_error.h"

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>

namespace asio = boost::asio;
namespace errc = boost::system::errc;

acceptAction acceptErrorAction(const boost::system::error_code& error) {
  // The client reset or abandoned its connection before it was accepted
  // (on Windows a reset comes out of accept itself); Linux also passes on
  // the network errors of the pending connection, to be retried.
  if (error == asio::error::connection_aborted ||
      error == asio::error::connection_reset ||
      error == asio::error::interrupted || error == asio::error::would_block ||
      error == asio::error::try_again || error == asio::error::network_down ||
      error == asio::error::network_unreachable ||
      error == asio::error::host_unreachable ||
      error == asio::error::timed_out || error == errc::protocol_error ||
      error == errc::no_protocol_option ||
      error == errc::operation_not_supported ||
      error == errc::operation_not_permitted) {
    return acceptAction::kRetry;
  }
  // Descriptors of the process or the system, buffers or memory.
  if (error == asio::error::no_descriptors ||
      error == errc::too_many_files_open_in_system ||
      error == asio::error::no_buffer_space ||
      error == asio::error::no_memory || error == errc::not_enough_memory) {
    return acceptAction::kPauseAndRetry;
  }
  return acceptAction::kStop;
}
