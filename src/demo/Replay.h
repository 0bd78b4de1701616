#pragma once
// Plays a recording into a simulation, step by step, and hashes every step's state, so that two
// builds, processors or systems can be shown to compute the same bits. No window, no GL, no clock.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <veltrane/Level.h>
#include "Crowd.h"
#include "Recording.h"
#include "Simulation.h"

namespace veltrane {

// FNV-1a's 64-bit offset basis and prime.
static const uint64_t REPLAY_HASH_BASIS = 0xcbf29ce484222325u;
static const uint64_t REPLAY_HASH_PRIME = 0x100000001b3u;

// A recording being played, and the world it needs beyond the simulation itself.
struct Replay {
  Recording recording;     // what is played
  size_t nextChange;       // index of the first change not yet applied
  recordingChange intent;  // the intent in force: the last change applied, or none at all
  uint64_t hash;           // FNV-1a over every step's position and velocity bits so far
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

// The hash a version 2 recording's boxes line holds: FNV-1a over each box's position, width and
// height bits in order, each float least significant byte first, as the state's hash is.
uint64_t Replay_hashBoxes(const staticObject* boxes, int count);

// The hash a version 2 recording's objects line holds: FNV-1a over all in the level, besides its
// boxes, that changes play: the map's properties, each layer's class and whether it is solid,
// every object (class, name, shape, place, size, rotation, tile, visibility, layer, properties)
// and every tile's class and properties; each string by its length and bytes, each number by
// its bits, least significant byte first.
uint64_t Replay_hashLevel(const Level* level);

// Compares the level's objects (their hash) with those the recording was made on, as
// Replay_checkBoxes does the boxes: a recording without an objects line is not checked.
bool Replay_checkObjects(const Replay* self, const char* recordingPath, uint64_t objectsHash,
                         FILE* err);

// Compares the world's boxes (their hash) with those the recording was made on: when they
// differ, prints one line saying so to err and returns false. The replay still plays.
bool Replay_checkBoxes(const Replay* self, const char* recordingPath, uint64_t boxesHash,
                       FILE* err);

// Applies every change due by step (the index of the step about to run) and returns the intent
// that step runs with, its jump included: for a world that steers other than Simulation does.
recordingChange Replay_intentAt(Replay* self, int64_t step);

// Whether the simulation has run every step of the recording.
bool Replay_finished(const Replay* self, const Simulation* simulation);

// Applies the intent due at the simulation's next step, runs that step and hashes its state.
void Replay_step(Replay* self, Simulation* simulation);

// The same, also writing what the collision system did into trace (which may be null).
void Replay_stepTraced(Replay* self, Simulation* simulation, collisionTrace* trace);

// The same with a crowd: the intent goes to the player's box, and the crowd's world runs the step.
void Replay_stepCrowd(Replay* self, Simulation* simulation, Crowd* crowd);

// One step of a two-player session: the host's intent to the player's box, the joining player's
// to the crowd's peer mover, the crowd's world steps and the host's box is hashed, as a session
// and the replay of its recording both step.
void Replay_stepPair(Replay* self, Simulation* simulation, Crowd* crowd, recordingChange host,
                     recordingChange joining);

// Folds the box's position and velocity bits into hash, the same bytes on every processor.
uint64_t Replay_hashState(uint64_t hash, const movingObject* box);

// Replay_hashState over every mover of the crowd in ascending id, from the hash's basis.
uint64_t Replay_hashCrowd(Crowd* crowd);

// The same fold over the bytes of a snapshot of the crowd's world: every mover's record, contact
// and event, in the format that is the same on every build.
uint64_t Replay_hashCrowdSnapshot(const Crowd* crowd);

// Prints "steps N position X Y velocity VX VY hash H", and with a crowd (which may be null)
// " movers M crowd C snapshot S" after it, C being Replay_hashCrowd, S Replay_hashCrowdSnapshot.
void Replay_printCrowdResult(const Replay* self, const Simulation* simulation, Crowd* crowd,
                             FILE* out);

// The same for a player's box after steps steps, in whatever world it moves.
void Replay_printPlayerResult(const Replay* self, const movingObject* box, int64_t steps,
                              Crowd* crowd, FILE* out);

// Prints "steps N position X Y velocity VX VY hash H".
void Replay_printResult(const Replay* self, const Simulation* simulation, FILE* out);

// Prints "step N bits PX PY VX VY position X Y velocity VX VY": the bits, for an exact
// comparison, then the values, for a reader.
void Replay_printState(const Simulation* simulation, FILE* out);

// The same for a player's box after steps steps, in whatever world it moves.
void Replay_printPlayerState(const movingObject* box, int64_t steps, FILE* out);

// Whether steps reach the recording's end.
bool Replay_finishedAt(const Replay* self, int64_t steps);

}  // namespace veltrane
