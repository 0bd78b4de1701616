// The parallel step against the serial one, bit for bit: seeded crowds from two movers to a
// hundred thousand, on a maze and on an open floor, one packed into a single group with its ids
// along the rows, a horde in random id order converging on its centre, one with no two movers
// touching and a fast mover beside one landing where it ends, stepped on 2, 3, 8 and 15 threads and
// on a job system of the test's own, with static boxes moved, added and removed between steps on
// the mazes and the mixed crowd; after every step each mover's box and its contacts must equal the
// serial world's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <veltrane/CollisionWorld.h>
#include "CollisionWorldInternal.h"

using namespace veltrane;

// Every allocation of the program is counted while counting is on, to show that a step makes none.
static std::atomic<bool> countingAllocations{false};
static std::atomic<int64_t> allocations{0};

// Out of line, so that no caller sees free() given what operator new returned.
__attribute__((noinline)) void* operator new(size_t size) {
  if (countingAllocations.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }

__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// The sanitizers run the code some ten times slower: fewer and smaller crowds there (the release
// suite runs the full set).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
const bool underSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
const bool underSanitizer = true;
#else
const bool underSanitizer = false;
#endif
#else
const bool underSanitizer = false;
#endif

// xorshift64*, so that the scenes do not depend on the standard library's generators.
struct random64 {
  uint64_t state;
};

uint32_t random64_next(random64* self) {
  self->state ^= self->state >> 12;
  self->state ^= self->state << 25;
  self->state ^= self->state >> 27;
  return static_cast<uint32_t>((self->state * 2685821657736338717u) >> 32);
}

// A whole step's speed on each axis, a multiple of 1/64 up to 1/8 either way, so that many
// contacts tie exactly.
float randomSpeed(random64* random) {
  return static_cast<float>(static_cast<int32_t>(random64_next(random) % 17u) - 8) / 64.0f;
}

enum sceneKind {
  MAZE,         // corridors one tile wide, movers on random free tiles
  OPEN_FLOOR,   // a walled floor, movers on random tiles of it
  ONE_GROUP,    // rows of movers side by side, every one touching its neighbours
  NONE_TOUCH,   // movers four units apart, too slow to reach each other
  MIXED,        // an open floor of movers that slide, touch or bounce, in two categories, some
                // of them sensing the other
  HORDE,        // a packed square of movers in random id order, each heading for its centre
  FAST_BESIDE,  // movers apart, the first so fast its hull spans more cells than the mover grid
                // places, the second standing where the first ends
};

struct scene {
  std::vector<staticObject> boxes;
  std::vector<movingObject> movers;
};

movingObject boxAt(float x, float y, float size) {
  movingObject box{};
  box.position = Vector2{x, y};
  box.lastPosition = box.position;
  box.width = size;
  box.height = size;
  return box;
}

// A maze of unit tiles grown by a seeded walk, side odd; walls as boxes in raster order.
std::vector<uint8_t> mazeWalls(int side, random64* random) {
  std::vector<uint8_t> wall(static_cast<size_t>(side * side), 1);
  std::vector<int> stack{1 + side};
  wall[static_cast<size_t>(1 + side)] = 0;
  const int steps[4][2] = {{2, 0}, {-2, 0}, {0, 2}, {0, -2}};
  while (!stack.empty()) {
    const int cell = stack.back();
    const int x = cell % side;
    const int y = cell / side;
    int options[4];
    int count = 0;
    for (int d = 0; d < 4; ++d) {
      const int nx = x + steps[d][0];
      const int ny = y + steps[d][1];
      if (nx > 0 && ny > 0 && nx < side - 1 && ny < side - 1 &&
          wall[static_cast<size_t>(ny * side + nx)] != 0) {
        options[count++] = d;
      }
    }
    if (count == 0) {
      stack.pop_back();
      continue;
    }
    const int d = options[random64_next(random) % static_cast<uint32_t>(count)];
    wall[static_cast<size_t>((y + steps[d][1] / 2) * side + x + steps[d][0] / 2)] = 0;
    wall[static_cast<size_t>((y + steps[d][1]) * side + x + steps[d][0])] = 0;
    stack.push_back((y + steps[d][1]) * side + x + steps[d][0]);
  }
  return wall;
}

scene makeScene(sceneKind kind, int32_t numberOfMovers, uint64_t seed) {
  random64 random{seed * 0x9e3779b97f4a7c15u + 1u};
  scene s;
  if (kind == MAZE) {
    // About five free tiles a mover, so that some touch and most do not.
    int side = 5;
    while ((side / 2) * (side / 2) * 2 < numberOfMovers * 5) side += 2;
    const std::vector<uint8_t> wall = mazeWalls(side, &random);
    std::vector<Vector2> free;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        if (wall[static_cast<size_t>(y * side + x)] != 0) {
          s.boxes.push_back(
              staticObject{Vector2{static_cast<float>(x), static_cast<float>(y)}, 1.0f, 1.0f});
        } else {
          free.push_back(Vector2{static_cast<float>(x), static_cast<float>(y)});
        }
      }
    }
    for (int32_t i = 0; i < numberOfMovers && !free.empty(); ++i) {
      const size_t j = i + random64_next(&random) % static_cast<uint32_t>(free.size() - i);
      std::swap(free[static_cast<size_t>(i)], free[j]);
      s.movers.push_back(
          boxAt(free[static_cast<size_t>(i)].x, free[static_cast<size_t>(i)].y, 1.0f));
    }
  } else {
    // A floor as wide as the crowd needs, walled, and a few blocks on it.
    int side = 8;
    const int perMover = kind == OPEN_FLOOR || kind == MIXED         ? 4
                         : kind == NONE_TOUCH || kind == FAST_BESIDE ? 16
                                                                     : 1;
    while (side * side < numberOfMovers * perMover) side *= 2;
    const float w = static_cast<float>(side);
    s.boxes.push_back(staticObject{Vector2{-1.0f, -1.0f}, w + 2.0f, 1.0f});
    s.boxes.push_back(staticObject{Vector2{-1.0f, w}, w + 2.0f, 1.0f});
    s.boxes.push_back(staticObject{Vector2{-1.0f, 0.0f}, 1.0f, w});
    s.boxes.push_back(staticObject{Vector2{w, 0.0f}, 1.0f, w});
    for (int32_t i = 0; i < numberOfMovers; ++i) {
      if (kind == OPEN_FLOOR || kind == MIXED) {
        // Random places on an eighth-unit lattice: overlaps, ties and crowds of every kind.
        const float x =
            static_cast<float>(random64_next(&random) % static_cast<uint32_t>(side * 8 - 8)) / 8.0f;
        const float y =
            static_cast<float>(random64_next(&random) % static_cast<uint32_t>(side * 8 - 8)) / 8.0f;
        s.movers.push_back(
            boxAt(x, y, 0.5f + static_cast<float>(random64_next(&random) % 5u) / 8.0f));
      } else if (kind == HORDE) {
        float rowLength = 1.0f;
        while (rowLength * rowLength < static_cast<float>(numberOfMovers)) rowLength += 1.0f;
        const int32_t row = static_cast<int32_t>(rowLength);
        s.movers.push_back(boxAt(static_cast<float>(i % row), static_cast<float>(i / row), 1.0f));
      } else if (kind == ONE_GROUP) {
        s.movers.push_back(boxAt(static_cast<float>(i % side), static_cast<float>(i / side), 1.0f));
      } else {
        s.movers.push_back(boxAt(static_cast<float>((i % (side / 4)) * 4) + 1.0f,
                                 static_cast<float>((i / (side / 4)) * 4) + 1.0f, 1.0f));
      }
    }
  }
  for (movingObject& mover : s.movers) {
    mover.velocity = Vector2{randomSpeed(&random), randomSpeed(&random)};
  }
  if (kind == HORDE) {
    // The lattice's places shuffled, so that touching movers have unrelated ids; each heads for
    // the centre at an eighth a step on each axis, so the square stays packed.
    const size_t n = s.movers.size();
    for (size_t i = 0; i + 1 < n; ++i) {
      std::swap(s.movers[i].position, s.movers[i + random64_next(&random) % (n - i)].position);
    }
    float side = 1.0f;
    while (side * side < static_cast<float>(n)) side += 1.0f;
    const float centre = side / 2.0f;
    for (movingObject& mover : s.movers) {
      mover.lastPosition = mover.position;
      mover.velocity = Vector2{mover.position.x < centre ? 0.125f : -0.125f,
                               mover.position.y < centre ? 0.125f : -0.125f};
    }
  } else if (kind == FAST_BESIDE) {
    // Forty units in one step, over unit movers: far more cells than a hull is placed in.
    // Both in the lane between the first two rows.
    s.movers[0].position = Vector2{1.0f, 3.0f};
    s.movers[0].lastPosition = s.movers[0].position;
    s.movers[0].velocity = Vector2{40.0f, 0.0f};
    s.movers[1].position = Vector2{41.5f, 3.0f};
    s.movers[1].lastPosition = s.movers[1].position;
    s.movers[1].velocity = Vector2{0.0f, 0.0f};
  }
  return s;
}

