#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "platform/thread_start.h"

namespace {

// The address space reserved for the stack of the calling thread: the
// regions that share the allocation of a local variable's page.
size_t currentStackReservation() {
  char local = 0;
  MEMORY_BASIC_INFORMATION region{};
  if (!::VirtualQuery(&local, &region, sizeof region)) return 0;
  const auto* base = static_cast<const char*>(region.AllocationBase);
  const char* at = base;
  while (::VirtualQuery(at, &region, sizeof region) &&
         region.AllocationBase == base) {
    at += region.RegionSize;
  }
  return static_cast<size_t>(at - base);
}

// The reservation of a thread started with this stack size.
size_t reservationOfThread(size_t stackSize) {
  std::mutex mu;
  std::condition_variable done;
  size_t reservation = 0;
  bool finished = false;
  const Error error = startThread(stackSize, [&] {
    const size_t measured = currentStackReservation();
    std::lock_guard lock(mu);
    reservation = measured;
    finished = true;
    done.notify_all();
  });
  EXPECT_FALSE(error) << error.message();
  if (error) return 0;
  std::unique_lock lock(mu);
  done.wait(lock, [&] { return finished; });
  return reservation;
}

// A size given to startThread is the stack's reservation, below the
// executable's default of 2 MiB that a thread started without a size gets;
// otherwise a thousand connection threads would not fit in the address
// space of the 32-bit build. (Wine never reserves less than 1 MiB, so under
// Wine the reservation is only known to lie between the two.)
TEST(ThreadStartTest, ConnectionThreadsReserveLessThanTheDefault) {
  const size_t byDefault = reservationOfThread(0);
  const size_t connection = reservationOfThread(connectionStackSize());
  EXPECT_GE(connection, connectionStackSize());
  EXPECT_LT(connection, byDefault);
}

}  // namespace
