// Boost.JSON is compiled into the program from its headers, once, here.
#include <boost/json/src.hpp>
