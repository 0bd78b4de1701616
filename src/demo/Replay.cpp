/*
 * Plays a Recording back into a simulation and condenses the outcome into hashes and text lines
 * that can be compared between runs. After Replay_load, Replay_start resets the cursor, the intent
 * and the running hash, and must come before the first step. A step function then puts the intents
 * that are due into the world, advances it, and folds the player's new state into the hash, until
 * Replay_finished holds. Separate hashes cover the level's boxes and its other content, so that a
 * level edited since the recording is reported before its result is compared. The print functions
 * write the final result or the state at a single step.
 */
#include "Replay.h"

#include <cinttypes>
#include <cstring>
#include <vector>

namespace veltrane {

// Fills only the recording; the cursor, the intent and the hash still need Replay_start.
bool Replay_load(Replay* self, const char* path, char* error, size_t errorSize) {
  return Recording_load(&self->recording, path, error, errorSize);
}

// For recordings that have a level line: the message blames that line, and the path is built from
// its text and the recording's folder.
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

// The recording itself is untouched, so the same Replay can be started again from the beginning.
void Replay_start(Replay* self) {
  self->nextChange = 0;
  self->intent = recordingChange{};
  self->hash = REPLAY_HASH_BASIS;
}

// Moves the cursor past every change up to step and returns the last one passed. With changes at 0
// and 10, step 12 gives the one from 10, even when the steps between were not asked for. Steps
// must not go backwards, as the cursor does not; before the first change the intent is all zero.
recordingChange Replay_intentAt(Replay* self, int64_t step) {
  const std::vector<recordingChange>& changes = self->recording.changes;
  while (self->nextChange < changes.size() && changes[self->nextChange].step <= step) {
    self->intent = changes[self->nextChange];
    ++self->nextChange;
  }
  return self->intent;
}

bool Replay_finished(const Replay* self, const Simulation* simulation) {
  return Replay_finishedAt(self, simulation->steps);
}

// The count of steps already run is compared with the length, so a run of 100 steps ends after
// index 99, and one of 0 steps is finished at once.
bool Replay_finishedAt(const Replay* self, int64_t steps) { return steps >= self->recording.steps; }

void Replay_step(Replay* self, Simulation* simulation) {
  Replay_stepTraced(self, simulation, nullptr);
}

void Replay_stepTraced(Replay* self, Simulation* simulation, collisionTrace* trace) {
  // Only when a change is due, so that a world started with an intent keeps it until then.
  const std::vector<recordingChange>& changes = self->recording.changes;
  // The intent is looked up by the count before the step runs, so that a change at step n already
  // steers step n.
  if (self->nextChange < changes.size() && changes[self->nextChange].step <= simulation->steps) {
    const recordingChange intent = Replay_intentAt(self, simulation->steps);
    simulation->box.moveX = intent.moveX;
    simulation->box.moveY = intent.moveY;
  }
  Simulation_stepTraced(simulation, trace);
  // Taken after the step and chained on the previous value, so the final hash depends on the
  // player's state at every step and not only at the end.
  self->hash = Replay_hashState(self->hash, &simulation->box);
}

// Both intents are in place before Crowd_step, so both players move in the same step.
void Replay_stepPair(Replay* self, Simulation* simulation, Crowd* crowd, recordingChange host,
                     recordingChange joining) {
  simulation->box.moveX = host.moveX;
  simulation->box.moveY = host.moveY;
  // A negative index means there is no joining player's mover, and that player's intent is
  // dropped.
  if (crowd->peerMover >= 0) {
    movingObject* peer = CollisionWorld_mover(&crowd->world, crowd->peerMover);
    peer->moveX = joining.moveX;
    peer->moveY = joining.moveY;
  }
  Crowd_step(crowd, simulation);
  self->hash = Replay_hashState(self->hash, &simulation->box);
}

void Replay_stepCrowd(Replay* self, Simulation* simulation, Crowd* crowd) {
  const std::vector<recordingChange>& changes = self->recording.changes;
  if (self->recording.version == RECORDING_SESSION_VERSION) {
    // Must come before the next line: it moves the cursor, and the joining player's intent is then
    // the entry just before it. With nextChange at 3 both come from index 2; at 0 no change has
    // begun and both are zero.
    const recordingChange host = Replay_intentAt(self, simulation->steps);
    const recordingChange joining = self->nextChange > 0
                                        ? self->recording.secondChanges[self->nextChange - 1]
                                        : recordingChange{};
    Replay_stepPair(self, simulation, crowd, host, joining);
    return;
  }
  // Unlike the session case above, which sets both intents at each step, the box keeps the intent
  // it has until a change is due.
  if (self->nextChange < changes.size() && changes[self->nextChange].step <= simulation->steps) {
    const recordingChange intent = Replay_intentAt(self, simulation->steps);
    simulation->box.moveX = intent.moveX;
    simulation->box.moveY = intent.moveY;
  }
  Crowd_step(crowd, simulation);
  self->hash = Replay_hashState(self->hash, &simulation->box);
}

// Copies the bytes, as reading a float through an integer pointer is undefined. Comparing bits is
// stricter than comparing values: 0.0 and -0.0 are equal as numbers but give different hashes.
static uint32_t bitsOf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Takes the hash so far, so that calls can be chained over steps or movers. Position 1.0 has the
// bits 3f800000 and is folded as 00, 00, 80, 3f.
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

// The order of the boxes counts, so the same boxes in another order give another hash. Without
// boxes the result is the starting value.
uint64_t Replay_hashBoxes(const staticObject* boxes, int count) {
  uint64_t hash = REPLAY_HASH_BASIS;
  for (int i = 0; i < count; ++i) {
    const uint32_t words[4] = {bitsOf(boxes[i].position.x), bitsOf(boxes[i].position.y),
                               bitsOf(boxes[i].width), bitsOf(boxes[i].height)};
    for (uint32_t word : words) {
      for (int shift = 0; shift < 32; shift += 8) {
        hash = (hash ^ ((word >> shift) & 0xffu)) * REPLAY_HASH_PRIME;
      }
    }
  }
  return hash;
}

namespace {

// FNV-1a over the level's words and strings, as the other hashes fold their bytes.
struct levelHasher {
  uint64_t hash;
};

// Folds the lowest bytes of word, least significant first, and ignores the higher ones. At most 8
// may be asked for, since the shift must stay below 64.
void hashWord(levelHasher* self, uint64_t word, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    self->hash = (self->hash ^ ((word >> (8 * i)) & 0xffu)) * REPLAY_HASH_PRIME;
  }
}

void hashFloat(levelHasher* self, float value) { hashWord(self, bitsOf(value), 4); }

void hashText(levelHasher* self, const std::string& text) {
  // The length goes first so that neighbouring texts cannot run together: "ab" then "c" differs
  // from "a" then "bc". The counts ahead of each list do the same for lists.
  hashWord(self, text.size(), 8);
  for (const char c : text) hashWord(self, static_cast<unsigned char>(c), 1);
}

void hashProperties(levelHasher* self, const std::vector<LevelProperty>& properties) {
  hashWord(self, properties.size(), 8);
  for (const LevelProperty& property : properties) {
    hashText(self, property.name);
    hashText(self, property.type);
    hashText(self, property.text);
  }
}

}  // namespace

