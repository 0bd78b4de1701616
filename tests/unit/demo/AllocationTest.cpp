// No allocation in a step or a frame: the demo's own unit, played for thousands of steps and
// frames with the keys, the overlay and a recording or a replay, on the arena and on levels with
// their grids, while every operator new (and, where no sanitizer owns it, every malloc) is
// counted. Only loading, building and the first frames may allocate.
#include "DemoUnit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "Maze.h"
#include "collision/LargePages.h"
#include "net/Rollback.h"

// ---- Counting allocations. ----
// C's allocator is counted too, for what stdio or a C library might take: glibc's own entry
// points stay reachable under these names. A sanitizer puts its own malloc in their place, so not
// there.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VELTRANE_COUNTS_MALLOC 1
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
}
#endif

namespace {

// Counted only while set, so that the test's own bookkeeping and messages do not count.
bool counting = false;
long allocations = 0;

}  // namespace

// Each counted allocation passes here: in a debugger, break on it to see where one comes from.
extern "C" __attribute__((noinline)) void allocationCounted() {
  ++allocations;
  asm volatile("");
}

namespace {

void* counted(std::size_t size) {
  if (counting) {
    allocationCounted();
  }
  // Past the counting malloc below, so that one operator new counts once.
#ifdef VELTRANE_COUNTS_MALLOC
  void* p = __libc_malloc(size == 0 ? 1 : size);
#else
  void* p = std::malloc(size == 0 ? 1 : size);
#endif
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

void* countedAligned(std::size_t size, std::align_val_t align) {
  if (counting) {
    allocationCounted();
  }
  const std::size_t alignment = static_cast<std::size_t>(align);
  void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) { return countedAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) {
  return countedAligned(size, align);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#ifdef VELTRANE_COUNTS_MALLOC
extern "C" {
void* malloc(std::size_t size) {
  if (counting) {
    allocationCounted();
  }
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  if (counting) {
    allocationCounted();
  }
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  if (counting) {
    allocationCounted();
  }
  return __libc_realloc(p, size);
}
// The world's large arrays map pages of their own rather than take them from the heap: a mapping
// is an allocation too. Passed on to the system call, as glibc's own mapping has no public name.
void* mmap(void* address, std::size_t length, int protection, int flags, int file, off_t offset) {
  if (counting) {
    allocationCounted();
  }
  return reinterpret_cast<void*>(
      syscall(SYS_mmap, address, length, protection, flags, file, offset));
}
}
#endif
// ---- End of counting. ----

using namespace veltrane;

namespace {

// One place the demo is played: how its world is set up before the counted frames.
struct playCase {
  const char* name;       // what the case plays
  void (*setUp)();        // loads, builds and starts; may allocate
  bool recordsOrReplays;  // whether a recording is written, or a replay steers, meanwhile
  bool randomKeys;        // arrows pressed at random; otherwise → held from the start
};

std::string scratch(const char* file) {
  return (std::filesystem::temp_directory_path() /
          ("veltrane-allocation-" +
           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + file))
      .string();
}

// Back to the program's state at start: the arena, no overlay, no recording, no replay, and an
// empty scene, so that no case has room left by the one before.
void resetDemo() {
  Demo_closeRecording(&demo);
  demo = Demo{};
  scene = Scene{};
  // As the window does: a level whose tilesets have pictures is drawn with its tiles.
  demo.loadImage = Image_loadPngFile;
}

void recordTheArena() {
  char error[256] = "";
  ASSERT_TRUE(
      Demo_startRecording(&demo, scratch("arena.rec").c_str(), nullptr, error, sizeof error))
      << error;
}

void playStairs() {
  std::string error;
  ASSERT_TRUE(Demo_loadLevel(&demo, VELTRANE_SOURCE_DIR "/levels/stairs.tmj", &error)) << error;
  Demo_playLoadedLevel(&demo, stderr);
  ASSERT_TRUE(demo.drawing.drawsTiles);
}

// The stairs and the garden drawn with their own tiles, their pictures read as the window does.
void playStairsDrawnWithTiles() {
  demo.loadImage = Image_loadPngFile;
  playStairs();
  ASSERT_TRUE(demo.drawing.drawsTiles);
}

void playGardenDrawnWithTiles() {
  demo.loadImage = Image_loadPngFile;
  std::string error;
  ASSERT_TRUE(Demo_loadLevel(&demo, VELTRANE_SOURCE_DIR "/levels/garden.tmj", &error)) << error;
  Demo_playLoadedLevel(&demo, stderr);
  ASSERT_TRUE(demo.drawing.drawsTiles);
}

// Any picture a level names, as a sheet of 4 x 4 opaque tiles of 16 pixels, made here.
bool madeSheet(Image* out, const char*, std::string*) {
  out->width = 64;
  out->height = 64;
  out->pixels.assign(64 * 64 * 4, 255);
  return true;
}

// An LDtk project's room, its rule tiles, mirrored, flipped, stacked and off-grid tiles drawn.
void playLdtkRoom() {
  demo.loadImage = madeSheet;
  std::string error;
  ASSERT_TRUE(Demo_loadLevel(&demo, VELTRANE_SOURCE_DIR "/tests/e2e/maps/room.ldtk#Room", &error))
      << error;
  Demo_playLoadedLevel(&demo, stderr);
  ASSERT_TRUE(demo.drawing.drawsTiles);
}

// The platformer's level, its lift moving and its walkers walking, recorded with the jump.
void playPlatformer() {
  std::string error;
  ASSERT_TRUE(Demo_loadLevel(&demo, VELTRANE_SOURCE_DIR "/levels/platformer.tmj", &error)) << error;
  Demo_playLoadedLevel(&demo, stderr);
  char fault[256] = "";
  ASSERT_TRUE(Demo_startRecording(&demo, scratch("platformer.rec").c_str(),
                                  VELTRANE_SOURCE_DIR "/levels/platformer.tmj", fault,
                                  sizeof fault))
      << fault;
}

// A level of the given boxes, start and size, played as a loaded one is.
void playBoxes(std::vector<staticObject> boxes, Vector2 start, float width, float height) {
  demo.level = Level{};
  demo.level.staticObjects = std::move(boxes);
  demo.level.start = start;
  demo.level.bounds = Bounds{0.0f, 0.0f, width, height};
  Demo_playLoadedLevel(&demo, stderr);
}

// A maze of 301 x 301 tiles, one box a wall tile: the view follows the box through many cells.
void playMaze() {
  Maze maze{};
  Maze_generate(&maze, 301, 301, 20261223u);
  std::vector<staticObject> boxes;
  for (int row = 0; row < maze.height; ++row) {
    for (int column = 0; column < maze.width; ++column) {
      if (maze.wall[static_cast<size_t>(row * maze.width + column)] != 0) {
        boxes.push_back(staticObject{
            {static_cast<float>(column), static_cast<float>(maze.height - 1 - row)}, 1.0f, 1.0f});
      }
    }
  }
  // Row 1, column 1 is a corridor in every maze: the top-left corner's inside.
  playBoxes(std::move(boxes), Vector2{1.0f, static_cast<float>(maze.height - 2)},
            static_cast<float>(maze.width), static_cast<float>(maze.height));
  char error[256] = "";
  ASSERT_TRUE(
      Demo_startRecording(&demo, scratch("maze.rec").c_str(), "maze.tmj", error, sizeof error))
      << error;
}

// Empty for the first frames, then thick with small boxes on both sides of a corridor: the
// frames further on show far more boxes than the first ones did.
void playDenserFurtherOn() {
  const float width = 200.0f;
  std::vector<staticObject> boxes = {{{0.0f, 0.0f}, 1.0f, 24.0f},
                                     {{width - 1.0f, 0.0f}, 1.0f, 24.0f},
                                     {{0.0f, 0.0f}, width, 1.0f},
                                     {{0.0f, 23.0f}, width, 1.0f}};
  for (float x = 60.0f; x < width - 2.0f; x += 1.0f) {
    for (float y = 1.0f; y < 23.0f; y += 1.0f) {
      if (y < 10.0f || y > 13.0f) {
        boxes.push_back(staticObject{{x, y}, 0.5f, 0.5f});
      }
    }
  }
  playBoxes(std::move(boxes), Vector2{2.0f, 11.5f}, width, 24.0f);
}

// A replay in the window of a recording with a change every few steps, on the stairs.
void replayOnStairs() {
  const std::string path = scratch("stairs.rec");
  {
    std::ofstream out(path);
    out << "veltrane-recording 2\nlevel " << VELTRANE_SOURCE_DIR << "/levels/stairs.tmj\n";
    std::mt19937 random(5u);
    for (int step = 0; step < 20000; step += 1 + static_cast<int>(random() % 40u)) {
      out << step << ' ' << static_cast<int>(random() % 3u) - 1 << ' '
          << static_cast<int>(random() % 3u) - 1 << " 0\n";
      if (step % 30 == 0) {
        out << "played " << step << '\n';
      }
    }
    out << "steps 20000\n";
  }
  char error[512] = "";
  ASSERT_TRUE(Demo_startReplay(&demo, path.c_str(), stderr, error, sizeof error)) << error;
}

const int KEYS[] = {GLUT_KEY_LEFT, GLUT_KEY_RIGHT, GLUT_KEY_UP, GLUT_KEY_DOWN};

// One frame as the window runs it, without the GL calls: the steps due (two at 60 frames a
// second), then the scene composed, the overlay's included when it is shown.
// A crowd in the arena, its world on four threads: the walkers' frames are reserved for too.
void crowdInTheArena() {
  std::string error;
  ASSERT_TRUE(Demo_startCrowd(&demo, 300, 4, &error)) << error;
}

// A thousand on the stairs, on two threads, a replay steering the player's box.
void crowdReplayOnStairs() {
  replayOnStairs();
  std::string error;
  ASSERT_TRUE(Demo_startCrowd(&demo, 1000, 2, &error)) << error;
}

void playFrame(double now) {
  run();
  run();
  Demo_composeFrame(&demo, &scene, windowWidth, windowHeight, now);
}

// Random presses and releases of the arrows (when keys is set), and F1 now and then, over the
// given frames.
void playFrames(std::mt19937* random, bool keys, int frames, int firstFrame) {
  for (int f = firstFrame; f < firstFrame + frames; ++f) {
    if (keys && (*random)() % 7u == 0) {
      keyFunc(KEYS[(*random)() % 4u], (*random)() % 3u != 0);
    }
    if (f % 500 == 250) {
      keyFunc(GLUT_KEY_F1, true);
      keyFunc(GLUT_KEY_F1, false);
    }
    playFrame(f / 60.0);
  }
}

TEST(Allocation, NoneInAStepOrAFrameAfterTheFirstFrames) {
  const playCase cases[] = {
      {"the arena, recorded", recordTheArena, true, true},
      {"levels/stairs.tmj, drawn with its tiles, through its grid", playStairs, false, true},
      {"a 301 x 301 maze, recorded", playMaze, true, true},
      {"a level denser further on", playDenserFurtherOn, false, false},
      {"a replay on levels/stairs.tmj", replayOnStairs, true, false},
      {"levels/platformer.tmj, recorded", playPlatformer, true, true},
      {"levels/stairs.tmj drawn with its tiles", playStairsDrawnWithTiles, false, true},
      {"levels/garden.tmj drawn with its tiles", playGardenDrawnWithTiles, false, true},
      {"an LDtk room drawn with its tiles", playLdtkRoom, false, true},
      {"the arena among a crowd of 300 on 4 threads", crowdInTheArena, false, true},
      {"a replay on levels/stairs.tmj among 1,000 on 2 threads", crowdReplayOnStairs, true, false},
  };
  for (const playCase& c : cases) {
    SCOPED_TRACE(c.name);
    resetDemo();
    c.setUp();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // As the program starts its window.
    Scene_reserveFor(&scene, &demo.drawing);
    Demo_start(&demo);
    Demo_reserveFrame(&demo, &scene, windowWidth, windowHeight);
    if (!c.randomKeys) {
      keyFunc(GLUT_KEY_RIGHT, true);
    }
    std::mt19937 random(11u);
    // The first frames, the overlay shown once among them: lists reach their working size.
    keyFunc(GLUT_KEY_F1, true);
    keyFunc(GLUT_KEY_F1, false);
    playFrames(&random, c.randomKeys, 60, 0);
    keyFunc(GLUT_KEY_F1, true);
    keyFunc(GLUT_KEY_F1, false);
    playFrames(&random, c.randomKeys, 60, 60);
    const int64_t stepsBefore = Demo_steps(&demo);
    allocations = 0;
    counting = true;
    playFrames(&random, c.randomKeys, 4000, 120);
    counting = false;
    EXPECT_EQ(allocations, 0) << "over " << Demo_steps(&demo) - stepsBefore << " steps";
    EXPECT_EQ(Demo_steps(&demo) - stepsBefore, 8000);
    if (c.recordsOrReplays) {
      EXPECT_TRUE(demo.recorder.file != nullptr || demo.replaying);
    }
  }
  resetDemo();
}

// A session's rollbacks: a restore of the state 8 steps back, then 8 steps each saved first,
// allocate nothing once the ring has its room, on two players' world, and on the platformer's,
// whose lift and walkers change the world's boxes and movers after its build.
TEST(Allocation, NoneInARollback) {
  struct rollbackCase {
    const char* what;
    const char* level;
    bool session;
  };
  const rollbackCase cases[] = {
      {"two players on levels/stairs.tmj", VELTRANE_SOURCE_DIR "/levels/stairs.tmj", true},
      {"two players in the arena", nullptr, true},
      {"two players on levels/platformer.tmj", VELTRANE_SOURCE_DIR "/levels/platformer.tmj", true},
      {"levels/platformer.tmj", VELTRANE_SOURCE_DIR "/levels/platformer.tmj", false},
  };
  for (const rollbackCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Demo> game(new Demo{});
    std::string error;
    if (c.level != nullptr) {
      ASSERT_TRUE(Demo_loadLevel(game.get(), c.level, &error)) << error;
      Demo_playLoadedLevel(game.get(), stderr);
    }
    if (c.session) {
      ASSERT_TRUE(Demo_startSession(game.get(), &error)) << error;
    }
    Demo_start(game.get());
    std::unique_ptr<SnapshotRing> ring(new SnapshotRing);
    SnapshotRing_reset(ring.get(), DemoState_save(game.get(), nullptr, 0) * 2);
    std::mt19937 random(5u);
    const auto stepOnce = [&](int64_t step) {
      const recordingChange host{step, static_cast<int32_t>(random() % 3) - 1, 0, 0};
      const recordingChange other{step, 0, static_cast<int32_t>(random() % 3) - 1, 0};
      SnapshotRing_save(ring.get(), step, game.get());
      if (c.session) {
        Demo_stepPair(game.get(), host, other);
      } else {
        game->keys = PlatformerKeys{};
        PlatformerKeys_key(&game->keys, host.moveX < 0 ? PLATFORMER_KEY_LEFT : PLATFORMER_KEY_RIGHT,
                           host.moveX != 0);
        Demo_step(game.get());
      }
    };
    for (int64_t step = 0; step < 200; ++step) {
      stepOnce(step);
    }
    allocations = 0;
    counting = true;
    int restored = 0;
    for (int i = 0; i < 100; ++i) {
      const int64_t now = Demo_steps(game.get());
      restored += SnapshotRing_restore(ring.get(), now - 8, game.get()) ? 1 : 0;
      for (int64_t step = now - 8; step < now; ++step) {
        stepOnce(step);
      }
      stepOnce(now);
    }
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(restored, 100);
    EXPECT_EQ(Demo_steps(game.get()), 300);
  }
}

// A world whose static boxes change as a game's do, stepped, saved every step and restored again
// and again: carrying lifts moved with riders on them, a one-way box, boxes added and removed
// between a save and its restore, movers that come and go, and snapshots from before the first
// edit (which name the build's boxes by their hash). Once the first rounds have made the room,
// neither a restore nor the steps again after it allocate.
struct worldEdits {
  bool boxesComeAndGo;   // a box added every few steps, removed a few steps later
  bool moversComeAndGo;  // a mover added every few steps, removed a few steps later
  bool crowdsComeAndGo;  // 150 movers and 100 boxes added, all removed 8 steps later
};

const int32_t LIFTS = 3;

// Where lift k stands before step: up and down, or along, by whole sixteenths, so that the same
// step always puts it in the same place.
Vector2 liftPlace(int32_t k, int64_t step) {
  const int64_t phase = (step + 7 * k) % 64;
  const float travel = static_cast<float>(phase < 32 ? phase : 64 - phase) / 16.0f;
  return Vector2{4.0f + 12.0f * static_cast<float>(k) + (k == 1 ? travel : 0.0f),
                 2.0f + (k == 1 ? 0.0f : travel)};
}

// A floor and two walls of tiles (enough for the cells), the lifts and a ledge after them, a
// rider on each lift and walkers on the floor.
int32_t buildEditedWorld(CollisionWorld* world) {
  std::vector<staticObject> boxes;
  for (int x = 0; x < 48; ++x) {
    boxes.push_back(staticObject{{static_cast<float>(x), 0.0f}, 1.0f, 1.0f});
  }
  for (int y = 1; y < 16; ++y) {
    boxes.push_back(staticObject{{0.0f, static_cast<float>(y)}, 1.0f, 1.0f});
    boxes.push_back(staticObject{{47.0f, static_cast<float>(y)}, 1.0f, 1.0f});
  }
  const int32_t firstLift = static_cast<int32_t>(boxes.size());
  for (int32_t k = 0; k < LIFTS; ++k) boxes.push_back(staticObject{liftPlace(k, 0), 4.0f, 0.5f});
  boxes.push_back(staticObject{{20.0f, 5.0f}, 4.0f, 0.25f});
  CollisionWorld_build(world, boxes.data(), static_cast<int>(boxes.size()));
  for (int32_t i = 0; i < 12; ++i) {
    movingObject m{};
    m.position = i < LIFTS ? Vector2{liftPlace(i, 0).x + 1.0f, liftPlace(i, 0).y + 0.5f}
                           : Vector2{2.0f + 3.5f * static_cast<float>(i - LIFTS), 1.0f};
    m.lastPosition = m.position;
    m.width = 0.75f;
    m.height = 0.75f;
    CollisionWorld_addMover(world, &m);
  }
  return firstLift;
}

// What a game does before a step: the lifts made to carry and the ledge one-way at the first,
// then the lifts moved (their riders with them), boxes and movers added and removed, each by the
// step's number alone, so that stepping again from a restored state does what it did before.
void editAndStep(CollisionWorld* world, int32_t firstLift, int64_t step, worldEdits edits) {
  if (step == 0) {
    for (int32_t k = 0; k < LIFTS; ++k) {
      CollisionWorld_setStaticObjectCarries(world, firstLift + k, true);
    }
    CollisionWorld_setStaticObjectOneWay(world, firstLift + LIFTS, true);
  }
  for (int32_t k = 0; k < LIFTS; ++k) {
    CollisionWorld_moveStaticObject(world, firstLift + k, liftPlace(k, step));
  }
  if (edits.boxesComeAndGo && step > 0 && step % 6 == 0) {
    const staticObject box{{8.0f + static_cast<float>(step % 30), 9.0f}, 1.0f, 1.0f};
    CollisionWorld_addStaticObject(world, &box);
  }
  if (edits.boxesComeAndGo && step > 3 && step % 6 == 3) {
    CollisionWorld_removeStaticObject(world, CollisionWorld_numberOfStaticObjects(world) - 1);
  }
  if (edits.moversComeAndGo && step % 10 == 0) {
    movingObject m{};
    m.position = Vector2{10.0f + static_cast<float>(step % 20), 12.0f};
    m.lastPosition = m.position;
    m.width = 0.5f;
    m.height = 0.5f;
    CollisionWorld_addMover(world, &m);
  }
  if (edits.moversComeAndGo && step % 10 == 7) {
    CollisionWorld_removeMover(world, CollisionWorld_numberOfMovers(world) - 1);
  }
  // Enough removed at once that the slots are packed away, the room given back unless kept.
  const int32_t crowd = 150;
  const int32_t row = 100;
  if (edits.crowdsComeAndGo && step % 16 == 0) {
    for (int32_t k = 0; k < crowd; ++k) {
      movingObject m{};
      m.position = Vector2{1.5f + 0.25f * static_cast<float>(k), 12.0f};
      m.lastPosition = m.position;
      m.width = 0.125f;
      m.height = 0.125f;
      CollisionWorld_addMover(world, &m);
    }
  }
  if (edits.crowdsComeAndGo && step % 16 == 8) {
    const int32_t first = CollisionWorld_numberOfMovers(world) - crowd;
    for (int32_t id = first; id < first + crowd; ++id) CollisionWorld_removeMover(world, id);
  }
  if (edits.crowdsComeAndGo && step % 16 == 4) {
    for (int32_t k = 0; k < row; ++k) {
      const staticObject box{{1.0f + 0.375f * static_cast<float>(k), 14.0f}, 0.25f, 0.25f};
      CollisionWorld_addStaticObject(world, &box);
    }
  }
  if (edits.crowdsComeAndGo && step % 16 == 12) {
    const int32_t first = CollisionWorld_numberOfStaticObjects(world) - row;
    for (int32_t index = first; index < first + row; ++index) {
      CollisionWorld_removeStaticObject(world, index);
    }
  }
  for (int32_t id = 0; id < CollisionWorld_numberOfMovers(world); ++id) {
    // Falling, and the walkers walking: the riders stay on their lifts as they move.
    const float along = id < LIFTS ? 0.0f : ((step / 40 + id) % 2 == 0 ? 0.0625f : -0.0625f);
    CollisionWorld_setMoverVelocity(world, id, Vector2{along, -0.125f});
  }
  CollisionWorld_step(world);
}

TEST(Allocation, NoneInAWorldRestoreAfterItsBoxesWereEdited) {
  struct worldCase {
    const char* what;
    worldEdits edits;
  };
  const worldCase cases[] = {
      {"lifts carrying riders and a one-way box", {false, false, false}},
      {"and boxes added and removed between a save and its restore", {true, false, false}},
      {"and movers added and removed between a save and its restore", {false, true, false}},
      {"and both", {true, true, false}},
      {"and 150 movers and 100 boxes added, then all removed at once", {false, false, true}},
  };
  for (const worldCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CollisionWorld> world(new CollisionWorld{});
    const int32_t firstLift = buildEditedWorld(world.get());
    // A ring of the last nine steps' snapshots, as a rollback keeps, and one from before any edit.
    const size_t room = 1u << 16;
    std::vector<std::vector<uint8_t>> ring(ROLLBACK_RING_SIZE, std::vector<uint8_t>(room));
    std::vector<size_t> sizes(ROLLBACK_RING_SIZE, 0);
    std::vector<uint8_t> built(room);
    const size_t builtSize = CollisionWorld_saveSnapshot(world.get(), built.data(), room);
    ASSERT_LE(builtSize, room);
    int64_t now = 0;
    const auto stepOnce = [&]() {
      const size_t slot = static_cast<size_t>(now % ROLLBACK_RING_SIZE);
      sizes[slot] = CollisionWorld_saveSnapshot(world.get(), ring[slot].data(), room);
      editAndStep(world.get(), firstLift, now, c.edits);
      ++now;
    };
    // Back 8 steps and stepped again; every other round, back to the start and on to where it was.
    const auto round = [&](int i) {
      const int64_t back = now - 8;
      const size_t slot = static_cast<size_t>(back % ROLLBACK_RING_SIZE);
      ASSERT_LE(sizes[slot], room);
      // Bit 0 of the header's flags: the snapshot holds the edited boxes themselves.
      ASSERT_EQ(ring[slot][32] & 1u, 1u);
      const int64_t target = now;
      if (i % 2 == 1) {
        ASSERT_TRUE(CollisionWorld_restoreSnapshot(world.get(), built.data(), builtSize));
        // An edited state restored straight after the build's: the build's boxes are kept again.
        ASSERT_TRUE(CollisionWorld_restoreSnapshot(world.get(), ring[slot].data(), sizes[slot]));
        ASSERT_TRUE(CollisionWorld_restoreSnapshot(world.get(), built.data(), builtSize));
        now = 0;
      } else {
        ASSERT_TRUE(CollisionWorld_restoreSnapshot(world.get(), ring[slot].data(), sizes[slot]));
        now = back;
      }
      while (now < target + 1) stepOnce();
    };
    for (int s = 0; s < 200; ++s) stepOnce();
    // The first rounds may make room: the largest state and layout are seen in them.
    for (int i = 0; i < 4; ++i) round(i);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The rider of the first lift stands on it: it is carried, not left behind.
    ASSERT_EQ(CollisionWorld_floorObject(world.get(), 0), firstLift);
    allocations = 0;
    counting = true;
    for (int i = 0; i < 40; ++i) round(i);
    counting = false;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(now, 244);
  }
}

// The counter itself: what it must catch, it catches.
TEST(Allocation, TheCounterSeesAVectorGrowAndAFileOpen) {
  allocations = 0;
  counting = true;
  std::vector<int> grown;
  grown.push_back(1);
  counting = false;
  EXPECT_EQ(allocations, 1);
#ifdef VELTRANE_COUNTS_MALLOC
  allocations = 0;
  counting = true;
  FILE* file = std::fopen("/dev/null", "w");
  counting = false;
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_GE(allocations, 1);
  // A large array on pages of its own.
  allocations = 0;
  counting = true;
  std::vector<int32_t, LargePageAllocator<int32_t>> large(size_t{1} << 20);
  counting = false;
  EXPECT_EQ(allocations, 1);
  large[large.size() - 1] = 1;
  EXPECT_EQ(large.back(), 1);
#endif
}

}  // namespace
