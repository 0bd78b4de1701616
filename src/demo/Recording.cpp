/*
 * Turns the text form of a run's steering into a Recording and writes that text while a run is
 * played. Reading goes from Recording_load, which vets the file and gathers its bytes, to
 * Recording_parse, which takes one line at a time through splitLine and the small read helpers,
 * then checks the whole run once the steps count is known. Writing is a sequence on one
 * RecordingWriter: open, then note or notePair before each step, then close, with the writer
 * remembering the intent last written so that unchanged steps cost no line. The two halves share
 * rules: change steps strictly increase, and played lines give a lower bound for a run that was
 * cut short. Two path helpers translate between a level path relative to the recording's folder
 * and one usable from the working directory.
 */
#include "Recording.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>

namespace veltrane {

// Quoted in the message about a wrong first line. The parser also takes the numbers 1, 3 and 4,
// and the writer prints the version it was opened with rather than this text.
const char RECORDING_HEADER[] = "veltrane-recording 2";

namespace {

// The words of one line, comment and line ending removed; views into the text, never copies.
static const int MAX_WORDS = 8;

struct lineWords {
  const char* word[MAX_WORDS];  // start of each word
  size_t length[MAX_WORDS];     // its length
  int count;                    // words found; MAX_WORDS means "this many or more"
  const char* rest;             // after the first word: the rest of the line, trimmed
  size_t restLength;            // its length
};

// Carried through the read helpers so that fail can name the place. The line must be right before
// fail is called, which is why the checks after the last line set it back to the line they blame.
struct parser {
  const char* name;  // the recording's name in messages
  int32_t line;      // the line being read, from 1
  char* error;       // where the message goes
  size_t errorSize;  // its capacity
};

}  // namespace

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Returns false so that a caller can write return fail(...). A format either has no conversion,
// and the two extra arguments are ignored, or has exactly one %.*s, which takes length and then
// detail; that lets it quote a word that has no terminating null.
static bool fail(parser* p, const char* format, const char* detail = "", size_t length = 0) {
  // The fault is formatted apart from the name and line, and both calls cut what does not fit, so
  // a very long word shortens the message instead of overrunning a buffer.
  char fault[160] = "";
  std::snprintf(fault, sizeof fault, format, static_cast<int>(length), detail);
  std::snprintf(p->error, p->errorSize, "%s:%d: %s", p->name, static_cast<int>(p->line), fault);
  return false;
}

// Splits one line (without its line feed) into words. False on a control character, which no
// text editor writes and which would otherwise be invisible in the message.
static bool splitLine(parser* p, const char* begin, const char* end, lineWords* out) {
  *out = lineWords{};
  // Exactly one carriage return goes, for files with Windows line endings. A second one outside a
  // comment is refused below as a control character.
  if (end > begin && end[-1] == '\r') {
    --end;
  }
  for (const char* c = begin; c < end; ++c) {
    // Only at the start of a word, so that a level path may name a project's level: a.ldtk#Two.
    if (*c == '#' && (c == begin || isBlank(c[-1]))) {
      // Moving the end here also ends the scan, so the bytes inside a comment are not checked for
      // control characters.
      end = c;
      break;
    }
    // Unsigned, because char may be signed: the bytes of a UTF-8 path, 0x80 and up, would
    // otherwise be negative and count as below 0x20.
    const unsigned char u = static_cast<unsigned char>(*c);
    if ((u < 0x20 && *c != '\t') || u == 0x7f) {
      return fail(p, "unexpected control character");
    }
  }
  // Trimmed before the words are cut, so that the rest of the line ends with its last word even
  // when a comment followed it.
  while (end > begin && isBlank(end[-1])) {
    --end;
  }
  const char* c = begin;
  while (c < end) {
    while (c < end && isBlank(*c)) {
      ++c;
    }
    if (c == end) {
      break;
    }
    const char* start = c;
    while (c < end && !isBlank(*c)) {
      ++c;
    }
    // The second word is starting. For "level my maps/a.ldtk # note" the rest is "my maps/a.ldtk",
    // so a path may hold blanks although the words split at them.
    if (out->count == 1) {
      out->rest = start;
      out->restLength = static_cast<size_t>(end - start);
    }
    // Words past the eighth are dropped and the count stays at 8. That is enough to refuse the
    // line, since the longest intent line has 7 words.
    if (out->count < MAX_WORDS) {
      out->word[out->count] = start;
      out->length[out->count] = static_cast<size_t>(c - start);
      ++out->count;
    }
  }
  return true;
}

// Comparing the lengths first makes the match exact: "levels" is not "level", and memcmp stays
// within the word. The callers check the count before asking for a word past the first.
static bool wordIs(const lineWords* words, int i, const char* text) {
  return words->length[i] == std::strlen(text) &&
         std::memcmp(words->word[i], text, words->length[i]) == 0;
}

// A whole number from 0 to RECORDING_MAX_STEPS, digits only.
static bool readCount(parser* p, const lineWords* words, int i, const char* what, int64_t* out) {
  const char* w = words->word[i];
  const size_t n = words->length[i];
  int64_t value = 0;
  for (size_t k = 0; k < n; ++k) {
    if (w[k] < '0' || w[k] > '9') {
      char format[64] = "";
      // The message is made in two passes: this one fills in what and turns %%.*s into %.*s, which
      // fail then fills with the word. So what must not hold a percent sign.
      std::snprintf(format, sizeof format, "%s is not a whole number: '%%.*s'", what);
      return fail(p, format, w, n);
    }
    // Checked against the limit after every digit, so value is at most 10^12 before the next
    // multiplication and cannot overflow however long the word is. Leading zeros are accepted:
    // "007" gives 7.
    value = value * 10 + (w[k] - '0');
    if (value > RECORDING_MAX_STEPS) {
      char format[96] = "";
      std::snprintf(format, sizeof format, "%s out of range (0 to %" PRId64 "): '%%.*s'", what,
                    RECORDING_MAX_STEPS);
      return fail(p, format, w, n);
    }
  }
  *out = value;
  return true;
}

// 16 lowercase hex digits, as the writer prints a 64-bit hash.
static bool readHash(parser* p, const lineWords* words, int i, uint64_t* out) {
  const char* w = words->word[i];
  const size_t n = words->length[i];
  uint64_t value = 0;
  for (size_t k = 0; k < n; ++k) {
    const char c = w[k];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) {
      break;
    }
    value = (value << 4) | static_cast<uint64_t>(digit);
    // Success is possible only at the sixteenth digit of a word of exactly 16, so shorter and
    // longer words and those with a wrong digit all reach the one message below.
    // "000000000000001f" gives 31.
    if (k + 1 == n && n == 16) {
      *out = value;
      return true;
    }
  }
  return fail(p, "a hash is 16 lowercase hex digits, not '%.*s'", w, n);
}

