// Feeds arbitrary bytes to the recording reader. Any input at all must return without crashing
// or hanging, with either one error line naming the input and a line number, or a recording that
// keeps the format's promises: intents of -1, 0 or 1 in strictly increasing steps within the run,
// that written out again reads back the same. A short recording of the arena is also replayed.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo/Recording.h"
#include "demo/Replay.h"

using namespace veltrane;

namespace {

// Aborting is what makes the fuzzer keep the input as a failure; an ordinary return would count as
// a pass.
[[noreturn]] void violated(const char* what, const char* detail) {
  std::fprintf(stderr, "property violated: %s: %s\n", what, detail);
  std::abort();
}

// The recording as the writer's format would put it, in the version written now (a session's in
// its own, with both players' intents).
std::string writeOut(const Recording& recording) {
  // A session keeps its own header because its lines carry six intents; any other version is
  // written under RECORDING_HEADER, so the version may change on the round trip and is not
  // compared afterwards.
  const bool pair = recording.version == RECORDING_SESSION_VERSION;
  std::string text =
      pair ? std::string("veltrane-recording 4\n") : std::string(RECORDING_HEADER) + "\n";
  if (recording.levelLine != 0) {
    text += "level " + recording.level + "\n";
  }
  // Holds only the numeric lines, which are short: an objects line takes 25 characters. The
  // level's text has no such bound here, so it is appended to the string directly.
  char line[64] = "";
  // Presence is judged by the line number, not the hash, so a hash of 0 that was given is still
  // written.
  if (recording.boxesLine != 0) {
    std::snprintf(line, sizeof line, "boxes %016" PRIx64 "\n", recording.boxesHash);
    text += line;
  }
  if (recording.objectsLine != 0) {
    std::snprintf(line, sizeof line, "objects %016" PRIx64 "\n", recording.objectsHash);
    text += line;
  }
  for (size_t i = 0; i < recording.changes.size(); ++i) {
    const recordingChange& change = recording.changes[i];
    std::snprintf(line, sizeof line, "%" PRId64 " %d %d %d", change.step,
                  static_cast<int>(change.moveX), static_cast<int>(change.moveY),
                  static_cast<int>(change.jump));
    text += line;
    if (pair) {
      // The second player's intents share the step already printed, so entry i of both lists makes
      // one line, such as "12 1 0 0 -1 0 1".
      const recordingChange& second = recording.secondChanges[i];
      std::snprintf(line, sizeof line, " %d %d %d", static_cast<int>(second.moveX),
                    static_cast<int>(second.moveY), static_cast<int>(second.jump));
      text += line;
    }
    text += "\n";
  }
  // A count of 0 is written as no line at all, so it has to read back as 0.
  if (recording.played != 0) {
    std::snprintf(line, sizeof line, "played %" PRId64 "\n", recording.played);
    text += line;
  }
  std::snprintf(line, sizeof line, "steps %" PRId64 "\n", recording.steps);
  return text + line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so each parse is handed the object as the previous input left it.
  static Recording recording;
  char error[512] = "";
  if (!Recording_parse(&recording, "fuzz.rec", reinterpret_cast<const char*>(data), size, error,
                       sizeof error)) {
    int line = 0;
    int used = 0;
    // %n is not counted in sscanf's result, so 1 means only that the number was read; used stays 0
    // unless the colon after it matched too. For "fuzz.rec:12: bad", line is 12 and used is 13.
    if (std::sscanf(error, "fuzz.rec:%d: %n", &line, &used) != 1 || used == 0 || line < 1 ||
        std::strchr(error, '\n') != nullptr) {
      violated("the error is not one line naming the input and a line", error);
    }
    return 0;
  }
  // Starting at -1 lets the first change fall on step 0 while refusing negative steps; a repeated
  // step fails the <= test.
  int64_t previous = -1;
  for (const recordingChange& change : recording.changes) {
    if (change.step <= previous || change.step > recording.steps || change.moveX < -1 ||
        change.moveX > 1 || change.moveY < -1 || change.moveY > 1 || change.jump < 0 ||
        change.jump > 1 || (recording.version == 1 && change.jump != 0)) {
      violated("a change breaks the format", "");
    }
    previous = change.step;
  }
  if (recording.steps < 0 || recording.steps > RECORDING_MAX_STEPS || recording.played < 0 ||
      recording.played > recording.steps) {
    violated("the run's length is out of range", "");
  }
  const std::string text = writeOut(recording);
  static Recording again;
  if (!Recording_parse(&again, "again.rec", text.data(), text.size(), error, sizeof error)) {
    violated("written out, the recording does not read back", error);
  }
  // Line numbers are compared only as present or absent, since the rewritten text may place the
  // same entry on another line.
  bool same = again.steps == recording.steps && again.level == recording.level &&
              again.played == recording.played &&
              (again.boxesLine != 0) == (recording.boxesLine != 0) &&
              again.boxesHash == recording.boxesHash &&
              (again.objectsLine != 0) == (recording.objectsLine != 0) &&
              again.objectsHash == recording.objectsHash &&
              again.changes.size() == recording.changes.size();
  // Testing same first keeps the index within both lists, as it is true only if their sizes
  // matched.
  for (size_t i = 0; same && i < again.changes.size(); ++i) {
    const recordingChange& a = again.changes[i];
    const recordingChange& b = recording.changes[i];
    same = a.step == b.step && a.moveX == b.moveX && a.moveY == b.moveY && a.jump == b.jump;
  }
  same = same && again.secondChanges.size() == recording.secondChanges.size() &&
         (recording.version != RECORDING_SESSION_VERSION ||
          recording.secondChanges.size() == recording.changes.size());
  for (size_t i = 0; same && i < again.secondChanges.size(); ++i) {
    const recordingChange& a = again.secondChanges[i];
    const recordingChange& b = recording.secondChanges[i];
    same = a.step == b.step && a.moveX == b.moveX && a.moveY == b.moveY && a.jump == b.jump;
  }
  if (!same) {
    violated("written out, the recording reads back different", text.c_str());
  }
  // The step limit bounds the time one input can take.
  if (recording.levelLine == 0 && recording.steps <= 2000) {
    static Replay replay;
    static Simulation simulation;
    // Replay and simulation outlive the call, so both are set up afresh before the first step.
    replay.recording = recording;
    Simulation_initArena(&simulation);
    Replay_start(&replay);
    while (!Replay_finished(&replay, &simulation)) {
      Replay_step(&replay, &simulation);
    }
  }
  return 0;
}
