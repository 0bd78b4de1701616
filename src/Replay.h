#pragma once
// Plays a recording into a simulation, step by step, and hashes every step's state, so that two
// builds, processors or systems can be shown to compute the same bits. No window, no GL, no clock.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Crowd.h"
#include "Level.h"
#include "Recording.h"
#include "Simulation.h"

namespace veltrane {

// FNV-1a's 64-bit offset basis and prime.
static const uint64_t REPLAY_HASH_BASIS = 0xcbf29ce484222325u;
static const uint64_t REPLAY_HASH_PRIME = 0x100000001b3u;

// A recording being played, and the world it needs beyond the simulation itself.
struct Replay {
  Recording recording;  // what is played
  size_t nextChange;    // index of the first change not yet applied
  uint64_t hash;        // FNV-1a over every step's position and velocity bits so far
};

// Reads the recording at path, to be played from Replay_start; on a fault returns false with one
// line "FILE:LINE: fault" in error.
bool Replay_load(Replay* self, const char* path, char* error, size_t errorSize);

// Loads the level the recording names, its path relative to the recording's folder, and builds
// nothing else; on a fault returns false with one line naming the recording's level line.
bool Replay_loadLevel(const Replay* self, const char* recordingPath, Level* level, char* error,
                      size_t errorSize);

// Starts playing from the first step, into a simulation just set up in the recording's world.
void Replay_start(Replay* self);

// Whether the simulation has run every step of the recording.
bool Replay_finished(const Replay* self, const Simulation* simulation);

// Applies the intent due at the simulation's next step, runs that step and hashes its state.
void Replay_step(Replay* self, Simulation* simulation);

// The same, also writing what the collision system did into trace (which may be null).
void Replay_stepTraced(Replay* self, Simulation* simulation, collisionTrace* trace);

// The same with a crowd: the intent goes to the player's box, and the crowd's world runs the step.
void Replay_stepCrowd(Replay* self, Simulation* simulation, Crowd* crowd);

// Folds the box's position and velocity bits into hash, the same bytes on every processor.
uint64_t Replay_hashState(uint64_t hash, const movingObject* box);

// Replay_hashState over every mover of the crowd in ascending id, from the hash's basis.
uint64_t Replay_hashCrowd(Crowd* crowd);

// Prints "steps N position X Y velocity VX VY hash H".
void Replay_printResult(const Replay* self, const Simulation* simulation, FILE* out);

// The headless replay: load, run every step, print the result line; with everyStep, also one
// line per step with its state's bits first. Returns the exit status: 0, or 2 on a bad recording.
int Replay_runHeadless(const char* path, bool everyStep, FILE* out, FILE* err);

// The same with a crowd of numberOfMovers (0: none) stepped on numberOfThreads, the player's box
// among them: the result line ends with " movers M crowd H", H hashing every mover's end state.
int Replay_runHeadlessCrowd(const char* path, bool everyStep, int32_t numberOfMovers,
                            int32_t numberOfThreads, FILE* out, FILE* err);

// Places a crowd of numberOfMovers from CROWD_SEED in the level the grid was built from (bounds,
// start), or in the built-in arena when grid is null; false with a line in error.
bool Replay_placeCrowd(Crowd* crowd, const CollisionGrid* grid, const Level* level,
                       int32_t numberOfMovers, int32_t numberOfThreads, std::string* error);

}  // namespace veltrane