void buildWorld(CollisionWorld* world, const scene& s, sceneKind kind) {
  CollisionWorld_build(world, s.boxes.data(), static_cast<int>(s.boxes.size()));
  random64 random{0x5eedu};
  for (const movingObject& mover : s.movers) {
    const int32_t id = CollisionWorld_addMover(world, &mover);
    if (kind != MIXED) {
      continue;
    }
    const uint32_t draw = random64_next(&random);
    CollisionWorld_setMoverResponse(world, id, static_cast<collisionResponse>(draw % 3u));
    // Category 1 meets everything; category 2 passes through other 2s, and a few sense them.
    if ((draw >> 4) % 2u == 0) {
      CollisionWorld_setMoverFilter(world, id, 2u, ~2u);
      if ((draw >> 8) % 4u == 0) {
        CollisionWorld_setMoverSensors(world, id, 2u);
      }
    }
  }
}

// Between steps, some movers change course: the same draws in every world.
void steerSome(CollisionWorld* world, random64* random) {
  const int32_t n = CollisionWorld_numberOfMovers(world);
  for (int32_t k = 0; k < n / 8 + 1; ++k) {
    const int32_t id = static_cast<int32_t>(random64_next(random) % static_cast<uint32_t>(n));
    movingObject* mover = CollisionWorld_mover(world, id);
    mover->velocity = Vector2{randomSpeed(random), randomSpeed(random)};
  }
}

