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
    self->acrossBlocks.resize((count + 63) / 64);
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
// group needs only one join a mover. The cell's movers are split into their touching sets on this
// thread (a word of bits a mover, the pairs tested without a branch, which in so full a cell
// would be taken as often as not), then each mover is joined once into the shared links, where
// joins from several threads contend for the same few roots. A cell fuller than a word of bits is
// joined pair by pair.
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
  // Each side in an array of its own, so that a mover's row of tests runs down four of them.
  float left[MAX_MOVERS_JOINED_IN_A_CELL];
  float bottom[MAX_MOVERS_JOINED_IN_A_CELL];
  float right[MAX_MOVERS_JOINED_IN_A_CELL];
  float top[MAX_MOVERS_JOINED_IN_A_CELL];
  for (int32_t i = 0; i < count; ++i) {
    const collisionHull h = hulls[movers[i]];
    left[i] = h.left;
    bottom[i] = h.bottom;
    right[i] = h.right;
    top[i] = h.top;
  }
  // touching[i]: bit j set when the hulls of i and j overlap (CollisionWorld_hullsOverlap's test).
  uint64_t touching[MAX_MOVERS_JOINED_IN_A_CELL];
  for (int32_t i = 0; i < count; ++i) {
    uint64_t row = 0;
    for (int32_t j = 0; j < count; ++j) {
      const bool meet = (left[i] <= right[j]) & (left[j] <= right[i]) & (bottom[i] <= top[j]) &
                        (bottom[j] <= top[i]);
      row |= static_cast<uint64_t>(meet) << j;
    }
    touching[i] = row;
  }
  uint64_t unvisited = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  while (unvisited != 0) {
    const int32_t first = __builtin_ctzll(unvisited);
    uint64_t set = uint64_t{1} << first;
    uint64_t frontier = set;
    while (frontier != 0) {
      const int32_t k = __builtin_ctzll(frontier);
      frontier &= frontier - 1;
      const uint64_t found = touching[k] & ~set;
      set |= found;
      frontier |= found;
    }
    unvisited &= ~set;
    for (uint64_t rest = set & (set - 1); rest != 0; rest &= rest - 1) {
      MoverGroups_join(self, movers[first], movers[__builtin_ctzll(rest)]);
    }
  }
}

// Movers a block of the linking takes: a crowd whose ids run along its rows has most groups
// within one block, each linked by the block's thread alone.
static const int32_t MOVERS_A_LINK_BLOCK = 2048;
static_assert((MOVERS_A_LINK_BLOCK & (MOVERS_A_LINK_BLOCK - 1)) == 0 && MOVERS_A_LINK_BLOCK >= 64,
              "a block is found by a mask and holds whole words of the marks");

// Marks the movers of the word's bits as members whose root lies in an earlier block. Another
// range may mark the same word at once; a range marks each of its words once.
static void markAcrossBlocks(MoverGroups* self, int32_t word, uint64_t bits) {
  if (bits != 0)
    __atomic_fetch_or(&self->acrossBlocks[static_cast<size_t>(word)], bits, __ATOMIC_RELAXED);
}

void MoverGroups_flatten(MoverGroups* self, int32_t begin, int32_t end) {
  uint64_t bits = 0;
  for (int32_t mover = begin; mover < end; ++mover) {
    const int32_t root = MoverGroups_find(self, mover);
    __atomic_store_n(&self->parent[static_cast<size_t>(mover)], root, __ATOMIC_RELAXED);
    self->next[static_cast<size_t>(mover)] = -1;
    // Ids are not negative: masks, not the signed remainders, find the block and the bit.
    if (root < (mover & ~(MOVERS_A_LINK_BLOCK - 1))) bits |= uint64_t{1} << (mover & 63);
    if ((mover & 63) == 63) {
      markAcrossBlocks(self, mover >> 6, bits);
      bits = 0;
    }
  }
  if (end > begin && (end & 63) != 0) markAcrossBlocks(self, (end - 1) / 64, bits);
}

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
  uint64_t* acrossBlocks = self->acrossBlocks.data();
  // These members are the larger ids of their groups, so they go into the lists first, in
  // descending id; each block's own members then go in front of them. A bit left by a flattening
  // not linked since is cleared too: its mover's link is looked at again, so it links nothing.
  for (int32_t word = (self->numberOfMovers + 63) / 64 - 1; word >= 0; --word) {
    uint64_t bits = acrossBlocks[word];
    acrossBlocks[word] = 0;
    while (bits != 0) {
      const int32_t bit = 63 - __builtin_clzll(bits);
      bits &= ~(uint64_t{1} << bit);
      const int32_t mover = word * 64 + bit;
      if (mover >= self->numberOfMovers) continue;
      const int32_t root = parent[mover];
      const int32_t blockStart = mover - mover % MOVERS_A_LINK_BLOCK;
      if (root >= 0 && root < blockStart) linkMember(parent, next, mover, root);
    }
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