// A line naming one hash, such as boxes or objects: at most one of each, its line noted.
static bool readHashLine(parser* p, const lineWords* words, const char* name, int32_t* line,
                         uint64_t* hash) {
  // The noted line number doubles as the mark that this kind of line was seen. Lines count from 1,
  // so 0 can stand for none, and it is set only after the hash has been read.
  if (*line != 0) {
    return fail(p, "a second %.*s line", name, std::strlen(name));
  }
  if (words->count != 2) {
    return fail(p, "%.*s needs exactly one hash", name, std::strlen(name));
  }
  if (!readHash(p, words, 1, hash)) {
    return false;
  }
  *line = p->line;
  return true;
}

// Compares whole words instead of reading a number, so "01" and "2" are refused.
static bool readJump(parser* p, const lineWords* words, int i, int32_t* out) {
  if (wordIs(words, i, "0") || wordIs(words, i, "1")) {
    *out = words->word[i][0] - '0';
    return true;
  }
  return fail(p, "a jump is 0 or 1, not '%.*s'", words->word[i], words->length[i]);
}

// Only these three spellings pass, so "+1" and "-0" are refused. The move is its index in the
// table less one: "-1" sits at 0 and "1" at 2.
static bool readMove(parser* p, const lineWords* words, int i, int32_t* out) {
  static const char* const MOVES[] = {"-1", "0", "1"};
  for (int32_t move = -1; move <= 1; ++move) {
    if (wordIs(words, i, MOVES[move + 1])) {
      *out = move;
      return true;
    }
  }
  return fail(p, "an intent is -1, 0 or 1, not '%.*s'", words->word[i], words->length[i]);
}