// The sequence and width of the fields are part of the hash. Adding, removing or reordering one
// changes the result for unchanged levels, and recordings with an objects line would then report a
// difference.
uint64_t Replay_hashLevel(const Level* level) {
  levelHasher h{REPLAY_HASH_BASIS};
  hashProperties(&h, level->properties);
  hashWord(&h, level->layers.size(), 8);
  for (const LevelLayer& layer : level->layers) {
    // Of a layer only the type and the solid flag are folded, so other edits to a layer do not
    // show in this hash.
    hashText(&h, layer.type);
    hashWord(&h, layer.solid ? 1u : 0u, 1);
  }
  hashWord(&h, level->objects.size(), 8);
  for (const LevelObject& object : level->objects) {
    // Through uint32_t, so that a negative number folds as its four two's complement bytes: -1
    // becomes ff four times.
    hashWord(&h, static_cast<uint32_t>(object.id), 4);
    hashText(&h, object.name);
    hashText(&h, object.type);
    hashWord(&h, static_cast<uint32_t>(object.shape), 4);
    hashFloat(&h, object.position.x);
    hashFloat(&h, object.position.y);
    hashFloat(&h, object.width);
    hashFloat(&h, object.height);
    hashFloat(&h, object.rotation);
    hashWord(&h, object.gid, 4);
    hashWord(&h, object.visible ? 1u : 0u, 1);
    hashWord(&h, static_cast<uint32_t>(object.layer), 4);
    hashProperties(&h, object.properties);
  }
  hashWord(&h, level->tilesets.size(), 8);
  for (const LevelTileset& tileset : level->tilesets) {
    hashWord(&h, tileset.firstGid, 4);
    hashWord(&h, tileset.tiles.size(), 8);
    for (const LevelTile& tile : tileset.tiles) {
      hashWord(&h, static_cast<uint32_t>(tile.id), 4);
      hashText(&h, tile.type);
      hashProperties(&h, tile.properties);
    }
  }
  return h.hash;
}

