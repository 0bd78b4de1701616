#pragma once
// An allocator for the world's large arrays that asks for 2 MiB pages where the system gives them
// on request. A crowd spread over a large level reads its cells, boxes and movers' records at
// random: on 4 KiB pages nearly every such read also misses the address cache, and a page walk
// costs about as much as the read itself. Arrays under 2 MiB, and systems without the request,
// get the usual allocation. Not installed.
#include <cstddef>
#include <cstdlib>
#include <new>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace veltrane {

template <typename T>
struct LargePageAllocator {
  using value_type = T;

  LargePageAllocator() = default;
  template <typename U>
  LargePageAllocator(const LargePageAllocator<U>&) {}  // NOLINT: allocators convert implicitly

  static constexpr size_t PAGE = size_t{2} << 20;

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
#if defined(MADV_HUGEPAGE)
    if (bytes >= PAGE) {
      const size_t rounded = (bytes + PAGE - 1) / PAGE * PAGE;
      void* p = std::aligned_alloc(PAGE, rounded);
      if (p == nullptr) throw std::bad_alloc();
      // Only advice: refused, the array is on ordinary pages, which changes nothing but time.
      madvise(p, rounded, MADV_HUGEPAGE);
      return static_cast<T*>(p);
    }
#endif
    return static_cast<T*>(::operator new(bytes));
  }

  void deallocate(T* p, size_t n) {
#if defined(MADV_HUGEPAGE)
    if (n * sizeof(T) >= PAGE) {
      std::free(p);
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
