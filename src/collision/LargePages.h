#pragma once
// An allocator for the world's large arrays that asks for 2 MiB pages where the system gives them
// on request. A crowd spread over a large level reads its cells, boxes and movers' records at
// random: on 4 KiB pages nearly every such read also misses the address cache, and a page walk
// costs about as much as the read itself. Arrays under 2 MiB, and systems without the request,
// get the usual allocation. Not installed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif

// On Linux a large array is mapped by itself and asks for 2 MiB pages; elsewhere, and under the
// address sanitizer (which checks only what its own allocator hands out), it comes from the heap.
#if defined(__linux__) && __has_include(<sys/mman.h>) && !defined(__SANITIZE_ADDRESS__)
#include <sys/mman.h>
#endif
#if defined(MADV_HUGEPAGE) && defined(MAP_ANONYMOUS)
#define VELTRANE_LARGE_PAGES 1
#else
#define VELTRANE_LARGE_PAGES 0
#endif

namespace veltrane {

template <typename T>
struct LargePageAllocator {
  using value_type = T;

  LargePageAllocator() = default;
  template <typename U>
  LargePageAllocator(const LargePageAllocator<U>&) {}  // NOLINT: allocators convert implicitly

  static constexpr size_t PAGE = size_t{2} << 20;

  static size_t roundedUp(size_t bytes) { return (bytes + PAGE - 1) / PAGE * PAGE; }

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
#if VELTRANE_LARGE_PAGES
    if (bytes >= PAGE) {
      // Fresh pages of its own, aligned and advised before anything touches them: memory the heap
      // hands back again was touched on small pages already, and keeps them.
      const size_t rounded = roundedUp(bytes);
      void* mapped =
          mmap(nullptr, rounded + PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) throw std::bad_alloc();
      char* const begin = static_cast<char*>(mapped);
      const uintptr_t address = reinterpret_cast<uintptr_t>(begin);
      char* const aligned = begin + ((PAGE - address % PAGE) % PAGE);
      if (aligned > begin) munmap(begin, static_cast<size_t>(aligned - begin));
      char* const end = aligned + rounded;
      if (end < begin + rounded + PAGE) {
        munmap(end, static_cast<size_t>(begin + rounded + PAGE - end));
      }
      // Only advice: refused, the array is on ordinary pages, which changes nothing but time.
      madvise(aligned, rounded, MADV_HUGEPAGE);
      return reinterpret_cast<T*>(aligned);
    }
#endif
    return static_cast<T*>(::operator new(bytes));
  }

  void deallocate(T* p, size_t n) {
#if VELTRANE_LARGE_PAGES
    if (n * sizeof(T) >= PAGE) {
      munmap(p, roundedUp(n * sizeof(T)));
      return;
    }
#endif
    ::operator delete(p);
    (void)n;
  }

  template <typename U>
  bool operator==(const LargePageAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const LargePageAllocator<U>&) const {
    return false;
  }
};

}  // namespace veltrane