// One pass over the lines fills self, then the checks that need the steps line run, as that line
// may stand anywhere after the header. On false, self may be partly filled and should not be used.
bool Recording_parse(Recording* self, const char* name, const char* text, size_t size, char* error,
                     size_t errorSize) {
  *self = Recording{};
  parser p{name, 0, error, errorSize};
  // Line of each change, so that a change past the end can be named once the steps line is known.
  std::vector<int32_t> changeLines;
  int32_t stepsLine = 0;
  int32_t playedLine = 0;
  bool sawHeader = false;
  const char* end = text + size;
  const char* lineStart = text;
  while (lineStart < end || !sawHeader) {
    ++p.line;
    const char* lineEnd = lineStart;
    while (lineEnd < end && *lineEnd != '\n') {
      ++lineEnd;
    }
    lineWords words{};
    if (!splitLine(&p, lineStart, lineEnd, &words)) {
      return false;
    }
    // Moved on before the line is handled, so that the continue statements below cannot read the
    // same line twice. The last line needs no line feed.
    lineStart = lineEnd < end ? lineEnd + 1 : end;
    if (!sawHeader) {
      // The header is the very first line, so that any file can be told apart at a glance.
      if (words.count != 2 || !wordIs(&words, 0, "veltrane-recording")) {
        return fail(&p, "not a recording: the first line must be '%.*s'", RECORDING_HEADER,
                    std::strlen(RECORDING_HEADER));
      }
      // The version decides which lines and how many columns are accepted below, so it must be
      // known before any other line is read.
      if (wordIs(&words, 1, "1")) {
        self->version = 1;
      } else if (wordIs(&words, 1, "2")) {
        self->version = 2;
      } else if (wordIs(&words, 1, "3")) {
        self->version = RECORDING_PLATFORMER_VERSION;
      } else if (wordIs(&words, 1, "4")) {
        self->version = RECORDING_SESSION_VERSION;
      } else {
        return fail(&p, "unsupported recording version '%.*s' (this program reads 1 to 4)",
                    words.word[1], words.length[1]);
      }
      sawHeader = true;
      continue;
    }
    if (words.count == 0) {
      continue;
    }
    if (wordIs(&words, 0, "level")) {
      if (self->levelLine != 0) {
        return fail(&p, "a second level line");
      }
      if (words.count < 2) {
        return fail(&p, "level needs a path");
      }
      // Takes the rest of the line rather than the second word, which keeps blanks inside the
      // path. It is stored as written; Recording_resolveLevelPath applies the folder later.
      self->level.assign(words.rest, words.restLength);
      self->levelLine = p.line;
    } else if (wordIs(&words, 0, "steps")) {
      if (stepsLine != 0) {
        return fail(&p, "a second steps line");
      }
      if (words.count != 2) {
        return fail(&p, "steps needs exactly one number");
      }
      if (!readCount(&p, &words, 1, "steps", &self->steps)) {
        return false;
      }
      // Needed beside the count, since "steps 0" is a valid line and must not be taken for a
      // recording that was cut short.
      self->hasSteps = true;
      stepsLine = p.line;
    } else if (self->version >= 2 && wordIs(&words, 0, "boxes")) {
      if (!readHashLine(&p, &words, "boxes", &self->boxesLine, &self->boxesHash)) {
        return false;
      }
    } else if (self->version >= 2 && wordIs(&words, 0, "objects")) {
      if (!readHashLine(&p, &words, "objects", &self->objectsLine, &self->objectsHash)) {
        return false;
      }
    } else if (self->version >= 2 && wordIs(&words, 0, "played")) {
      if (words.count != 2) {
        return fail(&p, "played needs exactly one number");
      }
      int64_t played = 0;
      if (!readCount(&p, &words, 1, "played", &played)) {
        return false;
      }
      // Played lines may repeat, and only the largest count matters; a smaller one is no fault.
      // Its line is kept for the check against steps at the end.
      if (played > self->played) {
        self->played = played;
        playedLine = p.line;
      }
    } else if (words.word[0][0] >= '0' && words.word[0][0] <= '9') {
      const bool withJump = self->version >= 2;
      const bool pair = self->version == RECORDING_SESSION_VERSION;
      // The count must match exactly: 3 words in version 1, 4 in versions 2 and 3, 7 in version 4.
      // This also makes the indexed reads below valid.
      if (words.count != (pair ? 7 : withJump ? 4 : 3)) {
        return fail(&p, pair       ? "an intent line is STEP MOVEX MOVEY JUMP MOVEX MOVEY JUMP"
                        : withJump ? "an intent line is STEP MOVEX MOVEY JUMP"
                                   : "an intent line is STEP MOVEX MOVEY");
      }
      recordingChange change{};
      if (!readCount(&p, &words, 0, "the step", &change.step) ||
          !readMove(&p, &words, 1, &change.moveX) || !readMove(&p, &words, 2, &change.moveY) ||
          (withJump && !readJump(&p, &words, 3, &change.jump))) {
        return false;
      }
      // Both players' intents share the line's step. Each accepted line adds one entry to both
      // lists, so secondChanges[i] belongs to changes[i], and Replay_stepCrowd relies on that.
      if (pair) {
        recordingChange second{};
        second.step = change.step;
        if (!readMove(&p, &words, 4, &second.moveX) || !readMove(&p, &words, 5, &second.moveY) ||
            !readJump(&p, &words, 6, &second.jump)) {
          return false;
        }
        self->secondChanges.push_back(second);
      }
      // Equal steps are refused as well as smaller ones: after step 40 the next change must be at
      // 41 or later. Replay_intentAt walks the list forward only and depends on this order.
      if (!self->changes.empty() && change.step <= self->changes.back().step) {
        char previous[32] = "";
        std::snprintf(previous, sizeof previous, "%" PRId64, self->changes.back().step);
        return fail(&p, "steps out of order: this step does not come after step %.*s", previous,
                    std::strlen(previous));
      }
      self->changes.push_back(change);
      // Pushed together with the change, so the same index gives the change and its line.
      changeLines.push_back(p.line);
    } else {
      return fail(&p, "unknown line starting '%.*s'", words.word[0], words.length[0]);
    }
  }
  if (!self->hasSteps) {
    // Cut short before the steps line was written: the run is known up to its last change, or
    // as far as its last played line says, whichever is later.
    const int64_t last = self->changes.empty() ? 0 : self->changes.back().step;
    // With the last change at step 75 and a largest played count of 60 the run has 75 steps; with
    // 90 played it has 90. With neither it has 0. The checks below are not needed, as both values
    // fit by construction.
    self->steps = last > self->played ? last : self->played;
    return true;
  }
  // The message names the line with the largest played count, not the last line read.
  if (self->played > self->steps) {
    p.line = playedLine;
    char steps[32] = "";
    std::snprintf(steps, sizeof steps, "%" PRId64, self->steps);
    return fail(&p, "more steps played than the run has (steps %.*s)", steps, std::strlen(steps));
  }
  for (size_t i = 0; i < self->changes.size(); ++i) {
    // A change at exactly the run's length is accepted. In a run of 100 steps the indices are 0 to
    // 99, so a change at 100 is simply not reached.
    if (self->changes[i].step > self->steps) {
      p.line = changeLines[i];
      char steps[32] = "";
      std::snprintf(steps, sizeof steps, "%" PRId64, self->steps);
      return fail(&p, "this step lies past the end of the run (steps %.*s)", steps,
                  std::strlen(steps));
    }
  }
  return true;
}

