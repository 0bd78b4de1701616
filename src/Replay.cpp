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
  return simulation->steps >= self->recording.steps;
}

void Replay_step(Replay* self, Simulation* simulation) {
  Replay_stepTraced(self, simulation, nullptr);
}

// The intent due at the simulation's next step goes to its box.
static void applyChanges(Replay* self, Simulation* simulation) {
  const std::vector<recordingChange>& changes = self->recording.changes;
  while (self->nextChange < changes.size() && changes[self->nextChange].step <= simulation->steps) {
    simulation->box.moveX = changes[self->nextChange].moveX;
    simulation->box.moveY = changes[self->nextChange].moveY;
    ++self->nextChange;
  }
}

void Replay_stepTraced(Replay* self, Simulation* simulation, collisionTrace* trace) {
  applyChanges(self, simulation);
  Simulation_stepTraced(simulation, trace);
  self->hash = Replay_hashState(self->hash, &simulation->box);
}

void Replay_stepCrowd(Replay* self, Simulation* simulation, Crowd* crowd) {
  applyChanges(self, simulation);
  Crowd_step(crowd, simulation);
  self->hash = Replay_hashState(self->hash, &simulation->box);
}

static uint32_t bitsOf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

uint64_t Replay_hashState(uint64_t hash, const movingObject* box) {
  const uint32_t words[4] = {bitsOf(box->position.x), bitsOf(box->position.y),
                             bitsOf(box->velocity.x), bitsOf(box->velocity.y)};
  // Each word least significant byte first, whatever the processor's byte order.
  for (uint32_t word : words) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash = (hash ^ ((word >> shift) & 0xffu)) * REPLAY_HASH_PRIME;
    }
  }
  return hash;
}

uint64_t Replay_hashCrowd(Crowd* crowd) {
  uint64_t hash = REPLAY_HASH_BASIS;
  for (int32_t id = 0; id < crowd->numberOfMovers; ++id) {
    hash = Replay_hashState(hash, CollisionWorld_mover(&crowd->world, id));
  }
  return hash;
}

bool Replay_placeCrowd(Crowd* crowd, const CollisionGrid* grid, const Level* level,
                       int32_t numberOfMovers, int32_t numberOfThreads, std::string* error) {
  bool placed = false;
  if (grid != nullptr) {
    placed =
        Crowd_place(crowd, grid, level->bounds, level->start, numberOfMovers, CROWD_SEED, error);
  } else {
    // The arena's walls are its bounds; its box starts centred on the origin.
    CollisionGrid arena;
    CollisionGrid_build(&arena, ARENA_STATIC_OBJECTS, NUMBER_OF_STATIC_OBJECTS);
    Simulation start{};
    Simulation_initArena(&start);
    placed = Crowd_place(crowd, &arena, Bounds{-16.0f, -12.0f, 16.0f, 12.0f}, start.box.position,
                         numberOfMovers, CROWD_SEED, error);
  }
  if (placed) {
    CollisionWorld_setThreads(&crowd->world, numberOfThreads);
  }
  return placed;
}

// The result line without its end, so that a crowd's part can follow it.
static void printPlayerResult(const Replay* self, const Simulation* simulation, FILE* out) {
  const movingObject* box = &simulation->box;
  std::fprintf(out, "steps %" PRId64 " position %.9g %.9g velocity %.9g %.9g hash %016" PRIx64,
               simulation->steps, static_cast<double>(box->position.x),
               static_cast<double>(box->position.y), static_cast<double>(box->velocity.x),
               static_cast<double>(box->velocity.y), self->hash);
}

void Replay_printResult(const Replay* self, const Simulation* simulation, FILE* out) {
  printPlayerResult(self, simulation, out);
  std::fputc('\n', out);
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
  return Replay_runHeadlessCrowd(path, everyStep, 0, 0, out, err);
}

int Replay_runHeadlessCrowd(const char* path, bool everyStep, int32_t numberOfMovers,
                            int32_t numberOfThreads, FILE* out, FILE* err) {
  // Static: the recording's changes and the level's boxes are the only things it allocates.
  static Replay replay;
  static Level level;
  static CollisionGrid grid;
  static Simulation simulation;
  static Crowd crowd;
  char error[1024] = "";
  if (!Replay_load(&replay, path, error, sizeof error) ||
      (replay.recording.levelLine != 0 &&
       !Replay_loadLevel(&replay, path, &level, error, sizeof error))) {
    std::fprintf(err, "veltrane: %s\n", error);
    return 2;
  }
  if (replay.recording.levelLine != 0) {
    for (const std::string& warning : level.warnings) {
      std::fprintf(err, "veltrane: %s\n", warning.c_str());
    }
    CollisionGrid_build(&grid, level.staticObjects.data(),
                        static_cast<int>(level.staticObjects.size()));
    Simulation_initLevel(&simulation, &grid, level.start);
  } else {
    Simulation_initArena(&simulation);
  }
  if (numberOfMovers > 0) {
    std::string fault;
    if (!Replay_placeCrowd(&crowd, replay.recording.levelLine != 0 ? &grid : nullptr, &level,
                           numberOfMovers, numberOfThreads, &fault)) {
      std::fprintf(err, "veltrane: %s\n", fault.c_str());
      return 2;
    }
  }
  Replay_start(&replay);
  while (!Replay_finished(&replay, &simulation)) {
    if (numberOfMovers > 0) {
      Replay_stepCrowd(&replay, &simulation, &crowd);
    } else {
      Replay_step(&replay, &simulation);
    }
    if (everyStep) {
      printState(&simulation, out);
    }
  }
  if (numberOfMovers > 0) {
    // The player's line as without a crowd, then how many movers and the hash of all of them.
    printPlayerResult(&replay, &simulation, out);
    std::fprintf(out, " movers %" PRId32 " crowd %016" PRIx64 "\n", crowd.numberOfMovers,
                 Replay_hashCrowd(&crowd));
  } else {
    Replay_printResult(&replay, &simulation, out);
  }
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace veltrane
