// Memory for blocks that grow to many MiB, such as a print's decoded data.
//
// A block of kLargeBlockMin bytes or more is a mapping of its own, taken
// from the system (mmap, VirtualAlloc). The large block freed last is kept
// for the next one that fits, for a while (kKeepFreedLargeBlock for the
// process's memory), and then given back to the system: a run of prints
// reuses pages that are already there instead of taking a page fault for
// each 4 KiB of fresh memory (on a virtual machine tens of microseconds
// apiece), and an idle helper holds none of it. Smaller blocks come from
// the heap.
//
// A failed allocation throws std::bad_alloc. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <memory_resource>

inline constexpr size_t kLargeBlockMin = size_t{2} << 20;
inline constexpr std::chrono::seconds kKeepFreedLargeBlock{10};

// The process's large-block memory; never destroyed.
std::pmr::memory_resource* largeBlockMemory();
// Large-block memory of its own that keeps a freed block for keep.
std::unique_ptr<std::pmr::memory_resource> newLargeBlockMemory(
    std::chrono::milliseconds keep);

// The platform's part: a block of bytes in a mapping of its own, aligned
// to a page; throws std::bad_alloc.
void* mapLargeBlock(size_t bytes);
// Gives back a block that mapLargeBlock made for the same bytes.
void unmapLargeBlock(void* block, size_t bytes);
