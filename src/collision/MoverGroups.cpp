#include "MoverGroups.h"

namespace veltrane {

// The links are plain integers read and written with the compiler's atomic operations: relaxed
// order is enough, since a link only ever points at a smaller id of the same group, and whatever
// a thread reads is such an id. The step's end (the pool's wait) orders them for everyone else.
static inline int32_t loadLink(const int32_t* link) {
  return __atomic_load_n(link, __ATOMIC_RELAXED);
}

void MoverGroups_resize(MoverGroups* self, int32_t numberOfMovers) {
  const size_t count = static_cast<size_t>(numberOfMovers);
  if (self->parent.size() < count) {
    self->parent.resize(count);
    self->next.resize(count);
  }
  self->numberOfMovers = numberOfMovers;
}

void MoverGroups_start(MoverGroups* self, int32_t begin, int32_t end) {
  for (int32_t mover = begin; mover < end; ++mover) {
    self->parent[static_cast<size_t>(mover)] = mover;
  }
}

void MoverGroups_reset(MoverGroups* self, int32_t numberOfMovers) {
  MoverGroups_resize(self, numberOfMovers);
  MoverGroups_start(self, 0, numberOfMovers);
}

int32_t MoverGroups_find(MoverGroups* self, int32_t mover) {
  int32_t* parent = self->parent.data();
  for (;;) {
    const int32_t up = loadLink(&parent[mover]);
    if (up == mover) {
      return mover;
    }
    const int32_t upper = loadLink(&parent[up]);
    // Halving the path: upper is as much an ancestor as up, so any thread's write is right.
    if (upper != up) {
      __atomic_store_n(&parent[mover], upper, __ATOMIC_RELAXED);
    }
    mover = upper;
  }
}

void MoverGroups_join(MoverGroups* self, int32_t a, int32_t b) {
  int32_t* parent = self->parent.data();
  for (;;) {
    a = MoverGroups_find(self, a);
    b = MoverGroups_find(self, b);
    if (a == b) {
      return;
    }
    if (a < b) {
      const int32_t swap = a;
      a = b;
      b = swap;
    }
    // a is the larger root: link it under b, unless another thread linked it meanwhile.
    int32_t expected = a;
    if (__atomic_compare_exchange_n(&parent[a], &expected, b, false, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED)) {
      return;
    }
  }
}

void MoverGroups_flatten(MoverGroups* self, int32_t begin, int32_t end) {
  for (int32_t mover = begin; mover < end; ++mover) {
    const int32_t root = MoverGroups_find(self, mover);
    __atomic_store_n(&self->parent[static_cast<size_t>(mover)], root, __ATOMIC_RELAXED);
    self->next[static_cast<size_t>(mover)] = -1;
  }
}

void MoverGroups_link(MoverGroups* self) {
  const int32_t* parent = self->parent.data();
  int32_t* next = self->next.data();
  // Descending, each member goes in front of its group's list, which its root heads: the root is
  // the group's smallest id, so it is never put in front of anything.
  for (int32_t mover = self->numberOfMovers - 1; mover >= 0; --mover) {
    const int32_t root = parent[mover];
    if (root != mover) {
      next[mover] = next[root];
      next[root] = mover;
    }
  }
}

}  // namespace veltrane