bool Recording_load(Recording* self, const char* path, char* error, size_t errorSize) {
  *self = Recording{};
  struct stat status {};
  // Asked before opening, because opening a pipe could block until something writes to it.
  if (stat(path, &status) != 0) {
    std::snprintf(error, errorSize, "%s: cannot read: %s", path, std::strerror(errno));
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    std::snprintf(error, errorSize, "%s: cannot read: %s", path,
                  S_ISDIR(status.st_mode) ? "is a folder, not a file" : "is not a regular file");
    return false;
  }
  // Refuses a large file before any memory is taken, and bounds the reserve below. A file of
  // exactly the limit is read.
  if (status.st_size > RECORDING_MAX_FILE_SIZE) {
    std::snprintf(error, errorSize,
                  "%s: cannot read: larger than %" PRId64
                  " bytes, too large for "
                  "a recording",
                  path, RECORDING_MAX_FILE_SIZE);
    return false;
  }
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::snprintf(error, errorSize, "%s: cannot read: %s", path, std::strerror(errno));
    return false;
  }
  std::vector<char> text;
  text.reserve(static_cast<size_t>(status.st_size));
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    // The file may grow while it is read: what it holds then is refused all the same.
    if (text.size() + n > static_cast<size_t>(RECORDING_MAX_FILE_SIZE)) {
      std::fclose(file);
      std::snprintf(error, errorSize,
                    "%s: cannot read: larger than %" PRId64
                    " bytes, too large "
                    "for a recording",
                    path, RECORDING_MAX_FILE_SIZE);
      return false;
    }
    text.insert(text.end(), buffer, buffer + n);
  }
  // fread returns 0 both at the end of the file and on an error, so only this test tells a
  // complete text from a broken one. It must come before fclose, which ends the stream.
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) {
    std::snprintf(error, errorSize, "%s: cannot read: %s", path, std::strerror(errno));
    return false;
  }
  // The path serves as the name in messages. An empty file gets this far and is refused by the
  // parser.
  return Recording_parse(self, path, text.data(), text.size(), error, errorSize);
}

