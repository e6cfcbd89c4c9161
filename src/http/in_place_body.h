// The body type of a request's parser. Like Beast's buffer_body it puts
// the body's bytes into a buffer the reader gives, one read at a time; for
// bytes the reader has already received straight into that buffer it only
// counts them, so a large body is not copied once more on its way.
#pragma once

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>

struct inPlaceBody {
  struct value_type {
    char* data = nullptr;  // where the next bytes go
    size_t size = 0;       // room at data
    // The bytes put are already at data: counted, not copied.
    bool inPlace = false;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body)
        : body_(body) {}

    void init(const boost::optional<uint64_t>&,
              boost::beast::error_code& error) {
      error = {};
    }

    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers,
               boost::beast::error_code& error) {
      if (!body_.data) {
        error = boost::beast::http::error::need_buffer;
        return 0;
      }
      const size_t offered = boost::asio::buffer_size(buffers);
      const size_t taken =
          body_.inPlace
              ? std::min(offered, body_.size)
              : boost::asio::buffer_copy(
                    boost::asio::buffer(body_.data, body_.size), buffers);
      body_.data += taken;
      body_.size -= taken;
      error = taken == offered ? boost::beast::error_code()
                               : boost::beast::error_code(
                                     boost::beast::http::error::need_buffer);
      return taken;
    }

    void finish(boost::beast::error_code& error) { error = {}; }

   private:
    value_type& body_;
  };
};
