#pragma once
// A run's steering as text: which level, how many steps, and from which step on each intent held.
// Read from a file or from memory, written as the run is played. No window, no GL.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace veltrane {

// The first line of every recording; the number is the format's version.
extern const char RECORDING_HEADER[];

// Steps and step indices above this are refused: about 264 years at 120 steps a second.
static const int64_t RECORDING_MAX_STEPS = 1000000000000;

// From step on, the steering intent is (moveX, moveY).
struct recordingChange {
  int64_t step;   // 0-based index of the first step run with this intent
  int32_t moveX;  // -1 left, 0 none, +1 right
  int32_t moveY;  // -1 down, 0 none, +1 up
};

// A recording as read: the changes in increasing step order.
struct Recording {
  std::string level;                     // the level line's path as written; empty: the arena
  int32_t levelLine;                     // line number of the level line, 0 when there is none
  int64_t steps;                         // the run's length in steps
  bool hasSteps;                         // whether a steps line gave it; if not, the last change's
  std::vector<recordingChange> changes;  // strictly increasing steps
};

// Reads a recording from size bytes of text; name is what error messages call it. On a fault
// returns false with one line "NAME:LINE: fault" in error.
bool Recording_parse(Recording* self, const char* name, const char* text, size_t size, char* error,
                     size_t errorSize);

// Reads a recording from the file at path, with the same errors, or "PATH: cannot read ...".
bool Recording_load(Recording* self, const char* path, char* error, size_t errorSize);

// Where a level line's path points from the working directory: a relative path is relative to
// the folder holding the recording at recordingPath.
std::string Recording_resolveLevelPath(const char* recordingPath, const std::string& level);

// How to name levelPath (as given on the command line) in a recording written to recordingPath:
// relative to the recording's folder when possible, so that both can move together.
std::string Recording_levelPathFor(const char* recordingPath, const char* levelPath);

// Writes a run's steering as it is played, each line flushed as it is written.
struct RecordingWriter {
  FILE* file;         // the open recording, or null once closed
  int32_t moveX;      // the intent last written; (0, 0) before the first change
  int32_t moveY;      // see moveX
  int64_t firstFree;  // the lowest step a change line may still name
};

// Creates the file and writes the header and, when level is not null, the level line.
bool RecordingWriter_open(RecordingWriter* self, const char* path, const char* level, char* error,
                          size_t errorSize);

// Called before step runs with the intent it will run with: writes a line when it changed.
void RecordingWriter_note(RecordingWriter* self, int64_t step, int32_t moveX, int32_t moveY);

// Writes the steps line, the run's length, and closes the file. Does nothing once closed.
void RecordingWriter_close(RecordingWriter* self, int64_t steps);

}  // namespace veltrane
