// Replaces operator new so that a test can make every allocation on its thread fail, as when
// memory runs out, or every allocation of the process from then on, as when it runs out for good. Left out of sanitizer
// builds, whose runtimes own operator new.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

extern thread_local bool allocations_fail;
extern std::atomic<bool> memory_gone;

void* operator new(std::size_t size) {
  if (allocations_fail || memory_gone.load(std::memory_order_relaxed)) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void operator delete(void* memory) noexcept { std::free(memory); }

void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }

void operator delete(void* memory, const std::nothrow_t& /*unused*/) noexcept { std::free(memory); }
