#pragma once
// A run's steering as text: which level, how many steps, and from which step on each intent held.
// Read from a file or from memory, written as the run is played. No window, no GL.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace veltrane {

// The first line of every recording written now; the number is the format's version.
extern const char RECORDING_HEADER[];

// The version written now: intent lines carry the jump, and played and boxes lines exist.
static const int32_t RECORDING_VERSION = 2;

// The version a platformer's run is written in: the columns of version 2, played by the
// character's current rules (a version 2 platformer run replays by the first ones).
static const int32_t RECORDING_PLATFORMER_VERSION = 3;

// A two-player session's recording: each intent line holds both players' intents, the host's
// first, both confirmed; its other lines are version 2's. Written by a session, never by a window.
static const int32_t RECORDING_SESSION_VERSION = 4;

// Steps between two played lines while recording: a quarter of a second, so that a kill loses at
// most that much of the run.
static const int64_t RECORDING_PLAYED_INTERVAL = 30;

// Steps and step indices above this are refused: about 264 years at 120 steps a second.
static const int64_t RECORDING_MAX_STEPS = 1000000000000;

// The largest recording file read: hours of steering changing at every step fit many times over,
// and what is larger is refused before it is read, as a level is.
static const int64_t RECORDING_MAX_FILE_SIZE = 33554432;

// From step on, the steering intent is (moveX, moveY), with the jump held or not.
struct recordingChange {
  int64_t step;   // 0-based index of the first step run with this intent
  int32_t moveX;  // -1 left, 0 none, +1 right
  int32_t moveY;  // -1 down, 0 none, +1 up
  int32_t jump;   // 1 while the jump is held, 0 otherwise; always 0 in a version 1 file
};

// A recording as read: the changes in increasing step order.
struct Recording {
  int32_t version;                       // the header's version: 1, 2 or 3
  std::string level;                     // the level line's path as written; empty: the arena
  int32_t levelLine;                     // line number of the level line, 0 when there is none
  uint64_t boxesHash;                    // the boxes line's hash of the world's static boxes
  int32_t boxesLine;                     // line number of the boxes line, 0 when there is none
  uint64_t objectsHash;                  // the objects line's hash of the rest of the level
  int32_t objectsLine;                   // line number of the objects line, 0 when there is none
  int64_t played;                        // the largest count of a played line, 0 without one
  int64_t steps;                         // the run's length in steps
  bool hasSteps;                         // whether a steps line gave it; if not, see played
  std::vector<recordingChange> changes;  // strictly increasing steps
  std::vector<recordingChange> secondChanges;  // version 4: the joining player's, beside changes
};

// Reads a recording from size bytes of text; name is what error messages call it. On a fault
// returns false with one line "NAME:LINE: fault" in error.
bool Recording_parse(Recording* self, const char* name, const char* text, size_t size, char* error,
                     size_t errorSize);

// Reads a recording from the file at path, with the same errors, or "PATH: cannot read ...".
// Only a regular file of at most RECORDING_MAX_FILE_SIZE bytes is read: a folder, a device or a
// pipe is refused at once rather than read for ever.
bool Recording_load(Recording* self, const char* path, char* error, size_t errorSize);

// Where a level line's path points from the working directory: a relative path is relative to
// the folder holding the recording at recordingPath.
std::string Recording_resolveLevelPath(const char* recordingPath, const std::string& level);

// How to name levelPath (as given on the command line) in a recording written to recordingPath:
// relative to the recording's folder when possible, so that both can move together.
std::string Recording_levelPathFor(const char* recordingPath, const char* levelPath);

// Writes a run's steering as it is played, each line flushed as it is written.
struct RecordingWriter {
  FILE* file;              // the open recording, or null once closed or failed
  std::string path;        // the file's name, for the error line
  int32_t version;         // the format written: RECORDING_VERSION, or 1 for the older one
  int32_t moveX;           // the intent last written; (0, 0), no jump, before the first change
  int32_t moveY;           // see moveX
  int32_t jump;            // see moveX
  recordingChange second;  // version 4: the joining player's intent last written
  int64_t firstFree;       // the lowest step a change line may still name
  int64_t playedLine;      // the count the last played line gave, 0 before the first
  bool failed;             // a write failed: nothing more is written, error says why
  char error[320];         // "PATH: cannot write: REASON" once failed
};

// Creates the file and writes the header, the level line when level is not null, and in version
// 2 the boxes line with boxesHash (see Replay_hashBoxes). Version 1 writes the older format, as
// the determinism suite's committed recordings are. On a fault (a full disk too) returns false
// with "PATH: cannot write: REASON" in error.
// With objectsHash (version 2 only), an objects line follows the boxes line: the hash of what
// else in the level changes play (see Replay_hashLevel).
bool RecordingWriter_open(RecordingWriter* self, const char* path, int32_t version,
                          const char* level, uint64_t boxesHash, char* error, size_t errorSize,
                          const uint64_t* objectsHash = nullptr);

// Called before step runs with the intent it will run with: writes a line when it changed, and in
// version 2 a played line every RECORDING_PLAYED_INTERVAL steps. False once a write has failed
// (the file is closed then, and self->error says why).
bool RecordingWriter_note(RecordingWriter* self, int64_t step, int32_t moveX, int32_t moveY,
                          int32_t jump = 0);

// The same for a session's recording (version 4): the host's intent and the joining player's.
bool RecordingWriter_notePair(RecordingWriter* self, int64_t step, recordingChange host,
                              recordingChange joining);

// Writes the steps line, the run's length, and closes the file. False when that or an earlier
// write failed (self->error says why); does nothing more once closed.
bool RecordingWriter_close(RecordingWriter* self, int64_t steps);

}  // namespace veltrane