// Between steps, the level changes too: a few static boxes moved by an eighth (pushing, or
// crushing, movers in their way), one added beside another and one removed; the same edits in every
// world.
void editSome(CollisionWorld* world, random64* random) {
  const int32_t n = CollisionWorld_numberOfStaticObjects(world);
  auto pick = [&]() {
    for (int tries = 0; tries < 8; ++tries) {
      const int32_t index = static_cast<int32_t>(random64_next(random) % static_cast<uint32_t>(n));
      if (CollisionWorld_staticObjectPresent(world, index)) return index;
    }
    return int32_t{-1};
  };
  for (int k = 0; k < 3; ++k) {
    const int32_t index = pick();
    if (index < 0) continue;
    const staticObject box = *CollisionWorld_staticObject(world, index);
    const float dx =
        static_cast<float>(static_cast<int32_t>(random64_next(random) % 3u) - 1) / 8.0f;
    const float dy =
        static_cast<float>(static_cast<int32_t>(random64_next(random) % 3u) - 1) / 8.0f;
    CollisionWorld_moveStaticObject(world, index,
                                    Vector2{box.position.x + dx, box.position.y + dy});
  }
  const int32_t beside = pick();
  if (beside >= 0) {
    const staticObject box = *CollisionWorld_staticObject(world, beside);
    const staticObject added{Vector2{box.position.x + 1.0f, box.position.y}, 1.0f, 1.0f};
    CollisionWorld_addStaticObject(world, &added);
  }
  const int32_t removed = pick();
  if (removed >= 0) {
    CollisionWorld_removeStaticObject(world, removed);
  }
}

