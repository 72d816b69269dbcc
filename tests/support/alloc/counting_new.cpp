#include "support/alloc/counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local long threadAllocations = 0;
std::atomic<long> totalAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++threadAllocations;
  totalAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The nothrow form too (std::stable_partition's temporary buffer uses it): otherwise it would
// come from the library's allocator and go back through the free below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++threadAllocations;
  totalAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace kx::testing {

long ThreadAllocations() {
  return threadAllocations;
}

long TotalAllocations() {
  return totalAllocations.load(std::memory_order_relaxed);
}

}  // namespace kx::testing