static bool isAbsolute(const std::string& path) {
  // Also a drive letter or a backslash, for recordings made on Windows.
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() > 1 && path[1] == ':');
}

// With the recording at runs/a.rec, the level ../maps/b.tmx becomes runs/../maps/b.tmx. The parts
// are joined as text, without looking at the disk or shortening the result.
std::string Recording_resolveLevelPath(const char* recordingPath, const std::string& level) {
  if (isAbsolute(level)) {
    return level;
  }
  const std::string recording(recordingPath);
  // Either kind of slash ends the folder. A recording named without a folder lies in the working
  // directory, so the level path already holds from there.
  const size_t slash = recording.find_last_of("/\\");
  if (slash == std::string::npos) {
    return level;
  }
  return recording.substr(0, slash + 1) + level;
}

// The counterpart of Recording_resolveLevelPath. Both paths are made absolute first, since they
// are given relative to the working directory and not to each other.
std::string Recording_levelPathFor(const char* recordingPath, const char* levelPath) {
  namespace fs = std::filesystem;
  std::error_code failed;
  const fs::path level = fs::absolute(levelPath, failed);
  if (failed) {
    return levelPath;
  }
  const fs::path folder = fs::absolute(recordingPath, failed).parent_path();
  if (failed) {
    return level.generic_string();
  }
  // Compares the paths as text, so symbolic links are not followed. From /a/runs/r.rec,
  // /a/maps/x.tmx becomes ../maps/x.tmx; where no relative path exists, as between two drives, the
  // level's absolute path comes back. Forward slashes are written on every platform.
  const fs::path relative = level.lexically_proximate(folder);
  return relative.generic_string();
}

// Marks the writer failed with the reason, closing the file: nothing more is written.
static bool writeFailed(RecordingWriter* self, int reason) {
  // A reason of 0 means errno was not set, and it is reported as a general input/output error so
  // that the message does not claim success.
  std::snprintf(self->error, sizeof self->error, "%s: cannot write: %s", self->path.c_str(),
                std::strerror(reason != 0 ? reason : EIO));
  if (self->file != nullptr) {
    std::fclose(self->file);
    // The null file is what stops later calls: note, notePair and close see it and return false
    // because failed is set.
    self->file = nullptr;
  }
  self->failed = true;
  return false;
}

// Flushes what was printed; a full disk shows here, or in the printing itself.
static bool flushed(RecordingWriter* self, bool printed) {
  errno = 0;
  if (!printed || std::fflush(self->file) != 0 || std::ferror(self->file) != 0) {
    return writeFailed(self, errno);
  }
  return true;
}

bool RecordingWriter_open(RecordingWriter* self, const char* path, int32_t version,
                          const char* level, uint64_t boxesHash, char* error, size_t errorSize,
                          const uint64_t* objectsHash) {
  // Every field is set anew, so a writer can be opened again after a close. The file must be null
  // before writeFailed can be called, or it would close a stale one.
  self->file = nullptr;
  self->path = path;
  self->version = version;
  self->moveX = 0;
  self->moveY = 0;
  self->jump = 0;
  self->second = recordingChange{};
  self->firstFree = 0;
  self->playedLine = 0;
  self->failed = false;
  self->error[0] = '\0';
  errno = 0;
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    writeFailed(self, errno);
    std::snprintf(error, errorSize, "%s", self->error);
    return false;
  }
  self->file = file;
  // Each later line is printed only if the earlier ones were, and the result is judged once by
  // flushed. With version 2 the order is header, level, boxes, objects.
  bool printed = std::fprintf(file, "veltrane-recording %d\n", static_cast<int>(version)) > 0;
  if (level != nullptr) {
    printed = printed && std::fprintf(file, "level %s\n", level) > 0;
  }
  if (version >= 2) {
    printed = printed && std::fprintf(file, "boxes %016" PRIx64 "\n", boxesHash) > 0;
    if (objectsHash != nullptr) {
      printed = printed && std::fprintf(file, "objects %016" PRIx64 "\n", *objectsHash) > 0;
    }
  }
  if (!flushed(self, printed)) {
    std::snprintf(error, errorSize, "%s", self->error);
    return false;
  }
  return true;
}

