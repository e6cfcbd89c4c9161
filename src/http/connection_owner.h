// The user check at the accept point: a connection from another user's
// program is closed without a reply, so that on a machine with several
// users the page of another user's browser sees no helper at all.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "data/logfile.h"

// Looks up the owner of the connection's other end once. True when it is a
// program of this user, or when the system cannot name its owner (no row
// for it, or an owner that names no process: logged, and served as
// before); false, logged, for another user's program or one whose user
// cannot be asked.
bool ownerAdmits(boost::asio::ip::tcp::socket& socket, const Logger& log);
