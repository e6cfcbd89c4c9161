#include "platform/large_blocks.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/timer_thread.h"

namespace {

// Mapped blocks are aligned at least to the smallest page of any platform.
constexpr size_t kMappedAlignment = 4096;

bool mappedBlock(size_t bytes, size_t alignment) {
  return bytes >= kLargeBlockMin && alignment <= kMappedAlignment;
}

void* heapAllocate(size_t bytes, size_t alignment) {
  if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    return ::operator new(bytes);
  }
  return ::operator new(bytes, std::align_val_t(alignment));
}

void heapFree(void* block, size_t alignment) {
  if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    return ::operator delete(block);
  }
  ::operator delete(block, std::align_val_t(alignment));
}

struct mapping {
  void* block = nullptr;
  size_t bytes = 0;  // as mapped
};

void unmap(const mapping& given) {
  if (given.block) unmapLargeBlock(given.block, given.bytes);
}

// The kept block and the blocks handed out again, which may be larger than
// their holders asked for. Shared with the timers that give the kept block
// back, so that a timer that fires after the memory has gone finds nothing.
struct keptBlocks {
  std::mutex mu;
  mapping kept;
  uint64_t keptGeneration = 0;  // which freeing kept it
  std::vector<mapping> reused;
  ~keptBlocks() { unmap(kept); }
};

// Gives back the kept block if it is still the one kept then.
void giveBackKept(const std::weak_ptr<keptBlocks>& weak, uint64_t generation) {
  const std::shared_ptr<keptBlocks> blocks = weak.lock();
  if (!blocks) return;
  mapping given;
  {
    std::lock_guard lock(blocks->mu);
    if (blocks->keptGeneration != generation) return;
    given = std::exchange(blocks->kept, mapping());
  }
  unmap(given);
}

class largeBlockResource final : public std::pmr::memory_resource {
 public:
  explicit largeBlockResource(std::chrono::milliseconds keep) : keep_(keep) {}

 private:
  void* do_allocate(size_t bytes, size_t alignment) override {
    if (!mappedBlock(bytes, alignment)) return heapAllocate(bytes, alignment);
    if (void* block = reuseKept(bytes)) return block;
    return mapLargeBlock(bytes);
  }

  void do_deallocate(void* block, size_t bytes, size_t alignment) override {
    if (!mappedBlock(bytes, alignment)) return heapFree(block, alignment);
    keep({block, mappedBytes(block, bytes)});
  }

  bool do_is_equal(const memory_resource& other) const noexcept override {
    return this == &other;
  }

  void* reuseKept(size_t bytes) {
    std::lock_guard lock(blocks_->mu);
    mapping& kept = blocks_->kept;
    if (!kept.block || kept.bytes < bytes) return nullptr;
    blocks_->reused.push_back(kept);
    return std::exchange(kept, mapping()).block;
  }

  size_t mappedBytes(void* block, size_t bytes) {
    std::lock_guard lock(blocks_->mu);
    auto& reused = blocks_->reused;
    const auto found =
        std::find_if(reused.begin(), reused.end(),
                     [block](const mapping& m) { return m.block == block; });
    if (found == reused.end()) return bytes;
    const size_t mapped = found->bytes;
    reused.erase(found);
    return mapped;
  }

  // Keeps the freed block in place of the one kept so far, and has it
  // given back once keep_ has passed without its reuse.
  void keep(const mapping& freed) {
    mapping dropped;
    uint64_t generation;
    {
      std::lock_guard lock(blocks_->mu);
      dropped = std::exchange(blocks_->kept, freed);
      generation = ++blocks_->keptGeneration;
    }
    unmap(dropped);
    const std::weak_ptr<keptBlocks> weak = blocks_;
    try {
      TimerThread::instance().add(
          TimerThread::Clock::now() + keep_,
          [weak, generation] { giveBackKept(weak, generation); });
    } catch (const std::exception&) {
      // Without a timer to give it back later, it goes back now.
      giveBackKept(weak, generation);
    }
  }

  const std::chrono::milliseconds keep_;
  const std::shared_ptr<keptBlocks> blocks_ = std::make_shared<keptBlocks>();
};

}  // namespace

std::pmr::memory_resource* largeBlockMemory() {
  // Never destroyed: threads still running at exit may free their blocks.
  static largeBlockResource* const memory =
      new largeBlockResource(kKeepFreedLargeBlock);
  return memory;
}

std::unique_ptr<std::pmr::memory_resource> newLargeBlockMemory(
    std::chrono::milliseconds keep) {
  return std::make_unique<largeBlockResource>(keep);
}