bool RecordingWriter_note(RecordingWriter* self, int64_t step, int32_t moveX, int32_t moveY,
                          int32_t jump) {
  // A step below firstFree already has its change line, or lies before one. Writing it again would
  // break the strictly increasing order the parser demands, so a repeated call is ignored.
  if (self->file == nullptr || step < self->firstFree) {
    return !self->failed;
  }
  // Called at every step, this holds at 30, 60 and so on. The distance is from the last played
  // line, so after skipped steps it still writes one at the next call.
  const bool played = self->version >= 2 && step - self->playedLine >= RECORDING_PLAYED_INTERVAL;
  // Before the first change the last intent is no move and no jump, so a run that begins at rest
  // writes nothing for step 0.
  const bool changed =
      moveX != self->moveX || moveY != self->moveY || (self->version >= 2 && jump != self->jump);
  if (!played && !changed) {
    return true;
  }
  bool printed = true;
  if (played) {
    // How far the run has got, so that a kill while a key is held loses at most the interval.
    printed = std::fprintf(self->file, "played %" PRId64 "\n", step) > 0;
    self->playedLine = step;
  }
  if (changed) {
    if (self->version >= 2) {
      printed = printed &&
                std::fprintf(self->file, "%" PRId64 " %d %d %d\n", step, static_cast<int>(moveX),
                             static_cast<int>(moveY), static_cast<int>(jump)) > 0;
    } else {
      printed = printed && std::fprintf(self->file, "%" PRId64 " %d %d\n", step,
                                        static_cast<int>(moveX), static_cast<int>(moveY)) > 0;
    }
    self->moveX = moveX;
    self->moveY = moveY;
    self->jump = jump;
    // Moved only by a change line. A played line alone leaves the step open, so a change may still
    // be written for it.
    self->firstFree = step + 1;
  }
  // Written before the step that uses it runs, so a crash or a kill loses nothing played.
  return flushed(self, printed);
}

// The caller must have opened the writer with version 4, as this does not look at the version. The
// step comes from the argument; the step fields inside host and joining are not used.
bool RecordingWriter_notePair(RecordingWriter* self, int64_t step, recordingChange host,
                              recordingChange joining) {
  if (self->file == nullptr || step < self->firstFree) {
    return !self->failed;
  }
  const bool played = step - self->playedLine >= RECORDING_PLAYED_INTERVAL;
  // A change by either player writes all six columns, since the reader takes both intents from one
  // line.
  const bool changed = host.moveX != self->moveX || host.moveY != self->moveY ||
                       host.jump != self->jump || joining.moveX != self->second.moveX ||
                       joining.moveY != self->second.moveY || joining.jump != self->second.jump;
  if (!played && !changed) {
    return true;
  }
  bool printed = true;
  if (played) {
    printed = std::fprintf(self->file, "played %" PRId64 "\n", step) > 0;
    self->playedLine = step;
  }
  if (changed) {
    printed = printed &&
              std::fprintf(self->file, "%" PRId64 " %d %d %d %d %d %d\n", step,
                           static_cast<int>(host.moveX), static_cast<int>(host.moveY),
                           static_cast<int>(host.jump), static_cast<int>(joining.moveX),
                           static_cast<int>(joining.moveY), static_cast<int>(joining.jump)) > 0;
    self->moveX = host.moveX;
    self->moveY = host.moveY;
    self->jump = host.jump;
    self->second = joining;
    self->firstFree = step + 1;
  }
  return flushed(self, printed);
}

bool RecordingWriter_close(RecordingWriter* self, int64_t steps) {
  if (self->file == nullptr) {
    return !self->failed;
  }
  // The steps line is what marks the recording as complete. Without it the parser works out a
  // length from the changes and played lines.
  if (!flushed(self, std::fprintf(self->file, "steps %" PRId64 "\n", steps) > 0)) {
    return false;
  }
  FILE* file = self->file;
  // Cleared before fclose, which ends the stream even when it fails; writeFailed would otherwise
  // close it a second time.
  self->file = nullptr;
  errno = 0;
  if (std::fclose(file) != 0) {
    return writeFailed(self, errno);
  }
  return true;
}

}  // namespace veltrane
