/*
 * Drives a simulation from a recorded list of steering changes and folds the state after each step
 * into one running hash, so two runs can be compared by a single number. The headless run loads
 * the recording, sets up either its level or the built-in arena, resets the cursor and hash, then
 * steps until the recorded length is reached. The cursor into the changes and the hash live in the
 * replay, while the step count that decides when a change is due lives in the simulation, so both
 * must start together.
 */
#include "Replay.h"

#include <cinttypes>
#include <cstring>

namespace veltrane {

bool Replay_load(Replay* self, const char* path, char* error, size_t errorSize) {
  return Recording_load(&self->recording, path, error, errorSize);
}

bool Replay_loadLevel(const Replay* self, const char* recordingPath, Level* level, char* error,
                      size_t errorSize) {
  const std::string path = Recording_resolveLevelPath(recordingPath, self->recording.level);
  std::string fault;
  if (!Level_loadFile(level, path.c_str(), &fault)) {
    // The level line's number is kept from parsing, so a level that fails to load is reported at
    // the place in the recording that names it.
    std::snprintf(error, errorSize, "%s:%d: cannot play its level: %s", recordingPath,
                  static_cast<int>(self->recording.levelLine), fault.c_str());
    return false;
  }
  return true;
}

void Replay_start(Replay* self) {
  self->nextChange = 0;
  self->hash = REPLAY_HASH_BASIS;
}

bool Replay_finished(const Replay* self, const Simulation* simulation) {
  // The count is of steps already run: a recording of 3 steps runs at counts 0, 1 and 2 and stops
  // at 3, and one of 0 steps runs none.
  return simulation->steps >= self->recording.steps;
}

void Replay_step(Replay* self, Simulation* simulation) {
  Replay_stepTraced(self, simulation, nullptr);
}

void Replay_stepTraced(Replay* self, Simulation* simulation, collisionTrace* trace) {
  const std::vector<recordingChange>& changes = self->recording.changes;
  // Relies on the changes being in increasing step order. The count is read before the step runs,
  // so a change at step 5 is applied when five steps are done and steers the sixth. If several are
  // due at once, the last one wins.
  while (self->nextChange < changes.size() && changes[self->nextChange].step <= simulation->steps) {
    simulation->box.moveX = changes[self->nextChange].moveX;
    simulation->box.moveY = changes[self->nextChange].moveY;
    ++self->nextChange;
  }
  Simulation_stepTraced(simulation, trace);
  // Hashed after the step, so the starting state itself never enters the hash.
  self->hash = Replay_hashState(self->hash, &simulation->box);
}

static uint32_t bitsOf(float value) {
  uint32_t bits = 0;
  // Copying the bytes avoids the undefined behaviour of reading a float through an integer
  // pointer. Comparing bits also tells 0.0 from -0.0, which compare equal as floats.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

uint64_t Replay_hashState(uint64_t hash, const movingObject* box) {
  const uint32_t words[4] = {bitsOf(box->position.x), bitsOf(box->position.y),
                             bitsOf(box->velocity.x), bitsOf(box->velocity.y)};
  // Each word least significant byte first, whatever the processor's byte order.
  for (uint32_t word : words) {
    for (int shift = 0; shift < 32; shift += 8) {
      // Xor before multiply is what makes this FNV-1a; the product wraps modulo 2^64. For 1.0f,
      // bits 0x3f800000, the bytes go in as 00, 00, 80, 3f.
      hash = (hash ^ ((word >> shift) & 0xffu)) * REPLAY_HASH_PRIME;
    }
  }
  return hash;
}

void Replay_printResult(const Replay* self, const Simulation* simulation, FILE* out) {
  const movingObject* box = &simulation->box;
  // Nine significant digits are enough to read a float back exactly.
  std::fprintf(out, "steps %" PRId64 " position %.9g %.9g velocity %.9g %.9g hash %016" PRIx64 "\n",
               simulation->steps, static_cast<double>(box->position.x),
               static_cast<double>(box->position.y), static_cast<double>(box->velocity.x),
               static_cast<double>(box->velocity.y), self->hash);
}

// One step's state: its bits, for an exact comparison, then the values, for a reader.
static void printState(const Simulation* simulation, FILE* out) {
  const movingObject* box = &simulation->box;
  std::fprintf(out,
               "step %" PRId64 " bits %08" PRIx32 " %08" PRIx32 " %08" PRIx32 " %08" PRIx32
               " position %.9g %.9g velocity %.9g %.9g\n",
               simulation->steps, bitsOf(box->position.x), bitsOf(box->position.y),
               bitsOf(box->velocity.x), bitsOf(box->velocity.y),
               static_cast<double>(box->position.x), static_cast<double>(box->position.y),
               static_cast<double>(box->velocity.x), static_cast<double>(box->velocity.y));
}

int Replay_runHeadless(const char* path, bool everyStep, FILE* out, FILE* err) {
  // Static: the recording's changes and the level's boxes are the only things it allocates.
  static Replay replay;
  static Level level;
  static CollisionGrid grid;
  static Simulation simulation;
  char error[1024] = "";
  // The order matters: the level line is known only once the recording has loaded.
  if (!Replay_load(&replay, path, error, sizeof error) ||
      (replay.recording.levelLine != 0 &&
       !Replay_loadLevel(&replay, path, &level, error, sizeof error))) {
    std::fprintf(err, "veltrane: %s\n", error);
    return 2;
  }
  if (replay.recording.levelLine != 0) {
    for (const std::string& warning : level.warnings) {
      // Warnings go to err, so out carries nothing but state and result lines.
      std::fprintf(err, "veltrane: %s\n", warning.c_str());
    }
    // A level's boxes never reach the grid's limit, so the build is never refused.
    static_assert(LEVEL_MAX_BOXES <= COLLISION_GRID_MAX_STATIC_OBJECTS, "levels fit the grid");
    CollisionGrid_build(&grid, level.staticObjects.data(),
                        static_cast<int>(level.staticObjects.size()));
    Simulation_initLevel(&simulation, &grid, level.start);
  } else {
    Simulation_initArena(&simulation);
  }
  Replay_start(&replay);
  while (!Replay_finished(&replay, &simulation)) {
    Replay_step(&replay, &simulation);
    if (everyStep) {
      printState(&simulation, out);
    }
  }
  Replay_printResult(&replay, &simulation, out);
  // A failed flush gives status 1, so lost output isn't taken for a finished replay.
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace veltrane