bool sameBits(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

// The first mover whose box, flags or kept contacts differ, or -1.
int32_t firstDifference(CollisionWorld* a, CollisionWorld* b) {
  const int32_t n = CollisionWorld_numberOfMovers(a);
  for (int32_t id = 0; id < n; ++id) {
    if (!sameBits(CollisionWorld_mover(a, id), CollisionWorld_mover(b, id), sizeof(movingObject)) ||
        CollisionWorld_contactFlags(a, id) != CollisionWorld_contactFlags(b, id)) {
      return id;
    }
    int countA = 0;
    int countB = 0;
    const collisionContact* contactsA = CollisionWorld_contacts(a, id, &countA);
    const collisionContact* contactsB = CollisionWorld_contacts(b, id, &countB);
    if (countA != countB ||
        !sameBits(contactsA, contactsB, sizeof(collisionContact) * static_cast<size_t>(countA))) {
      return id;
    }
  }
  return -1;
}

// A game's own job system: each task's ranges run on fresh threads, the last range first, and
// finish joins them. Slow, but any assumption of the world's about who runs what would show.
struct ownJobs {
  std::vector<std::thread> threads;
  std::atomic<int32_t> tasks{0};
};

void* enqueueOnOwnThreads(CollisionTaskFunction task, int32_t itemCount, int32_t minRange,
                          void* taskContext, void* userContext) {
  ownJobs* jobs = static_cast<ownJobs*>(userContext);
  jobs->tasks.fetch_add(1);
  const int32_t range = std::max(minRange, (itemCount + 2) / 3);
  int32_t worker = 0;
  for (int32_t end = itemCount; end > 0; end -= range) {
    const int32_t begin = std::max(0, end - range);
    jobs->threads.emplace_back(task, begin, end, worker++ % 3, taskContext);
  }
  return jobs;
}

void finishOwnThreads(void* userTask, void*) {
  ownJobs* jobs = static_cast<ownJobs*>(userTask);
  for (std::thread& thread : jobs->threads) thread.join();
  jobs->threads.clear();
}

// A job system with no threads of its own: each task's ranges run at once on the caller's thread,
// the last first, each as a different one of four workers. A step that waited in one range for
// another to start would never return here.
void* enqueueAtOnceBackwards(CollisionTaskFunction task, int32_t itemCount, int32_t minRange,
                             void* taskContext, void*) {
  const int32_t range = std::max(minRange, (itemCount + 3) / 4);
  int32_t worker = 0;
  for (int32_t end = itemCount; end > 0; end -= range) {
    task(std::max(0, end - range), end, worker++ % 4, taskContext);
  }
  return nullptr;
}

void nothingToFinish(void*, void*) {}

}  // namespace

