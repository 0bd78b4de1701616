#pragma once
// The groups of movers whose swept hulls touch, directly or through others: a union-find whose
// every root is its group's smallest id, so that the groups, and the order of their members, are
// the same whichever thread joined which pair first. Sized once for the largest crowd, it then
// allocates nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "WorldState.h"

namespace veltrane {

// The union-find's links and, once finished, each group's members in ascending id.
struct MoverGroups {
  int32_t numberOfMovers = 0;   // movers being grouped
  std::vector<int32_t> parent;  // a smaller id in the same group, or the mover's own for a root
  std::vector<int32_t> next;    // once finished: the group's next member, ascending; -1 after last
  std::vector<uint64_t> acrossBlocks;  // once flattened: a bit a mover whose root is in an earlier
                                       // block of the linking (read and cleared by its pass)
  int32_t largest = 0;                 // once linked: the most members of any group
};

// Makes room for numberOfMovers; allocates only beyond the largest count seen so far.
void MoverGroups_resize(MoverGroups* self, int32_t numberOfMovers);

// Makes movers [begin, end) groups of one. Ranges may be run on different threads at once.
void MoverGroups_start(MoverGroups* self, int32_t begin, int32_t end);

// MoverGroups_resize, then every mover a group of one.
void MoverGroups_reset(MoverGroups* self, int32_t numberOfMovers);

// Puts a and b in one group. Safe from any number of threads at once, with no lock: a root is
// only ever linked under a smaller one, by compare-and-swap.
void MoverGroups_join(MoverGroups* self, int32_t a, int32_t b);

// Joins every two of the movers listed (one cell's) whose hulls overlap. Safe from any number of
// threads at once, as the joins are; a list is read once, and joined one mover at a time.
void MoverGroups_joinTouching(MoverGroups* self, const int32_t* movers, int32_t count,
                              const collisionHull* hulls);

// The smallest id in mover's group. Safe alongside joins; final once every join has returned.
int32_t MoverGroups_find(MoverGroups* self, int32_t mover);

// After the last join: points every mover at its root directly and ends its list, for movers
// [begin, end). Ranges may be run on different threads at once.
void MoverGroups_flatten(MoverGroups* self, int32_t begin, int32_t end);

// After flattening every mover: links each group's members in ascending id and counts the largest
// group (one thread). The same as MoverGroups_linkAcrossBlocks, then every block linked.
void MoverGroups_link(MoverGroups* self);

// The linking spread over blocks of ids: first, on one thread, the members whose group's smallest
// id lies in an earlier block (those the flattening marked, so that this pass reads a bit a mover,
// not every mover's link); then each block's other members, blocks [begin, end), which ranges
// may run on different threads at once.
void MoverGroups_linkAcrossBlocks(MoverGroups* self);
void MoverGroups_linkBlocks(MoverGroups* self, int32_t begin, int32_t end);

// How many blocks MoverGroups_linkBlocks takes.
int32_t MoverGroups_numberOfLinkBlocks(const MoverGroups* self);

// Whether mover is the smallest id of its group, once flattened.
inline bool MoverGroups_isRoot(const MoverGroups* self, int32_t mover) {
  return self->parent[static_cast<size_t>(mover)] == mover;
}

// The member after mover in its group, ascending, or -1, once linked.
inline int32_t MoverGroups_next(const MoverGroups* self, int32_t mover) {
  return self->next[static_cast<size_t>(mover)];
}

}  // namespace veltrane