// A difference is only a warning: the message says the run is played all the same, and false tells
// the caller that it was printed. A recording without an objects line has nothing to compare and
// passes.
bool Replay_checkObjects(const Replay* self, const char* recordingPath, uint64_t objectsHash,
                         FILE* err) {
  const Recording* recording = &self->recording;
  if (recording->objectsLine == 0 || recording->objectsHash == objectsHash) {
    return true;
  }
  std::fprintf(err,
               "veltrane: %s:%d: the level's objects, layers or tiles have changed since this was "
               "recorded (objects hash %016" PRIx64 " now, %016" PRIx64
               " then); playing it all the same\n",
               Level_oneLine(recordingPath).c_str(), static_cast<int>(recording->objectsLine),
               objectsHash, recording->objectsHash);
  return false;
}

// The same kind of warning for the static boxes. Its wording depends on the level line, as a
// recording without one was made in the arena.
bool Replay_checkBoxes(const Replay* self, const char* recordingPath, uint64_t boxesHash,
                       FILE* err) {
  const Recording* recording = &self->recording;
  if (recording->boxesLine == 0 || recording->boxesHash == boxesHash) {
    return true;
  }
  std::fprintf(err,
               "veltrane: %s:%d: the %s has changed since this was recorded (boxes hash "
               "%016" PRIx64 " now, %016" PRIx64 " then); playing it all the same\n",
               Level_oneLine(recordingPath).c_str(), static_cast<int>(recording->boxesLine),
               recording->levelLine != 0 ? "level" : "arena", boxesHash, recording->boxesHash);
  return false;
}

// Chains the movers in the order of their ids, so two movers swapping states changes the hash.
// Only position and velocity are covered.
uint64_t Replay_hashCrowd(Crowd* crowd) {
  uint64_t hash = REPLAY_HASH_BASIS;
  for (int32_t id = 0; id < crowd->numberOfMovers; ++id) {
    hash = Replay_hashState(hash, CollisionWorld_moverAt(&crowd->world, id));
  }
  return hash;
}

uint64_t Replay_hashCrowdSnapshot(const Crowd* crowd) {
  // Called twice: first without a buffer for the size, then to fill one of that size. The world
  // must not change in between.
  std::vector<unsigned char> bytes(CollisionWorld_saveSnapshot(&crowd->world, nullptr, 0));
  CollisionWorld_saveSnapshot(&crowd->world, bytes.data(), bytes.size());
  uint64_t hash = REPLAY_HASH_BASIS;
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 0x100000001b3u;
  return hash;
}

void Replay_printCrowdResult(const Replay* self, const Simulation* simulation, Crowd* crowd,
                             FILE* out) {
  Replay_printPlayerResult(self, &simulation->box, simulation->steps, crowd, out);
}

// Takes the box and the step count apart from a Simulation, so a caller without one can print the
// same line. The hash is the replay's running one, not computed from box here.
void Replay_printPlayerResult(const Replay* self, const movingObject* box, int64_t steps,
                              Crowd* crowd, FILE* out) {
  // Nine significant digits are enough to give back the same float when read again, so the printed
  // numbers lose nothing.
  std::fprintf(out, "steps %" PRId64 " position %.9g %.9g velocity %.9g %.9g hash %016" PRIx64,
               steps, static_cast<double>(box->position.x), static_cast<double>(box->position.y),
               static_cast<double>(box->velocity.x), static_cast<double>(box->velocity.y),
               self->hash);
  // The player's line as without a crowd, then how many movers and the hash of all of them.
  if (crowd != nullptr) {
    std::fprintf(out, " movers %" PRId32 " crowd %016" PRIx64 " snapshot %016" PRIx64,
                 crowd->numberOfMovers, Replay_hashCrowd(crowd), Replay_hashCrowdSnapshot(crowd));
  }
  std::fputc('\n', out);
}

void Replay_printResult(const Replay* self, const Simulation* simulation, FILE* out) {
  Replay_printCrowdResult(self, simulation, nullptr, out);
}

void Replay_printState(const Simulation* simulation, FILE* out) {
  Replay_printPlayerState(&simulation->box, simulation->steps, out);
}

// The bits show exact equality between two runs, where 1.0 prints as 3f800000; the decimals after
// them are the same four values for reading.
void Replay_printPlayerState(const movingObject* box, int64_t steps, FILE* out) {
  std::fprintf(out,
               "step %" PRId64 " bits %08" PRIx32 " %08" PRIx32 " %08" PRIx32 " %08" PRIx32
               " position %.9g %.9g velocity %.9g %.9g\n",
               steps, bitsOf(box->position.x), bitsOf(box->position.y), bitsOf(box->velocity.x),
               bitsOf(box->velocity.y), static_cast<double>(box->position.x),
               static_cast<double>(box->position.y), static_cast<double>(box->velocity.x),
               static_cast<double>(box->velocity.y));
}

}  // namespace veltrane