TEST(ParallelStepTest, EveryThreadCountGivesTheSerialBitsOnSeededCrowds) {
  struct crowdCase {
    const char* name;
    sceneKind kind;
    int32_t movers;
    int steps;
  };
  // clang-format off
  const crowdCase full[] = {
      {"two movers on a maze", MAZE, 2, 40},
      {"a hundred on a maze", MAZE, 100, 40},
      {"a thousand on an open floor", OPEN_FLOOR, 1000, 30},
      {"two thousand sliding, touching, bouncing and sensing", MIXED, 2000, 30},
      {"ten thousand on a maze", MAZE, 10000, 12},
      {"ten thousand in one group", ONE_GROUP, 10000, 6},
      {"ten thousand none touching", NONE_TOUCH, 10000, 6},
      {"a hundred thousand on a maze", MAZE, 100000, 3},
      {"a hundred thousand in one group", ONE_GROUP, 100000, 2},
      {"a hundred thousand none touching", NONE_TOUCH, 100000, 2},
      {"a horde of twenty thousand", HORDE, 20000, 6},
      {"a fast mover beside one where it lands", FAST_BESIDE, 1000, 4},
  };
  const crowdCase small[] = {
      {"two movers on a maze", MAZE, 2, 20},
      {"a hundred on a maze", MAZE, 100, 20},
      {"a thousand on an open floor", OPEN_FLOOR, 1000, 8},
      {"a thousand sliding, touching, bouncing and sensing", MIXED, 1000, 8},
      {"two thousand in one group", ONE_GROUP, 2000, 4},
      {"two thousand none touching", NONE_TOUCH, 2000, 4},
      {"ten thousand on a maze", MAZE, 10000, 2},
      {"a horde of two thousand", HORDE, 2000, 4},
      {"a fast mover beside one where it lands", FAST_BESIDE, 500, 3},
  };
  // clang-format on
  const crowdCase* cases = underSanitizer ? small : full;
  const size_t numberOfCases =
      underSanitizer ? sizeof small / sizeof small[0] : sizeof full / sizeof full[0];
  // -1: the test's own job system; -2: one that runs every range at once on the caller's thread.
  const int32_t threadCounts[] = {2, 3, 8, 15, -1, -2};
  for (size_t c = 0; c < numberOfCases; ++c) {
    const crowdCase& crowd = cases[c];
    SCOPED_TRACE(crowd.name);
    const scene s = makeScene(crowd.kind, crowd.movers, 17u + c);
    CollisionWorld serial{};
    buildWorld(&serial, s, crowd.kind);
    std::vector<CollisionWorld> parallel(sizeof threadCounts / sizeof threadCounts[0]);
    ownJobs jobs;
    for (size_t t = 0; t < parallel.size(); ++t) {
      buildWorld(&parallel[t], s, crowd.kind);
      if (threadCounts[t] > 0) {
        CollisionWorld_setThreads(&parallel[t], threadCounts[t]);
      } else if (threadCounts[t] == -1) {
        const CollisionJobSystem own{enqueueOnOwnThreads, finishOwnThreads, &jobs, 3};
        CollisionWorld_setJobSystem(&parallel[t], &own);
      } else {
        const CollisionJobSystem atOnce{enqueueAtOnceBackwards, nothingToFinish, nullptr, 4};
        CollisionWorld_setJobSystem(&parallel[t], &atOnce);
      }
      // Spread at every size, so that the small crowds check the parallel step's every part.
      CollisionWorld_setMinMoversInParallel(&parallel[t], 64);
      // And every other world of a small crowd levels its groups of three or more, so that the
      // work levels meet sliding, bouncing, sensing and edits, not only hordes.
      if (t % 2 == 1 && crowd.movers < 10000) {
        CollisionWorld_setMinMoversOfALevelledGroup(&parallel[t], 3);
      }
    }
    random64 steering{99u + c};
    for (int step = 0; step < crowd.steps; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      const random64 before = steering;
      CollisionWorld_step(&serial);
      for (size_t t = 0; t < parallel.size(); ++t) {
        SCOPED_TRACE(testing::Message() << "threads " << threadCounts[t]);
        CollisionWorld_step(&parallel[t]);
        ASSERT_EQ(firstDifference(&serial, &parallel[t]), -1);
        if (step == 0 && t == 1 && crowd.kind == MIXED) {
          EXPECT_GT(CollisionWorld_lastStepLevels(parallel[t].state), 1)
              << "the mixed crowd's groups of three should be levelled";
        }
        if (step == 0 && t == 0 && crowd.movers >= 1000) {
          // The scene groups as it is meant to: one group, none touching, or some of each.
          int32_t groups = 0;
          int32_t largest = 0;
          int32_t notAlone = 0;
          CollisionWorld_lastStepGroups(parallel[t].state, &groups, &largest, &notAlone);
          if (crowd.kind == MIXED) {
            EXPECT_GT(groups, 0) << "the mixed crowd should be spread over groups";
          } else if (crowd.kind == ONE_GROUP || crowd.kind == HORDE) {
            // One group, too large for one thread: spread by work levels.
            EXPECT_EQ(largest, crowd.movers);
            EXPECT_GT(CollisionWorld_lastStepLevels(parallel[t].state), 1);
            // The levels' scratch holds room for each mover's lower ids of its cells (some 140
            // bytes a mover here, the groups' links included), not for every mover sharing its
            // cells (some 285).
            EXPECT_LE(CollisionWorld_threadsMemoryBytes(parallel[t].state),
                      static_cast<size_t>(180 * crowd.movers));
          } else if (crowd.kind == FAST_BESIDE) {
            // The fast mover meets the one where it lands, and that is all.
            int count = 0;
            CollisionWorld_contacts(&serial, 1, &count);
            EXPECT_EQ(count, 1);
          } else if (crowd.kind == NONE_TOUCH) {
            EXPECT_EQ(groups, crowd.movers);
            EXPECT_EQ(notAlone, 0);
          } else {
            EXPECT_GT(groups, crowd.movers / 2);
            EXPECT_GT(largest, 1);
            EXPECT_LT(groups, crowd.movers);
          }
        }
        steering = before;
        steerSome(&parallel[t], &steering);
        if (crowd.kind == MAZE || crowd.kind == MIXED) {
          editSome(&parallel[t], &steering);
        }
      }
      steering = before;
      steerSome(&serial, &steering);
      if (crowd.kind == MAZE || crowd.kind == MIXED) {
        editSome(&serial, &steering);
      }
    }
    if (crowd.movers >= 100) {
      EXPECT_GT(jobs.tasks.load(), 0) << "the world never used the job system it was given";
    }
  }
}

