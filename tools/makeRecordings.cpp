// Writes the determinism suite's recordings: the same files on every run, from a fixed seed and
// a fixed choreography, so that they can be remade and checked against the committed ones.
// Usage: makeRecordings FOLDER
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <veltrane/Level.h>
#include "demo/Recording.h"
#include "demo/Replay.h"
#include "demo/Simulation.h"

using namespace veltrane;

namespace {

// xorshift64*, spelled out so that the numbers do not depend on the standard library.
struct random64 {
  uint64_t state;  // never zero
};

uint32_t random64_next(random64* self) {
  self->state ^= self->state >> 12;
  self->state ^= self->state << 25;
  self->state ^= self->state >> 27;
  return static_cast<uint32_t>((self->state * 2685821657736338717u) >> 32);
}

// A writer and the world it steers, so that a choreography can wait for the box.
struct director {
  RecordingWriter writer;  // the recording being made
  Simulation simulation;   // the run it records
};

void director_step(director* self, int32_t moveX, int32_t moveY) {
  self->simulation.box.moveX = moveX;
  self->simulation.box.moveY = moveY;
  RecordingWriter_note(&self->writer, self->simulation.steps, moveX, moveY);
  Simulation_step(&self->simulation);
}

bool director_open(director* self, const std::string& path, const char* level,
                   const char* comment) {
  char error[256] = "";
  // The committed recordings are of the first version, which the replay still reads as it did.
  if (!RecordingWriter_open(&self->writer, path.c_str(), 1, level, 0, error, sizeof error)) {
    std::fprintf(stderr, "%s\n", error);
    return false;
  }
  std::fprintf(self->writer.file, "# %s\n", comment);
  Simulation_initArena(&self->simulation);
  return true;
}

void director_close(director* self) {
  RecordingWriter_close(&self->writer, self->simulation.steps);
}

// Holds the intent until the box has not moved for a while, then goes on pressing: into a corner
// or a wall, sliding along whatever it meets on the way.
void pressUntilStill(director* self, int32_t moveX, int32_t moveY, int pressAfter) {
  int still = 0;
  for (int i = 0; i < 2000 && still < 10; ++i) {
    const Vector2 before = self->simulation.box.position;
    director_step(self, moveX, moveY);
    const Vector2 after = self->simulation.box.position;
    still = before.x == after.x && before.y == after.y ? still + 1 : 0;
  }
  for (int i = 0; i < pressAfter; ++i) {
    director_step(self, moveX, moveY);
  }
}

// One axis's intent on the way to a coordinate d away: let go once friction alone, which takes
// 1/64 a step off the speed, would stop the box there.
int32_t approach(float d, float v) {
  const float direction = d > 0.0f ? 1.0f : -1.0f;
  if (std::fabs(d) < 0.0625f || (v * direction > 0.0f && 32.0f * v * v >= std::fabs(d))) {
    return 0;
  }
  return d > 0.0f ? 1 : -1;
}

// Steers the box's bottom-left corner to about (x, y) and lets it come to rest there.
void moveTo(director* self, float x, float y) {
  for (int i = 0; i < 2000; ++i) {
    const movingObject* box = &self->simulation.box;
    const int32_t moveX = approach(x - box->position.x, box->velocity.x);
    const int32_t moveY = approach(y - box->position.y, box->velocity.y);
    if (moveX == 0 && moveY == 0 && box->velocity.x == 0.0f && box->velocity.y == 0.0f) {
      return;
    }
    director_step(self, moveX, moveY);
  }
}

void pressFor(director* self, int32_t moveX, int32_t moveY, int steps) {
  for (int i = 0; i < steps; ++i) {
    director_step(self, moveX, moveY);
  }
}

// Steering changed at random moments to random directions, including none; needing no feedback
// from the world, the same for a level as for the arena.
bool writeRandom(const std::string& path, const char* level, uint64_t seed, int64_t steps) {
  director d{};
  if (!director_open(&d, path, level, "random steering, written by tools/makeRecordings.cpp")) {
    return false;
  }
  random64 random{seed};
  int32_t moveX = 0;
  int32_t moveY = 0;
  int64_t nextChange = 0;
  while (d.simulation.steps < steps) {
    if (d.simulation.steps == nextChange) {
      moveX = static_cast<int32_t>(random64_next(&random) % 3u) - 1;
      moveY = static_cast<int32_t>(random64_next(&random) % 3u) - 1;
      nextChange += 1 + static_cast<int64_t>(random64_next(&random) % 120u);
    }
    director_step(&d, moveX, moveY);
  }
  director_close(&d);
  return true;
}

// Every wall and corner of the arena, and the seams of both pairs of blocks, scraped in turn.
bool writeScrape(const std::string& path) {
  director d{};
  if (!director_open(&d, path, nullptr,
                     "scraping the arena's walls, corners and seams, written by "
                     "tools/makeRecordings.cpp")) {
    return false;
  }
  // The four corners diagonally, each reached by sliding along the wall before it.
  pressUntilStill(&d, -1, -1, 120);
  pressUntilStill(&d, 1, -1, 120);
  pressUntilStill(&d, 1, 1, 120);
  pressUntilStill(&d, -1, 1, 120);
  pressUntilStill(&d, -1, -1, 120);
  // Each axis alone against a corner's two walls.
  pressUntilStill(&d, -1, 0, 60);
  pressUntilStill(&d, 0, -1, 60);
  // Each pair of blocks and the block right of centre is met diagonally from a point 1.5 units
  // out on both axes, so that the box meets a face and then slides along it, pressing in.
  // The stacked pair (x -10 to -8.25, y -1.75 to 1.75, seam at y 0): up its left face, down its
  // right face.
  moveTo(&d, -12.5f, -2.5f);
  pressFor(&d, 1, 1, 60);
  moveTo(&d, -6.75f, 2.5f);
  pressFor(&d, -1, -1, 60);
  // The side-by-side pair (x -1.75 to 1.75, y -8 to -6.25, seam at x 0): right along its top
  // face, left along its bottom face.
  moveTo(&d, -3.5f, -4.75f);
  pressFor(&d, 1, -1, 60);
  moveTo(&d, 2.5f, -10.5f);
  pressFor(&d, -1, 1, 60);
  // The block right of centre (x 4 to 8, y -3 to 0): each face in turn.
  moveTo(&d, 2.5f, -3.5f);
  pressFor(&d, 1, 1, 60);
  moveTo(&d, 3.5f, 1.5f);
  pressFor(&d, 1, -1, 60);
  moveTo(&d, 9.5f, 0.5f);
  pressFor(&d, -1, -1, 60);
  moveTo(&d, 8.5f, -5.5f);
  pressFor(&d, -1, 1, 60);
  // The walls' seams at the corners, along each wall the other way round.
  pressUntilStill(&d, 1, 1, 60);
  pressUntilStill(&d, 1, -1, 60);
  pressUntilStill(&d, -1, -1, 60);
  pressUntilStill(&d, -1, 1, 60);
  pressUntilStill(&d, 1, 1, 60);
  pressFor(&d, 0, 0, 60);
  director_close(&d);
  return true;
}

// The platformer's level played with random walking, jumps held for random lengths and drops:
// version 3, whose intent lines carry the jump and whose run plays by the character's current
// rules. No feedback from the world is needed.
bool writePlatformerRandom(const std::string& folder, const char* name, const char* level,
                           uint64_t seed, int64_t steps) {
  Level loaded{};
  std::string fault;
  // The level line is relative to the committed recordings' folder, wherever these are written.
  if (!Level_loadFile(&loaded, (std::string(VELTRANE_DETERMINISM_DIR "/") + level).c_str(),
                      &fault)) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    return false;
  }
  RecordingWriter writer{};
  char error[256] = "";
  const uint64_t boxes =
      Replay_hashBoxes(loaded.staticObjects.data(), static_cast<int>(loaded.staticObjects.size()));
  if (!RecordingWriter_open(&writer, (folder + name).c_str(), RECORDING_PLATFORMER_VERSION, level,
                            boxes, error, sizeof error)) {
    std::fprintf(stderr, "%s\n", error);
    return false;
  }
  std::fprintf(writer.file,
               "# random walking, jumping and dropping, written by tools/makeRecordings.cpp\n");
  random64 random{seed};
  int32_t moveX = 0;
  int32_t moveY = 0;
  int32_t jump = 0;
  int64_t nextChange = 0;
  for (int64_t step = 0; step < steps; ++step) {
    if (step == nextChange) {
      // Walking right more often than left, so that the run gets across the level.
      moveX = static_cast<int32_t>(random64_next(&random) % 4u) - 1;
      moveX = moveX > 1 ? 1 : moveX;
      moveY = random64_next(&random) % 8u == 0 ? -1 : 0;
      jump = random64_next(&random) % 3u == 0 ? 1 : 0;
      nextChange += 1 + static_cast<int64_t>(random64_next(&random) % 90u);
    }
    RecordingWriter_note(&writer, step, moveX, moveY, jump);
  }
  RecordingWriter_close(&writer, steps);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: makeRecordings FOLDER\n", stderr);
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  // The arena's map, played through the grid, must give exactly the built-in arena's bits.
  const bool written =
      writeRandom(folder + "arena-random.rec", nullptr, 20261222u, 72000) &&
      writeScrape(folder + "arena-scrape.rec") &&
      writeRandom(folder + "stairs-random.rec", "../../levels/stairs.tmj", 20261223u, 14400) &&
      writeRandom(folder + "arena-map-random.rec", "../../levels/arena.tmj", 20261222u, 72000) &&
      writePlatformerRandom(folder, "platformer-random.rec", "../../levels/platformer.tmj",
                            20261224u, 36000) &&
      // Played among a crowd of 1,000 (stairs-crowd.crowd): ten seconds, as a crowd step costs
      // a thousand of the player's.
      writeRandom(folder + "stairs-crowd.rec", "../../levels/stairs.tmj", 20261224u, 1200);
  return written ? 0 : 1;
}
