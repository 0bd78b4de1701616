#include "MoverGroups.h"

#include <algorithm>

#include "CollisionWorldInternal.h"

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

// A cell of a packed horde holds ten or more movers, nearly all touching: dozens of pairs, but the
// group needs only one join a mover. The pairs are joined first among the cell's movers on this
// thread's stack, then each mover once into the shared links, where joins from several threads
// contend for the same few roots. A cell fuller than this is joined pair by pair.
static const int32_t MAX_MOVERS_JOINED_IN_A_CELL = 64;

void MoverGroups_joinTouching(MoverGroups* self, const int32_t* movers, int32_t count,
                              const collisionHull* hulls) {
  if (count < 2) {
    return;
  }
  // A spread crowd's cells hold one to three movers: their pairs are as few as the joins.
  if (count <= 3 || count > MAX_MOVERS_JOINED_IN_A_CELL) {
    for (int32_t i = 0; i < count; ++i) {
      const collisionHull h = hulls[movers[i]];
      for (int32_t j = i + 1; j < count; ++j) {
        if (CollisionWorld_hullsOverlap(h, hulls[movers[j]])) {
          MoverGroups_join(self, movers[i], movers[j]);
        }
      }
    }
    return;
  }
  collisionHull local[MAX_MOVERS_JOINED_IN_A_CELL];
  int32_t up[MAX_MOVERS_JOINED_IN_A_CELL];
  for (int32_t i = 0; i < count; ++i) {
    local[i] = hulls[movers[i]];
    up[i] = i;
  }
  auto findLocal = [&up](int32_t k) {
    while (up[k] != k) {
      up[k] = up[up[k]];
      k = up[k];
    }
    return k;
  };
  for (int32_t i = 0; i < count; ++i) {
    const collisionHull h = local[i];
    for (int32_t j = i + 1; j < count; ++j) {
      if (CollisionWorld_hullsOverlap(h, local[j])) {
        const int32_t a = findLocal(i);
        const int32_t b = findLocal(j);
        up[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  for (int32_t k = 1; k < count; ++k) {
    const int32_t root = findLocal(k);
    if (root != k) {
      MoverGroups_join(self, movers[root], movers[k]);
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

// Movers a block of the linking takes: a crowd whose ids run along its rows has most groups
// within one block, each linked by the block's thread alone.
static const int32_t MOVERS_A_LINK_BLOCK = 2048;

int32_t MoverGroups_numberOfLinkBlocks(const MoverGroups* self) {
  return (self->numberOfMovers + MOVERS_A_LINK_BLOCK - 1) / MOVERS_A_LINK_BLOCK;
}

// Each member is put in front of its group's list, which its root heads, in descending id: the
// root is the group's smallest id, so it is never put in front of anything. Until the root's own
// turn its link, read by no member, holds the group's size so far, negated.
static void linkMember(int32_t* parent, int32_t* next, int32_t member, int32_t root) {
  next[member] = next[root];
  next[root] = member;
  parent[root] = parent[root] >= 0 ? -2 : parent[root] - 1;
}

void MoverGroups_linkAcrossBlocks(MoverGroups* self) {
  int32_t* parent = self->parent.data();
  int32_t* next = self->next.data();
  // These members are the larger ids of their groups, so they go into the lists first; each
  // block's own members then go in front of them.
  for (int32_t mover = self->numberOfMovers - 1; mover >= 0; --mover) {
    const int32_t root = parent[mover];
    const int32_t blockStart = mover - mover % MOVERS_A_LINK_BLOCK;
    if (root >= 0 && root < blockStart) linkMember(parent, next, mover, root);
  }
  self->largest = self->numberOfMovers > 0 ? 1 : 0;
}

void MoverGroups_linkBlocks(MoverGroups* self, int32_t begin, int32_t end) {
  int32_t* parent = self->parent.data();
  int32_t* next = self->next.data();
  int32_t largest = 1;
  for (int32_t block = begin; block < end; ++block) {
    const int32_t first = block * MOVERS_A_LINK_BLOCK;
    const int32_t last = std::min(self->numberOfMovers, first + MOVERS_A_LINK_BLOCK);
    for (int32_t mover = last - 1; mover >= first; --mover) {
      const int32_t root = parent[mover];
      if (root < 0) {
        largest = std::max(largest, -root);
        parent[mover] = mover;
      } else if (root != mover && root >= first) {
        linkMember(parent, next, mover, root);
      }
    }
  }
  // The blocks' largest groups meet here, one write a few blocks.
  int32_t seen = __atomic_load_n(&self->largest, __ATOMIC_RELAXED);
  while (largest > seen && !__atomic_compare_exchange_n(&self->largest, &seen, largest, true,
                                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

void MoverGroups_link(MoverGroups* self) {
  MoverGroups_linkAcrossBlocks(self);
  MoverGroups_linkBlocks(self, 0, MoverGroups_numberOfLinkBlocks(self));
}

}  // namespace veltrane