TEST(ParallelStepTest, PushOutGivesTheSerialBitsOnEveryThreadCount) {
  // Movers on an eighth-unit lattice overlap each other and the walls, and the boxes moved between
  // steps (some of them carrying) sink into more: a step with a mover to move out runs in the
  // serial order, the steps after it are spread again, and every one must be the serial step.
  const int32_t movers = underSanitizer ? 500 : 2000;
  const int steps = underSanitizer ? 8 : 24;
  const scene s = makeScene(MIXED, movers, 23u);
  CollisionWorld serial{};
  buildWorld(&serial, s, MIXED);
  const int32_t threadCounts[] = {2, 8};
  std::vector<CollisionWorld> parallel(sizeof threadCounts / sizeof threadCounts[0]);
  for (size_t t = 0; t < parallel.size(); ++t) {
    buildWorld(&parallel[t], s, MIXED);
    CollisionWorld_setThreads(&parallel[t], threadCounts[t]);
    CollisionWorld_setMinMoversInParallel(&parallel[t], 64);
  }
  for (CollisionWorld* world : {&serial, &parallel[0], &parallel[1]}) {
    CollisionWorld_setPushOut(world, true);
    for (int32_t index = 0; index < CollisionWorld_numberOfStaticObjects(world); index += 3) {
      CollisionWorld_setStaticObjectCarries(world, index, true);
    }
  }
  random64 steering{31u};
  int32_t movedOut = 0;
  int32_t spreadSteps = 0;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const random64 before = steering;
    CollisionWorld_step(&serial);
    for (int32_t id = 0; id < movers; ++id) {
      movedOut += (CollisionWorld_contactFlags(&serial, id) & COLLISION_PUSHED_OUT) != 0 ? 1 : 0;
    }
    for (size_t t = 0; t < parallel.size(); ++t) {
      SCOPED_TRACE(testing::Message() << "threads " << threadCounts[t]);
      CollisionWorld_step(&parallel[t]);
      ASSERT_EQ(firstDifference(&serial, &parallel[t]), -1);
      int32_t groups = 0;
      int32_t largest = 0;
      int32_t notAlone = 0;
      CollisionWorld_lastStepGroups(parallel[t].state, &groups, &largest, &notAlone);
      spreadSteps += groups > 0 ? 1 : 0;
      steering = before;
      steerSome(&parallel[t], &steering);
      editSome(&parallel[t], &steering);
    }
    steering = before;
    steerSome(&serial, &steering);
    editSome(&serial, &steering);
  }
  EXPECT_GT(movedOut, movers / 20);
  EXPECT_GT(spreadSteps, 0) << "no step was spread over the threads";
}

// Once the world has stepped its crowd, further steps on the built-in pool allocate nothing, at
// any thread count: the groups and the pool's work were sized by the first.
TEST(ParallelStepTest, StepsAllocateNothingOnceTheCrowdHasBeenSeen) {
  const scene s = makeScene(MAZE, underSanitizer ? 2000 : 20000, 5u);
  for (int32_t threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    CollisionWorld world{};
    buildWorld(&world, s, MAZE);
    CollisionWorld_setThreads(&world, threads);
    CollisionWorld_step(&world);
    random64 steering{3u};
    steerSome(&world, &steering);
    allocations.store(0);
    countingAllocations.store(true);
    for (int step = 0; step < 5; ++step) {
      CollisionWorld_step(&world);
      steerSome(&world, &steering);
    }
    countingAllocations.store(false);
    EXPECT_EQ(allocations.load(), 0);
  }
}
