// The grid over the movers' hulls: its layout, in stages that one thread or many run alike, and
// the gathering of a pass's movers from it. See MoverGrid.h.
#include "MoverGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CellNumbers.h"
#include "CollisionCells.h"
#include "CollisionWorldInternal.h"
#include "Limits.h"

namespace veltrane {

// A cell far out on small cells hashes; a row-after-row layout needs its column and row counted
// from the first, which the rectangle around the placed hulls bounds.
static uint32_t hashOf(int64_t column, int64_t row, uint32_t mask) {
  const uint64_t h = static_cast<uint64_t>(column) * 0x9E3779B97F4A7C15ull +
                     static_cast<uint64_t>(row) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<uint32_t>(h >> 32) & mask;
}

static int32_t bucketOf(const WorldState* self, int64_t column, int64_t row) {
  if (self->moverGridDense != 0) {
    return static_cast<int32_t>((row - self->moverFirstRow) * self->moverColumns +
                                (column - self->moverFirstColumn));
  }
  return static_cast<int32_t>(hashOf(column, row, self->moverBucketMask));
}

// Whether a hull can be placed in cells at all: finite, and near enough to be counted in them.
static bool placeable(collisionHull h) {
  return std::fabs(h.left) <= MAX_PLACED_COORDINATE &&
         std::fabs(h.right) <= MAX_PLACED_COORDINATE &&
         std::fabs(h.bottom) <= MAX_PLACED_COORDINATE && std::fabs(h.top) <= MAX_PLACED_COORDINATE;
}

// A rectangle's cell range; false when it is not finite or too far out. Inlined by force: called,
// its four results went through memory in every gather and every stage of the layout.
__attribute__((always_inline)) static inline bool cellsOf(const WorldState* self, collisionHull h,
                                                          int64_t* column0, int64_t* column1,
                                                          int64_t* row0, int64_t* row1) {
  if (!placeable(h)) return false;
  const double inverse = self->moverInverseCellSize;
  *column0 = floorOf(static_cast<double>(h.left) * inverse);
  *column1 = floorOf(static_cast<double>(h.right) * inverse);
  *row0 = floorOf(static_cast<double>(h.bottom) * inverse);
  *row1 = floorOf(static_cast<double>(h.top) * inverse);
  return *column0 <= *column1 && *row0 <= *row1;
}

// The cells of a range, or limit + 1 when they are more than limit: a range far out on small
// cells spans more of them than an int64_t can count.
static int64_t cellsUpTo(int64_t column0, int64_t column1, int64_t row0, int64_t row1,
                         int64_t limit) {
  const int64_t across = column1 - column0 + 1;
  const int64_t down = row1 - row0 + 1;
  return across > limit || down > limit ? limit + 1 : std::min(across * down, limit + 1);
}

// The cells of a hull to be placed, or -1 when it is placed in none. Inlined by force: the
// layout's count and scatter call it for every mover.
__attribute__((always_inline)) static inline int32_t placedCells(const WorldState* self,
                                                                 collisionHull h, int64_t* column0,
                                                                 int64_t* column1, int64_t* row0,
                                                                 int64_t* row1) {
  if (!cellsOf(self, h, column0, column1, row0, row1)) return -1;
  const int64_t cells = cellsUpTo(*column0, *column1, *row0, *row1, MAX_CELLS_OF_A_HULL);
  return cells > MAX_CELLS_OF_A_HULL ? -1 : static_cast<int32_t>(cells);
}

// Calls f with the bucket of each cell of a range, row after row. The layout's form is judged
// once a range, not once a cell: laid out row after row, a row's buckets are one run.
template <typename F>
__attribute__((always_inline)) static inline void forEachBucket(const WorldState* self,
                                                                int64_t column0, int64_t column1,
                                                                int64_t row0, int64_t row1, F f) {
  if (self->moverGridDense != 0) {
    const int32_t across = static_cast<int32_t>(column1 - column0 + 1);
    const int32_t columns = static_cast<int32_t>(self->moverColumns);
    int32_t first = bucketOf(self, column0, row0);
    for (int64_t row = row0; row <= row1; ++row, first += columns) {
      for (int32_t k = 0; k < across; ++k) f(first + k);
    }
    return;
  }
  for (int64_t row = row0; row <= row1; ++row) {
    for (int64_t column = column0; column <= column1; ++column) f(bucketOf(self, column, row));
  }
}

int32_t MoverGrid_bucketsOfHull(const WorldState* self, collisionHull hull, int32_t* buckets) {
  int64_t column0 = 0, column1 = 0, row0 = 0, row1 = 0;
  if (placedCells(self, hull, &column0, &column1, &row0, &row1) < 0) return -1;
  int32_t count = 0;
  forEachBucket(self, column0, column1, row0, row1,
                [&](int32_t bucket) { buckets[count++] = bucket; });
  return count;
}

// ---------------------------------------------------------------------------------------------
// The layout's stages.

namespace {

struct layout {
  WorldState* self;
  MoverGroups* groups;  // joined as the stripes are sorted, when given
  int32_t numberOfMovers;
  int32_t numberOfBlocks;
  int32_t numberOfStripes;
  int32_t stripeShift;  // a stripe is 2^stripeShift buckets
  bool keepPlaced;      // count the movers moverPlaced holds, rather than placing them afresh
  bool clearChanged;    // clear every mover's moverChanged flag, block by block
  int32_t* scratch;     // the entries scattered into stripes, in the outbox's free room
};

}  // namespace

static void runStage(const collisionStageTasks* tasks, CollisionTaskFunction task, int32_t items,
                     void* context) {
  CollisionWorld_runStage(tasks, task, items, 1, context);
}

static void blockMovers(const layout* l, int32_t block, int32_t* first, int32_t* last) {
  *first = block * MOVERS_A_BLOCK;
  *last = std::min(l->numberOfMovers, *first + MOVERS_A_BLOCK);
}

// Each block's hull sizes and the rectangle around its placeable hulls.
static void measureBlocks(int32_t begin, int32_t end, int32_t, void* context) {
  const layout* l = static_cast<const layout*>(context);
  const collisionHull* hulls = l->self->hulls.data();
  for (int32_t block = begin; block < end; ++block) {
    int32_t first = 0, last = 0;
    blockMovers(l, block, &first, &last);
    if (l->clearChanged) {
      uint8_t* changed = l->self->moverChanged.data();
      std::fill(changed + first, changed + last, uint8_t{0});
    }
    moverBlock b{0.0, 0, 0, 0, collisionHull{INFINITY, INFINITY, -INFINITY, -INFINITY}};
    for (int32_t id = first; id < last; ++id) {
      const collisionHull h = hulls[id];
      const double size =
          std::max(static_cast<double>(h.right) - h.left, static_cast<double>(h.top) - h.bottom);
      if (std::isfinite(size) && size < 1.0e12) {
        b.sumOfSizes += size;
        ++b.finite;
      }
      if (placeable(h) && h.left <= h.right && h.bottom <= h.top) {
        b.bounds.left = std::min(b.bounds.left, h.left);
        b.bounds.bottom = std::min(b.bounds.bottom, h.bottom);
        b.bounds.right = std::max(b.bounds.right, h.right);
        b.bounds.top = std::max(b.bounds.top, h.top);
      }
    }
    l->self->moverBlocks[static_cast<size_t>(block)] = b;
  }
}

static int32_t stripeOf(const layout* l, int32_t bucket) { return bucket >> l->stripeShift; }

// Where block's count of entries into stripe is kept: stripe after stripe, so that the sums over
// the blocks, and a stripe's sort, read one run.
static int32_t* blockStripe(const layout* l, int32_t block, int32_t stripe) {
  return l->self->moverBlockStripes.data() +
         static_cast<size_t>(stripe) * static_cast<size_t>(l->numberOfBlocks) +
         static_cast<size_t>(block);
}

// Each block's entries into each stripe, and whether each mover is placed.
static void countBlocks(int32_t begin, int32_t end, int32_t, void* context) {
  const layout* l = static_cast<const layout*>(context);
  WorldState* self = l->self;
  const collisionHull* hulls = self->hulls.data();
  for (int32_t block = begin; block < end; ++block) {
    int32_t first = 0, last = 0;
    blockMovers(l, block, &first, &last);
    // Counted on the stack and written out once: blocks counted side by side on other threads
    // share the cache lines of the counts kept.
    int32_t counts[STRIPES_A_LAYOUT];
    std::fill(counts, counts + l->numberOfStripes, 0);
    moverBlock* b = &self->moverBlocks[static_cast<size_t>(block)];
    b->cells = 0;
    b->unplaced = 0;
    for (int32_t id = first; id < last; ++id) {
      int64_t column0 = 0, column1 = 0, row0 = 0, row1 = 0;
      const int32_t cells = placedCells(self, hulls[id], &column0, &column1, &row0, &row1);
      const bool placed =
          l->keepPlaced ? self->moverPlaced[static_cast<size_t>(id)] != 0 : cells >= 0;
      // Laid out for groups, the movers' hulls are joined rather than marked: each counts as
      // meeting another, and every pass of the step then gathers.
      const uint8_t kind = l->groups != nullptr ? MOVER_PLACED_MEETING : MOVER_PLACED;
      self->moverPlaced[static_cast<size_t>(id)] = placed ? kind : 0;
      if (!placed) {
        ++b->unplaced;
        continue;
      }
      b->cells += cells;
      forEachBucket(self, column0, column1, row0, row1,
                    [&](int32_t bucket) { ++counts[stripeOf(l, bucket)]; });
    }
    for (int32_t stripe = 0; stripe < l->numberOfStripes; ++stripe) {
      *blockStripe(l, block, stripe) = counts[stripe];
    }
  }
}

// A scratch entry: the bucket within its stripe above the id within its block, in one int32_t.
// The block and the stripe are known from where the entry lies, so that the layout's scratch
// takes 4 bytes an entry beside the entries' 4, not a (bucket, id) pair's 8.
static const int32_t ID_BITS_IN_BLOCK = 11;
static_assert(MOVERS_A_BLOCK == int32_t{1} << ID_BITS_IN_BLOCK,
              "an id within its block fills the low bits");
// A stripe of up to 2^20 buckets keeps the entry positive: room for 2^28 buckets, far past a
// world's memory of movers.
static const int32_t MAX_STRIPE_SHIFT = 31 - ID_BITS_IN_BLOCK;
static_assert(MOVER_ENTRIES_A_MOVER >= 1, "the always-tested movers are listed after the entries");

// Each block's entries into its part of each stripe, in ascending id.
static void scatterBlocks(int32_t begin, int32_t end, int32_t, void* context) {
  const layout* l = static_cast<const layout*>(context);
  WorldState* self = l->self;
  const collisionHull* hulls = self->hulls.data();
  int32_t* scratch = l->scratch;
  const int32_t inStripe = (int32_t{1} << l->stripeShift) - 1;
  for (int32_t block = begin; block < end; ++block) {
    int32_t first = 0, last = 0;
    blockMovers(l, block, &first, &last);
    int32_t at[STRIPES_A_LAYOUT];
    for (int32_t stripe = 0; stripe < l->numberOfStripes; ++stripe) {
      at[stripe] = *blockStripe(l, block, stripe);
    }
    for (int32_t id = first; id < last; ++id) {
      if (self->moverPlaced[static_cast<size_t>(id)] == 0) continue;
      int64_t column0 = 0, column1 = 0, row0 = 0, row1 = 0;
      placedCells(self, hulls[id], &column0, &column1, &row0, &row1);
      forEachBucket(self, column0, column1, row0, row1, [&](int32_t bucket) {
        scratch[at[stripeOf(l, bucket)]++] =
            ((bucket & inStripe) << ID_BITS_IN_BLOCK) | (id - first);
      });
    }
    // Where the block's part of each stripe ends, for the stripe's sort.
    for (int32_t stripe = 0; stripe < l->numberOfStripes; ++stripe) {
      *blockStripe(l, block, stripe) = at[stripe];
    }
  }
}

// A mover whose hull meets another's. Two stripes may mark one mover: the same value, stored
// without a race.
static void markMeetsAnother(uint8_t* placed, int32_t id) {
  if (__atomic_load_n(&placed[id], __ATOMIC_RELAXED) != MOVER_PLACED_MEETING) {
    __atomic_store_n(&placed[id], MOVER_PLACED_MEETING, __ATOMIC_RELAXED);
  }
}

// Each stripe's entries sorted into its buckets: counted, then placed from the last down into each
// bucket's end, so that each bucket ascends as the stripe's entries do. Then every two hulls in a
// bucket that overlap are joined for the groups, or else marked: two hulls that overlap share a
// cell.
static void sortStripes(int32_t begin, int32_t end, int32_t, void* context) {
  const layout* l = static_cast<const layout*>(context);
  WorldState* self = l->self;
  int32_t* start = self->moverBucketStart.data();
  int32_t* entries = self->moverBucketEntries.data();
  const int32_t* scratch = l->scratch;
  const collisionHull* hulls = self->hulls.data();
  uint8_t* placed = self->moverPlaced.data();
  const int32_t buckets = self->moverBucketsUsed;
  for (int32_t stripe = begin; stripe < end; ++stripe) {
    const int32_t firstBucket = stripe << l->stripeShift;
    const int32_t lastBucket = std::min(buckets, firstBucket + (int32_t{1} << l->stripeShift));
    const int32_t from = self->moverStripeStarts[static_cast<size_t>(stripe)];
    const int32_t to = self->moverStripeStarts[static_cast<size_t>(stripe) + 1];
    int32_t* bucketStart = start + firstBucket;
    std::fill(bucketStart, start + lastBucket, 0);
    for (int32_t k = from; k < to; ++k) ++bucketStart[scratch[k] >> ID_BITS_IN_BLOCK];
    int32_t running = from;
    for (int32_t b = firstBucket; b < lastBucket; ++b) {
      running += start[b];
      start[b] = running;
    }
    // Block after block from the last down: each block's part of the stripe ends where the
    // scatter left its count, and begins where the block before it ends.
    const int32_t* ends = blockStripe(l, 0, stripe);
    for (int32_t block = l->numberOfBlocks - 1; block >= 0; --block) {
      const int32_t partBegin = block == 0 ? from : ends[block - 1];
      const int32_t partEnd = ends[block];
      const int32_t firstId = block * MOVERS_A_BLOCK;
      for (int32_t k = partEnd - 1; k >= partBegin; --k) {
        const int32_t e = scratch[k];
        const int32_t id = firstId + (e & (MOVERS_A_BLOCK - 1));
        entries[--bucketStart[e >> ID_BITS_IN_BLOCK]] = id;
        // The buckets' pairs are compared next: their hulls, scattered over the movers' array,
        // are fetched now, while this loop has nothing to wait for.
        __builtin_prefetch(&hulls[id]);
      }
    }
    for (int32_t b = firstBucket; b < lastBucket; ++b) {
      const int32_t last = b + 1 < lastBucket ? start[b + 1] : to;
      // Most cells of a spread crowd hold one mover or none: no pair, and no call.
      if (last - start[b] < 2) continue;
      if (l->groups != nullptr) {
        MoverGroups_joinTouching(l->groups, entries + start[b], last - start[b], hulls);
        continue;
      }
      for (int32_t i = start[b]; i + 1 < last; ++i) {
        const collisionHull h = hulls[entries[i]];
        for (int32_t j = i + 1; j < last; ++j) {
          // Most pairs sharing a cell do not overlap: one jump for the four tests.
          const collisionHull o = hulls[entries[j]];
          if ((h.left <= o.right) & (o.left <= h.right) & (h.bottom <= o.top) &
              (o.bottom <= h.top)) {
            markMeetsAnother(placed, entries[i]);
            markMeetsAnother(placed, entries[j]);
          }
        }
      }
    }
  }
}

// Cells up to 2^MAX_COARSER_MOVER_CELLS times the side the hulls' size gives, where that fits the
// buckets row after row and the finer cells would be hashed.
static const int MAX_COARSER_MOVER_CELLS = 2;

// The cell size from the hulls' mean size, rounded up to a power of two, within its bounds; and
// the buckets' form: row after row when the cells around the placed hulls fit the room.
static void chooseCells(WorldState* self, double sum, int32_t finite, collisionHull bounds) {
  int exponent = 0;
  if (finite > 0 && sum > 0.0) std::frexp(sum / finite, &exponent);
  exponent = std::min(std::max(exponent, MIN_MOVER_CELL_EXPONENT), MAX_MOVER_CELL_EXPONENT);
  self->moverInverseCellSize = std::ldexp(1.0, -exponent);
  const int64_t room = static_cast<int64_t>(self->moverBucketMask) + 1;
  self->moverGridDense = 0;
  self->moverBucketsUsed = static_cast<int32_t>(room);
  int64_t column0 = 0, column1 = 0, row0 = 0, row1 = 0;
  if (!cellsOf(self, bounds, &column0, &column1, &row0, &row1)) {
    // No hull can be placed: one bucket, empty.
    self->moverGridDense = 1;
    self->moverBucketsUsed = 1;
    self->moverFirstColumn = 0;
    self->moverFirstRow = 0;
    self->moverColumns = 1;
    self->moverRows = 1;
    return;
  }
  // A crowd spread thinner than the room's buckets take row after row gets cells a few times the
  // hull's side instead: a cell then holds a mover or two, a gather reads one run a row rather
  // than a hashed bucket a cell, and a gather finds the same movers at any cell size.
  for (int coarser = 1; coarser <= MAX_COARSER_MOVER_CELLS; ++coarser) {
    const int64_t cells = cellsUpTo(column0, column1, row0, row1, room);
    if (cells <= room || exponent + coarser > MAX_MOVER_CELL_EXPONENT) break;
    const double inverse = std::ldexp(1.0, -(exponent + coarser));
    const int64_t c0 = floorOf(static_cast<double>(bounds.left) * inverse);
    const int64_t c1 = floorOf(static_cast<double>(bounds.right) * inverse);
    const int64_t r0 = floorOf(static_cast<double>(bounds.bottom) * inverse);
    const int64_t r1 = floorOf(static_cast<double>(bounds.top) * inverse);
    if (cellsUpTo(c0, c1, r0, r1, room) > room) continue;
    self->moverInverseCellSize = inverse;
    column0 = c0;
    column1 = c1;
    row0 = r0;
    row1 = r1;
    break;
  }
  const int64_t across = column1 - column0 + 1;
  const int64_t down = row1 - row0 + 1;
  if (across <= room && down <= room && across * down <= room) {
    self->moverGridDense = 1;
    self->moverBucketsUsed = static_cast<int32_t>(across * down);
    self->moverFirstColumn = column0;
    self->moverFirstRow = row0;
    self->moverColumns = across;
    self->moverRows = down;
  }
}

// The layout's scratch: an entry's room in the outbox past what it holds now (a step's contacts so
// far, or the last step's end events), or none when it has not that much room left.
static int32_t* layoutScratch(WorldState* self) {
  const size_t held = CollisionWorld_outboxEntriesHeld(self);
  const size_t bytes = self->moverBucketEntries.size() * sizeof(int32_t);
  if ((self->outbox.size() - std::min(held, self->outbox.size())) * sizeof(outboxContact) < bytes) {
    return nullptr;
  }
  return reinterpret_cast<int32_t*>(self->outbox.data() + held);
}

bool MoverGrid_layOut(WorldState* self, const collisionStageTasks* tasks, MoverGroups* groups) {
  const int32_t n = static_cast<int32_t>(self->movers.size());
  int32_t* scratch = layoutScratch(self);
  // The grid stays as it is: every gathering still finds every mover, the changed ones by their
  // boxes, and all of them while it holds none (MoverGrid_gather). A step's start always has
  // the room.
  if (scratch == nullptr) return false;
  self->numberOfAlwaysTestedMovers = 0;
  // Movers handed out by the dozen are cleared by the list; a crowd steered each step, and any
  // count past the list's room (where only the flags name them), by clearing every flag, block by
  // block on the threads.
  const bool clearChanged = MoverGrid_manyChanged(self) || self->numberOfChangedMovers > n / 16;
  if (!clearChanged) {
    for (int32_t id : self->changedMovers) self->moverChanged[static_cast<size_t>(id)] = 0;
  }
  self->changedMovers.clear();
  self->numberOfChangedMovers = 0;
  self->moverGridValid = 1;
  layout l{self,  groups,       n,      (n + MOVERS_A_BLOCK - 1) / MOVERS_A_BLOCK, 0, 0,
           false, clearChanged, scratch};
  runStage(tasks, measureBlocks, l.numberOfBlocks, &l);
  l.clearChanged = false;
  double sum = 0.0;
  int32_t finite = 0;
  collisionHull bounds{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (int32_t block = 0; block < l.numberOfBlocks; ++block) {
    const moverBlock& b = self->moverBlocks[static_cast<size_t>(block)];
    sum += b.sumOfSizes;
    finite += b.finite;
    bounds.left = std::min(bounds.left, b.bounds.left);
    bounds.bottom = std::min(bounds.bottom, b.bounds.bottom);
    bounds.right = std::max(bounds.right, b.bounds.right);
    bounds.top = std::max(bounds.top, b.bounds.top);
  }
  chooseCells(self, sum, finite, bounds);
  // Stripes enough for every thread to sort some, whatever the buckets: a packed horde's few
  // thousand buckets hold as many pairs to join as a spread crowd's hundreds of thousands. The
  // stripes only share the work out; the grid comes out the same whatever their size.
  l.stripeShift = MIN_BUCKETS_A_STRIPE_SHIFT;
  while (((self->moverBucketsUsed - 1) >> l.stripeShift) + 1 > STRIPES_A_LAYOUT) ++l.stripeShift;
  l.numberOfStripes = ((self->moverBucketsUsed - 1) >> l.stripeShift) + 1;
  runStage(tasks, countBlocks, l.numberOfBlocks, &l);
  int64_t cells = 0;
  int32_t unplaced = 0;
  for (int32_t block = 0; block < l.numberOfBlocks; ++block) {
    cells += self->moverBlocks[static_cast<size_t>(block)].cells;
    unplaced += self->moverBlocks[static_cast<size_t>(block)].unplaced;
  }
  // A stripe too wide for its entries' bits (a quarter of a billion movers) places no hull.
  const int64_t room = static_cast<int64_t>(self->moverBucketEntries.size());
  const int64_t capacity = l.stripeShift > MAX_STRIPE_SHIFT ? 0 : room;
  // The movers placed in no cell are listed after the entries, in the same room.
  if (cells > capacity || cells + unplaced > room) {
    // Past the room, the hulls are placed in ascending id while they fit, with room held back for
    // each mover after, placed or not; the others go in no cell. Rare (hulls spanning more than
    // four cells on average), so on this thread.
    int64_t total = 0;
    int64_t left = 0;
    for (int32_t id = 0; id < n; ++id) {
      int64_t column0 = 0, column1 = 0, row0 = 0, row1 = 0;
      const int32_t c =
          placedCells(self, self->hulls[static_cast<size_t>(id)], &column0, &column1, &row0, &row1);
      const bool placed =
          c >= 0 && total + c <= capacity && total + c + left + (n - 1 - id) <= room;
      if (placed) {
        total += c;
      } else {
        ++left;
      }
      self->moverPlaced[static_cast<size_t>(id)] = placed ? 1 : 0;
    }
    l.keepPlaced = true;
    runStage(tasks, countBlocks, l.numberOfBlocks, &l);
    unplaced = 0;
    for (int32_t block = 0; block < l.numberOfBlocks; ++block) {
      unplaced += self->moverBlocks[static_cast<size_t>(block)].unplaced;
    }
  }
  // Where each block's part of each stripe begins: stripe after stripe, block after block within
  // each, so that a stripe's entries ascend by id.
  int32_t running = 0;
  for (int32_t stripe = 0; stripe < l.numberOfStripes; ++stripe) {
    self->moverStripeStarts[static_cast<size_t>(stripe)] = running;
    for (int32_t block = 0; block < l.numberOfBlocks; ++block) {
      int32_t* at = blockStripe(&l, block, stripe);
      const int32_t count = *at;
      *at = running;
      running += count;
    }
  }
  self->moverStripeStarts[static_cast<size_t>(l.numberOfStripes)] = running;
  runStage(tasks, scatterBlocks, l.numberOfBlocks, &l);
  runStage(tasks, sortStripes, l.numberOfStripes, &l);
  self->moverBucketStart[static_cast<size_t>(self->moverBucketsUsed)] = running;
  if (unplaced > 0) {
    for (int32_t block = 0; block < l.numberOfBlocks; ++block) {
      if (self->moverBlocks[static_cast<size_t>(block)].unplaced == 0) continue;
      int32_t first = 0, last = 0;
      blockMovers(&l, block, &first, &last);
      for (int32_t id = first; id < last; ++id) {
        if (self->moverPlaced[static_cast<size_t>(id)] == 0) {
          self->moverBucketEntries[static_cast<size_t>(running +
                                                       self->numberOfAlwaysTestedMovers++)] = id;
        }
      }
    }
  }
  return unplaced == 0;
}

// ---------------------------------------------------------------------------------------------
// Between steps.

void MoverGrid_markChanged(WorldState* self, int32_t id) {
  if (self->moverChanged[static_cast<size_t>(id)] != 0) return;
  self->moverChanged[static_cast<size_t>(id)] = 1;
  // Never grows: reserved for the room, or for every mover when fewer.
  if (self->numberOfChangedMovers < CHANGED_MOVERS_LISTED) self->changedMovers.push_back(id);
  ++self->numberOfChangedMovers;
}

void MoverGrid_clearChanged(WorldState* self) {
  if (MoverGrid_manyChanged(self)) {
    std::fill(self->moverChanged.begin(), self->moverChanged.end(), uint8_t{0});
  } else {
    // Of slots that may since have been packed away: only those still held are cleared.
    for (int32_t id : self->changedMovers) {
      if (static_cast<size_t>(id) < self->moverChanged.size()) {
        self->moverChanged[static_cast<size_t>(id)] = 0;
      }
    }
  }
  self->changedMovers.clear();
  self->numberOfChangedMovers = 0;
}

// The changed movers' list has the same room whatever the movers (once there are any), so that
// a world that held more holds no more of it than one that held fewer, and nothing gives it back.
static void reserveChangedList(WorldState* self, size_t n) {
  if (n > 0) self->changedMovers.reserve(static_cast<size_t>(CHANGED_MOVERS_LISTED));
}

void MoverGrid_size(WorldState* self, size_t n) {
  self->hulls.resize(n);
  self->moverPlaced.resize(n);
  // The flags set are cleared by the list while it holds them all, so that adding movers one by
  // one stays linear.
  MoverGrid_clearChanged(self);
  self->moverChanged.resize(n, 0);
  reserveChangedList(self, n);
  const size_t entries = n * MOVER_ENTRIES_A_MOVER;
  self->moverBucketEntries.resize(entries);
  uint32_t buckets = 1;
  while (buckets < 2 * n) buckets *= 2;
  if (self->moverBucketStart.size() != buckets + 1) self->moverBucketStart.assign(buckets + 1, 0);
  self->moverBucketMask = buckets - 1;
  const size_t blocks = (n + MOVERS_A_BLOCK - 1) / MOVERS_A_BLOCK;
  const size_t stripes = STRIPES_A_LAYOUT;
  self->moverBlocks.resize(std::max<size_t>(blocks, 1));
  self->moverBlockStripes.resize(std::max<size_t>(blocks, 1) * stripes);
  self->moverStripeStarts.resize(stripes + 1);
  self->moverGridValid = 0;
}

void MoverGrid_reserve(WorldState* self, size_t n) {
  self->hulls.reserve(n);
  self->moverPlaced.reserve(n);
  self->moverChanged.reserve(n);
  reserveChangedList(self, n);
  const size_t entries = n * MOVER_ENTRIES_A_MOVER;
  self->moverBucketEntries.reserve(entries);
  size_t buckets = 1;
  while (buckets < 2 * n) buckets *= 2;
  self->moverBucketStart.reserve(buckets + 1);
  const size_t blocks = std::max<size_t>(1, (n + MOVERS_A_BLOCK - 1) / MOVERS_A_BLOCK);
  self->moverBlocks.reserve(blocks);
  self->moverBlockStripes.reserve(blocks * STRIPES_A_LAYOUT);
  self->moverStripeStarts.reserve(STRIPES_A_LAYOUT + 1);
}

template <typename Vector>
static void giveBack(Vector* v) {
  if (v->capacity() > v->size()) v->shrink_to_fit();
}

void MoverGrid_giveBackRoom(WorldState* self) {
  giveBack(&self->hulls);
  giveBack(&self->moverPlaced);
  giveBack(&self->moverChanged);
  giveBack(&self->moverBucketStart);
  giveBack(&self->moverBucketEntries);
  giveBack(&self->moverBlocks);
  giveBack(&self->moverBlockStripes);
  giveBack(&self->moverStripeStarts);
}

// ---------------------------------------------------------------------------------------------
// Gathering.

// How far along a row's runs a gathering fetches for the movers after it: a line of bucket
// starts, two lines of entries.
static const int32_t MOVER_STARTS_AHEAD = 16;
static const int32_t MOVER_ENTRIES_AHEAD = 32;

static bool moversMeetWithoutBranches(collisionMoverInfo a, collisionMoverInfo b) {
  return ((a.mask & b.category) != 0) & ((b.mask & a.category) != 0) &
         ((a.sensorMask & b.category) == 0);
}

// Whether a mover's box at its current place lies beyond a widened extent, so that no motion
// within the extent can meet it. Only a finite box is judged: any other is kept.
static bool boxBeyond(const movingObject& m, collisionHull e) {
  if (!std::isfinite((m.position.x + m.position.y) + (m.width + m.height))) return false;
  const float left = std::min(m.position.x, m.width + m.position.x);
  const float right = std::max(m.position.x, m.width + m.position.x);
  const float bottom = std::min(m.position.y, m.height + m.position.y);
  const float top = std::max(m.position.y, m.height + m.position.y);
  return left > e.right || right < e.left || bottom > e.top || top < e.bottom;
}

// Whether a mover's gathering over an extent within its own hull finds no mover for certain: its
// hull meets no other in the grid, and every mover the grid does not hold is a hull it holds.
// Most of a spread crowd's movers meet none, and then read no cell of the grid.
static bool meetsNone(const WorldState* self, int32_t id, collisionHull e) {
  if (id < 0 || self->moverPlaced[static_cast<size_t>(id)] != MOVER_PLACED ||
      self->numberOfAlwaysTestedMovers != 0 || self->numberOfChangedMovers != 0) {
    return false;
  }
  const collisionHull h = self->hulls[static_cast<size_t>(id)];
  return (h.left <= e.left) & (e.right <= h.right) & (h.bottom <= e.bottom) & (e.top <= h.top);
}

int MoverGrid_gather(const WorldState* self, int32_t id, collisionMoverInfo info, bool filtered,
                     collisionHull e, int32_t* out, int capacity) {
  const int32_t n = static_cast<int32_t>(self->movers.size());
  if (self->moverGridValid != 0 && n > MAX_MOVERS_LISTED_IN_FULL && meetsNone(self, id, e)) {
    return 0;
  }
  bool all = self->moverGridValid == 0 || n <= MAX_MOVERS_LISTED_IN_FULL;
  int64_t column0 = 0, column1 = 0, row0 = 0, row1 = 0;
  if (!all) {
    all = !cellsOf(self, e, &column0, &column1, &row0, &row1) ||
          cellsUpTo(column0, column1, row0, row1, MAX_MOVER_CELLS_OF_A_PASS) >
              MAX_MOVER_CELLS_OF_A_PASS;
  }
  int count = 0;
  const collisionMoverInfo* infos = self->moverInfo.data();
  if (all) {
    // Without the grid a large crowd is judged by each box, so that the far ones stay out.
    const bool judge = n > MAX_MOVERS_LISTED_IN_FULL;
    for (int32_t j = 0; j < n; ++j) {
      if (j != id && !(judge && boxBeyond(self->movers[static_cast<size_t>(j)], e)) &&
          (!filtered || MoverGrid_moversMeet(info, infos[j]))) {
        if (count == capacity) return -1;
        out[count++] = j;
      }
    }
    return count;
  }
  const int32_t* start = self->moverBucketStart.data();
  const int32_t* entries = self->moverBucketEntries.data();
  const collisionHull* hulls = self->hulls.data();
  const uint8_t* changed = self->moverChanged.data();
  // Movers are changed between steps, or pushed out in one: mostly none, and then no entry's flag
  // is read.
  const bool anyChanged = self->numberOfChangedMovers != 0;
  // Most entries are far movers sharing a cell: judged without a branch on the hull, so that
  // each does not cost a mispredicted jump, and written out before the count says whether it is
  // kept.
  auto take = [&](int32_t from, int32_t to) {
    for (int32_t k = from; k < to; ++k) {
      const int32_t j = entries[k];
      const collisionHull h = hulls[j];
      bool keep = (j != id) & (h.left <= e.right) & (e.left <= h.right) & (h.bottom <= e.top) &
                  (e.bottom <= h.top);
      if (anyChanged) keep &= changed[j] == 0;
      if (filtered) keep &= moversMeetWithoutBranches(info, infos[j]);
      if (count == capacity) {
        if (keep) return false;
        continue;
      }
      out[count] = j;
      count += keep ? 1 : 0;
    }
    return true;
  };
  if (self->moverGridDense != 0) {
    // Row after row: the cells of a row within the grid are one run of entries.
    const int64_t lastColumn = self->moverFirstColumn + self->moverColumns - 1;
    const int64_t lastRow = self->moverFirstRow + self->moverRows - 1;
    const int64_t c0 = std::max(column0, self->moverFirstColumn);
    const int64_t c1 = std::min(column1, lastColumn);
    const int64_t r0 = std::max(row0, self->moverFirstRow);
    const int64_t r1 = std::min(row1, lastRow);
    for (int64_t row = r0; row <= r1 && c0 <= c1; ++row) {
      const int32_t first = bucketOf(self, c0, row);
      const int32_t last = bucketOf(self, c1, row);
      // The movers stepped next, along the same rows of the level, gather further along these
      // runs: their bucket starts and entries are fetched now, a line or two ahead.
      __builtin_prefetch(start + last + MOVER_STARTS_AHEAD);
      __builtin_prefetch(entries + start[last + 1] + MOVER_ENTRIES_AHEAD);
      if (!take(start[first], start[last + 1])) return -1;
    }
  } else {
    for (int64_t row = row0; row <= row1; ++row) {
      for (int64_t column = column0; column <= column1; ++column) {
        const int32_t b = bucketOf(self, column, row);
        if (!take(start[b], start[b + 1])) return -1;
      }
    }
  }
  for (int32_t k = 0; k < self->numberOfAlwaysTestedMovers; ++k) {
    const int32_t j = MoverGrid_alwaysTested(self, k);
    if (j != id && changed[j] == 0 && (!filtered || MoverGrid_moversMeet(info, infos[j]))) {
      if (count == capacity) return -1;
      out[count++] = j;
    }
  }
  auto takeChanged = [&](int32_t j) {
    if (j != id && !boxBeyond(self->movers[static_cast<size_t>(j)], e) &&
        (!filtered || MoverGrid_moversMeet(info, infos[j]))) {
      if (count == capacity) return false;
      out[count++] = j;
    }
    return true;
  };
  if (MoverGrid_manyChanged(self)) {
    // A flag set is 1: the next is found by the library's byte search, many flags at a time.
    const uint8_t* end = changed + n;
    for (const uint8_t* at = changed;
         (at = static_cast<const uint8_t*>(std::memchr(at, 1, static_cast<size_t>(end - at)))) !=
         nullptr;
         ++at) {
      if (!takeChanged(static_cast<int32_t>(at - changed))) return -1;
    }
  } else {
    for (int32_t j : self->changedMovers) {
      if (!takeChanged(j)) return -1;
    }
  }
  return sortedWithoutRepeats(out, count);
}

}  // namespace veltrane
