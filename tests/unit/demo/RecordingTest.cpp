/*
 * Exercises the text format of input recordings from both ends: parsing and writing it, finding
 * the level it names, and replaying it into a simulation. The parser tests feed literal text
 * through one helper and compare the fields, or the reported line and fault. The writer tests work
 * on real files in a temporary folder and read the bytes while the writer is still open, because a
 * recording has to survive a killed run, then load the same file back. The replay tests parse a
 * recording straight into a Replay, start it, and ask it for intents or step a simulation. They
 * also pin the hashes that show whether level boxes or simulation states differ.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo/Recording.h"
#include "demo/Replay.h"

using namespace veltrane;

namespace {

// Passes the size explicitly, so text with an embedded zero byte reaches the parser whole. The
// message is copied out on success too. Errors begin with the name given here, which is why
// expected messages start with "run.rec:".
bool parse(const std::string& text, Recording* out, std::string* error) {
  char message[512] = "";
  const bool ok =
      Recording_parse(out, "run.rec", text.data(), text.size(), message, sizeof message);
  *error = message;
  return ok;
}

// An empty level stands for a recording without a level line. Every change carries four numbers,
// step, moveX, moveY and jump, and a version 1 line, which has no jump column, is expected to give
// a jump of 0.
struct goodCase {
  const char* name;                      // what the case shows
  std::string text;                      // the recording
  const char* level;                     // the level path expected
  int64_t steps;                         // the run's length expected
  std::vector<recordingChange> changes;  // the changes expected
};

// Without a steps line the length is the larger of the last change's step and the last played
// line: a change at 3 with played 60 gives 60, while played 30 with a change at 45 gives 45. With
// a steps line a change may sit exactly on the end, as 3 does with steps 3. In a level path inner
// spaces are kept and trailing ones dropped, and a '#' inside the path belongs to it, while one
// after a space starts a comment.
TEST(RecordingParse, ReadsWellFormedRecordings) {
  const std::vector<goodCase> cases = {
      {"HeaderAlone", "veltrane-recording 1\n", "", 0, {}},
      {"HeaderWithoutLineFeed", "veltrane-recording 1", "", 0, {}},
      {"TheDocumentedExample",
       "veltrane-recording 1\nlevel levels/stairs.tmj\nsteps 7200\n0 0 0\n15 1 0\n240 1 1\n",
       "levels/stairs.tmj",
       7200,
       {{0, 0, 0, 0}, {15, 1, 0, 0}, {240, 1, 1, 0}}},
      {"ALevelOfAProjectByItsIdentifierThenAComment",
       "veltrane-recording 1\nlevel levels/a.ldtk#Two # the second level\nsteps 5\n",
       "levels/a.ldtk#Two",
       5,
       {}},
      {"CommentsBlankLinesTabsAndCarriageReturns",
       "veltrane-recording 1   # made by hand\r\n\r\n# a whole-line comment\n\t12\t-1  1 # left, "
       "up\n"
       "  \nsteps 30\r\n",
       "",
       30,
       {{12, -1, 1, 0}}},
      {"StepsLineAfterTheChanges",
       "veltrane-recording 1\n3 0 -1\nsteps 3\n",
       "",
       3,
       {{3, 0, -1, 0}}},
      {"LevelPathWithSpacesAndNoSteps",
       "veltrane-recording 1\nlevel my levels/a b.tmj  \n9 1 0\n",
       "my levels/a b.tmj",
       9,
       {{9, 1, 0, 0}}},
      // Cut short before its steps line: the run ends where its last change would begin.
      {"WithoutStepsRunsToItsLastChange",
       "veltrane-recording 1\n0 1 0\n700 0 0\n",
       "",
       700,
       {{0, 1, 0, 0}, {700, 0, 0, 0}}},
      {"TheLargestStep",
       "veltrane-recording 1\n1000000000000 1 1\n",
       "",
       1000000000000,
       {{1000000000000, 1, 1, 0}}},
      // Version 2: the jump on each intent line, a boxes line, and played lines.
      {"VersionTwoWithJumps",
       "veltrane-recording 2\nlevel a.tmj\nboxes 0123456789abcdef\n0 0 0 1\n8 1 -1 0\n"
       "played 30\nsteps 40\n",
       "a.tmj",
       40,
       {{0, 0, 0, 1}, {8, 1, -1, 0}}},
      // Killed while a key was held: the run goes on to the last played line, not the last change.
      {"KilledRunsToItsLastPlayedLine",
       "veltrane-recording 2\nboxes 0000000000000000\n3 0 1 0\nplayed 30\nplayed 60\n",
       "",
       60,
       {{3, 0, 1, 0}}},
      {"KilledLaterChangeThanPlayed",
       "veltrane-recording 2\nplayed 30\n45 1 0 1\n",
       "",
       45,
       {{45, 1, 0, 1}}},
  };
  for (const goodCase& c : cases) {
    SCOPED_TRACE(c.name);
    Recording recording{};
    std::string error;
    ASSERT_TRUE(parse(c.text, &recording, &error)) << error;
    EXPECT_EQ(recording.level, c.level);
    // The line number doubles as the sign that a level was given: zero means no level line, so it
    // must agree with whether the expected path is empty.
    EXPECT_EQ(recording.levelLine != 0, c.level[0] != '\0');
    EXPECT_EQ(recording.steps, c.steps);
    // Stops the test on a wrong count, since the loop below indexes both vectors with the same i.
    ASSERT_EQ(recording.changes.size(), c.changes.size());
    for (size_t i = 0; i < c.changes.size(); ++i) {
      EXPECT_EQ(recording.changes[i].step, c.changes[i].step);
      EXPECT_EQ(recording.changes[i].moveX, c.changes[i].moveX);
      EXPECT_EQ(recording.changes[i].moveY, c.changes[i].moveY);
      EXPECT_EQ(recording.changes[i].jump, c.changes[i].jump);
    }
  }
}

TEST(RecordingParse, KeepsTheVersionAndTheBoxesHash) {
  Recording recording{};
  std::string error;
  ASSERT_TRUE(parse("veltrane-recording 1\n", &recording, &error)) << error;
  EXPECT_EQ(recording.version, 1);
  EXPECT_EQ(recording.boxesLine, 0);
  // Parses into the Recording already filled above, so the version from the first parse has to be
  // replaced.
  ASSERT_TRUE(parse("veltrane-recording 2\n\nboxes fedcba9876543210\n", &recording, &error))
      << error;
  EXPECT_EQ(recording.version, 2);
  EXPECT_EQ(recording.boxesLine, 3);
  // The top digit is f, so the value needs all 64 bits unsigned; a signed parse would overflow on
  // it.
  EXPECT_EQ(recording.boxesHash, 0xfedcba9876543210u);
}

struct badCase {
  std::string text;   // the recording
  int line;           // the line the error must name
  const char* fault;  // words the message must contain
};

TEST(RecordingParse, NamesTheFileTheLineAndTheFault) {
  const std::string h = "veltrane-recording 1\n";
  const std::string h2 = "veltrane-recording 2\n";
  // The case with a zero byte builds its string with an explicit length of 7, because a plain
  // literal would end at that byte and the parser would see just "0 1".
  const std::vector<badCase> cases = {
      {"", 1, "not a recording"},
      {"hello\n", 1, "not a recording"},
      {"\n" + h, 1, "not a recording"},
      {"veltrane-recording\n", 1, "not a recording"},
      {"veltrane-recording 5\n", 1, "unsupported recording version '5'"},
      {"veltrane-recording 02\n", 1, "unsupported recording version '02'"},
      // What version 2 added is refused in a version 1 file, which stays as it was.
      {h + "0 1 0 1\n", 2, "STEP MOVEX MOVEY"},
      {h + "played 30\n", 2, "unknown line starting 'played'"},
      {h + "boxes 0123456789abcdef\n", 2, "unknown line starting 'boxes'"},
      {h2 + "0 1 0\n", 2, "STEP MOVEX MOVEY JUMP"},
      {h2 + "0 1 0 1 1\n", 2, "STEP MOVEX MOVEY JUMP"},
      {h2 + "0 1 0 2\n", 2, "a jump is 0 or 1, not '2'"},
      {h2 + "0 1 0 -1\n", 2, "a jump is 0 or 1, not '-1'"},
      {h2 + "0 2 0 0\n", 2, "-1, 0 or 1, not '2'"},
      {h2 + "5 1 0 0\n5 1 0 1\n", 3, "out of order"},
      {h2 + "played\n", 2, "played needs exactly one number"},
      {h2 + "played x\n", 2, "not a whole number: 'x'"},
      {h2 + "played 1000000000001\n", 2, "out of range"},
      {h2 + "played 30\nplayed 60\nsteps 40\n", 3, "more steps played than the run has"},
      {h2 + "boxes 0123456789ABCDEF\n", 2, "16 lowercase hex digits"},
      {h2 + "boxes 0123456789abcde\n", 2, "16 lowercase hex digits"},
      {h2 + "boxes 0123456789abcdef0\n", 2, "16 lowercase hex digits"},
      {h2 + "boxes\n", 2, "boxes needs exactly one hash"},
      {h2 + "boxes 0123456789abcdef\nboxes 0123456789abcdef\n", 3, "a second boxes line"},
      {h + "5 1 0\n3 0 0\n", 3, "out of order"},
      {h + "5 1 0\n5 0 0\n", 3, "out of order"},
      {h + "0 2 0\n", 2, "-1, 0 or 1, not '2'"},
      {h + "0 1 -2\n", 2, "-1, 0 or 1, not '-2'"},
      {h + "0 +1 0\n", 2, "-1, 0 or 1"},
      {h + "0 1\n", 2, "STEP MOVEX MOVEY"},
      {h + "0 1 0 0\n", 2, "STEP MOVEX MOVEY"},
      {h + "1x 1 0\n", 2, "not a whole number: '1x'"},
      {h + "99999999999999999999999 1 0\n", 2, "out of range"},
      {h + "1000000000001 1 0\n", 2, "out of range"},
      {h + "steps\n", 2, "steps needs exactly one number"},
      {h + "steps 1 2\n", 2, "steps needs exactly one number"},
      {h + "steps -5\n", 2, "not a whole number: '-5'"},
      {h + "steps 1000000000001\n", 2, "out of range"},
      {h + "steps 10\n\nsteps 11\n", 4, "a second steps line"},
      {h + "level a.tmj\nlevel b.tmj\n", 3, "a second level line"},
      {h + "level   # no path\n", 2, "level needs a path"},
      {h + "0 1 0\nsteps 10\n# late\n11 1 0\n", 5, "past the end of the run (steps 10)"},
      {h + "20 1 0\nsteps 10\n", 2, "past the end"},
      {h + "Steps 10\n", 2, "unknown line starting 'Steps'"},
      {h + "-1 1 0\n", 2, "unknown line"},
      {h + std::string("0 1\0 0\n", 7), 2, "control character"},
      {h + "\x1b[31m\n", 2, "control character"},
  };
  for (const badCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh Recording for every case keeps a refused text from leaving anything behind for the
    // next.
    Recording recording{};
    std::string error;
    ASSERT_FALSE(parse(c.text, &recording, &error));
    const std::string where = "run.rec:" + std::to_string(c.line) + ": ";
    EXPECT_EQ(error.compare(0, where.size(), where), 0) << error;
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    // The message has to fit on one line even when the refused text holds line feeds or control
    // characters.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
}

// Cutting 6 characters removes "9 9 9" and the line feed before it, so the last line read is "4 1
// 0" with no line end. A parser that ran on to the terminator would meet a move of 9 and fail.
TEST(RecordingParse, StopsAtTheGivenSizeNotAtATerminator) {
  const char text[] = "veltrane-recording 1\n4 1 0\n9 9 9";
  Recording recording{};
  char error[256] = "";
  ASSERT_TRUE(
      Recording_parse(&recording, "run.rec", text, std::strlen(text) - 6, error, sizeof error))
      << error;
  ASSERT_EQ(recording.changes.size(), 1u);
  EXPECT_EQ(recording.steps, 4);
}

// The rfind with position 0 tests for a prefix, leaving the system's reason at the end of the
// message open.
TEST(RecordingLoad, NamesAFileItCannotRead) {
  Recording recording{};
  char error[256] = "";
  EXPECT_FALSE(Recording_load(&recording, "no/such/run.rec", error, sizeof error));
  EXPECT_EQ(std::string(error).rfind("no/such/run.rec: cannot read", 0), 0u) << error;
}

// Reads in binary so the comparison sees the exact bytes, line ends included. A file that cannot
// be opened gives an empty string, which then shows up as a mismatch in the caller.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each writer test an existing folder and a path in it where no file exists yet. The folder
// is removed even when an assertion has ended the test early.
class RecordingWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    // Tests within one process share the name, which works because each removes the folder before
    // the next creates it.
    folder = std::filesystem::temp_directory_path() /
             ("veltrane-recording-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    path = (folder / "run.rec").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
  // Kept as a string because the writer and loader take a C string, and its c_str() stays valid
  // for the whole test.
  std::string path;
};

// The writer compares each noted intent with the one before and writes a line when it differs.
// Starting from rest, the notes at 0, 1 and 4 add nothing, while those at 3 and 9 do.
TEST_F(RecordingWriterTest, VersionOneWritesEachChangeBeforeItsStepAndTheLengthLast) {
  RecordingWriter writer{};
  char error[256] = "";
  ASSERT_TRUE(
      RecordingWriter_open(&writer, path.c_str(), 1, "levels/a.tmj", 0, error, sizeof error))
      << error;
  RecordingWriter_note(&writer, 0, 0, 0);  // the initial intent needs no line
  RecordingWriter_note(&writer, 1, 0, 0);
  RecordingWriter_note(&writer, 3, 1, 0);
  RecordingWriter_note(&writer, 4, 1, 0);
  RecordingWriter_note(&writer, 9, 1, -1);
  // Already on disk before the run ends, as after a kill.
  EXPECT_EQ(slurp(path), "veltrane-recording 1\nlevel levels/a.tmj\n3 1 0\n9 1 -1\n");
  RecordingWriter_note(&writer, 12, 0, 0);
  // The length comes from the caller, not from the last note: the last change is at 12, yet the
  // run is 20 steps long. The load below must still find 20 after the second close.
  RecordingWriter_close(&writer, 20);
  RecordingWriter_close(&writer, 30);  // a second close changes nothing

  Recording recording{};
  ASSERT_TRUE(Recording_load(&recording, path.c_str(), error, sizeof error)) << error;
  EXPECT_EQ(recording.level, "levels/a.tmj");
  EXPECT_EQ(recording.steps, 20);
  ASSERT_EQ(recording.changes.size(), 3u);
  EXPECT_EQ(recording.changes[0].step, 3);
  EXPECT_EQ(recording.changes[1].step, 9);
  EXPECT_EQ(recording.changes[1].moveY, -1);
  EXPECT_EQ(recording.changes[2].step, 12);
  EXPECT_EQ(recording.changes[2].moveX, 0);
}

// A null level leaves out the level line, so the boxes line directly follows the header.
TEST_F(RecordingWriterTest, VersionTwoWritesJumpsBoxesAndHowFarTheRunHasGot) {
  RecordingWriter writer{};
  char error[256] = "";
  ASSERT_TRUE(RecordingWriter_open(&writer, path.c_str(), RECORDING_VERSION, nullptr,
                                   0x00ff00ff00ff00ffu, error, sizeof error))
      << error;
  // A held key from step 5 on, then a jump alone, then nothing changes for a while.
  for (int64_t step = 0; step < 95; ++step) {
    // Produces three changes: the move at 5, the jump pressed at 20 and released at 25. Played
    // lines fall on steps 30, 60 and 90; the last step noted is 94, so no fourth is due.
    ASSERT_TRUE(
        RecordingWriter_note(&writer, step, step >= 5 ? 1 : 0, 0, step >= 20 && step < 25 ? 1 : 0));
  }
  // On disk as the run goes: a kill now loses at most the steps since the last played line.
  const std::string played =
      "veltrane-recording 2\nboxes 00ff00ff00ff00ff\n5 1 0 0\n20 1 0 1\n"
      "25 1 0 0\nplayed 30\nplayed 60\nplayed 90\n";
  // The writer is still open here, so the text matches only if its lines have been flushed rather
  // than left in the stream's buffer.
  EXPECT_EQ(slurp(path), played);
  Recording recording{};
  ASSERT_TRUE(Recording_load(&recording, path.c_str(), error, sizeof error)) << error;
  // With no steps line yet, the length comes from played 90, not from the last change at 25, so
  // the held key is replayed for the steps after it.
  EXPECT_EQ(recording.steps, 90);
  EXPECT_EQ(recording.boxesHash, 0x00ff00ff00ff00ffu);
  ASSERT_EQ(recording.changes.size(), 3u);
  EXPECT_EQ(recording.changes[1].jump, 1);
  EXPECT_EQ(recording.changes[2].jump, 0);

  ASSERT_TRUE(RecordingWriter_close(&writer, 95));
  // Closing appends to what is there and rewrites nothing. The steps line then takes over from
  // played 90, and the length becomes 95.
  EXPECT_EQ(slurp(path), played + "steps 95\n");
  ASSERT_TRUE(Recording_load(&recording, path.c_str(), error, sizeof error)) << error;
  EXPECT_EQ(recording.steps, 95);
}

// A session line is the step followed by moveX, moveY and jump for the host and then the same
// three for the joining side. A change by either one writes both.
TEST_F(RecordingWriterTest, ASessionWritesBothPlayersIntentsOnOneLine) {
  RecordingWriter writer{};
  char error[256] = "";
  ASSERT_TRUE(RecordingWriter_open(&writer, path.c_str(), RECORDING_SESSION_VERSION, nullptr,
                                   0x0123456789abcdefu, error, sizeof error))
      << error;
  // The host turns right at 3; the joining side goes up at 5 and stops at 40.
  for (int64_t step = 0; step < 45; ++step) {
    // Field order is step, moveX, moveY, jump. The host changes at 3 and the joining side at 5 and
    // 40, which makes three lines for the pair.
    const recordingChange host{step, step >= 3 ? 1 : 0, 0, 0};
    const recordingChange joining{step, 0, step >= 5 && step < 40 ? 1 : 0, 0};
    ASSERT_TRUE(RecordingWriter_notePair(&writer, step, host, joining));
  }
  ASSERT_TRUE(RecordingWriter_close(&writer, 45));
  // The line at 5 repeats the host's unchanged 1 0 0, so it can be read without looking back.
  // Played 30 stands before the change at 40, keeping the file in step order.
  EXPECT_EQ(slurp(path),
            "veltrane-recording 4\nboxes 0123456789abcdef\n3 1 0 0 0 0 0\n5 1 0 0 0 1 0\n"
            "played 30\n40 1 0 0 0 0 0\nsteps 45\n");
  Recording recording{};
  ASSERT_TRUE(Recording_load(&recording, path.c_str(), error, sizeof error)) << error;
  EXPECT_EQ(recording.version, RECORDING_SESSION_VERSION);
  ASSERT_EQ(recording.changes.size(), 3u);
  // Both vectors get one entry per line, so the same index in each belongs to the same step.
  ASSERT_EQ(recording.secondChanges.size(), 3u);
  EXPECT_EQ(recording.changes[1].moveX, 1);
  // The step is stored in the second player's entry as well, so either list can be used without
  // the other.
  EXPECT_EQ(recording.secondChanges[1].step, 5);
  EXPECT_EQ(recording.secondChanges[1].moveY, 1);
  EXPECT_EQ(recording.secondChanges[2].moveY, 0);
  // A session's line holds both players: one player's columns alone are refused.
  std::string fault;
  EXPECT_FALSE(parse("veltrane-recording 4\n3 1 0 0\n", &recording, &fault));
  EXPECT_EQ(fault, "run.rec:2: an intent line is STEP MOVEX MOVEY JUMP MOVEX MOVEY JUMP");
  EXPECT_FALSE(parse("veltrane-recording 4\n3 1 0 0 0 2 0\n", &recording, &fault));
  EXPECT_EQ(fault.rfind("run.rec:2: an intent is -1, 0 or 1", 0), 0u) << fault;
}

TEST_F(RecordingWriterTest, NamesAFileItCannotCreate) {
  RecordingWriter writer{};
  char error[256] = "";
  // The folder "missing" does not exist, and opening must fail rather than create it.
  const std::string bad = (folder / "missing" / "run.rec").string();
  EXPECT_FALSE(RecordingWriter_open(&writer, bad.c_str(), RECORDING_VERSION, nullptr, 0, error,
                                    sizeof error));
  EXPECT_EQ(std::string(error).rfind(bad + ": cannot write", 0), 0u) << error;
}

// A full disk: the header's flush already fails, and so does any later write.
TEST_F(RecordingWriterTest, ReportsAFullDisk) {
  // Opening this device for writing succeeds and writing to it fails with "no space left", so the
  // error appears only once buffered data is flushed.
  if (!std::filesystem::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full on this system";
  }
  // A null level and a hash of 0 leave little beyond the header to write, and open must still push
  // it out and check the result in both versions.
  for (int32_t version : {1, 2}) {
    SCOPED_TRACE(version);
    RecordingWriter writer{};
    char error[256] = "";
    EXPECT_FALSE(
        RecordingWriter_open(&writer, "/dev/full", version, nullptr, 0, error, sizeof error));
    EXPECT_STREQ(error, "/dev/full: cannot write: No space left on device");
  }
  // The disk fills during the run: the change that cannot be written is refused, and so is
  // every later note and the close, with the reason kept.
  RecordingWriter writer{};
  char error[256] = "";
  ASSERT_TRUE(RecordingWriter_open(&writer, path.c_str(), RECORDING_VERSION, nullptr, 0, error,
                                   sizeof error));
  ASSERT_TRUE(RecordingWriter_note(&writer, 3, 1, 0));
  // Points the writer's existing stream at the full device without changing the FILE pointer it
  // holds, so the writer meets the failure on its next flush.
  ASSERT_NE(std::freopen("/dev/full", "w", writer.file), nullptr);
  // Step 4 changes the intent from 1 0 to 0 0, so a line has to be written. With an unchanged
  // intent there would be nothing to fail on at this step.
  EXPECT_FALSE(RecordingWriter_note(&writer, 4, 0, 0));
  EXPECT_TRUE(writer.failed);
  // The message still names the path given to open, not the device the stream was switched to.
  EXPECT_EQ(std::string(writer.error), path + ": cannot write: No space left on device");
  EXPECT_FALSE(RecordingWriter_note(&writer, 5, 1, 0));
  EXPECT_FALSE(RecordingWriter_close(&writer, 6));
  // And a played line alone, with no change of intent, is checked as well.
  ASSERT_TRUE(RecordingWriter_open(&writer, path.c_str(), RECORDING_VERSION, nullptr, 0, error,
                                   sizeof error));
  ASSERT_NE(std::freopen("/dev/full", "w", writer.file), nullptr);
  // At rest nothing is due before the interval is reached, so these notes succeed on a full disk.
  // They also show that opening again cleared the failure left by the earlier run.
  for (int64_t step = 0; step < RECORDING_PLAYED_INTERVAL; ++step) {
    ASSERT_TRUE(RecordingWriter_note(&writer, step, 0, 0));
  }
  // The note for step N writes "played N", since steps 0 to N-1 have then been run. This is the
  // first write since the stream was switched.
  EXPECT_FALSE(RecordingWriter_note(&writer, RECORDING_PLAYED_INTERVAL, 0, 0));
  // The steps line at the close too.
  ASSERT_TRUE(RecordingWriter_open(&writer, path.c_str(), RECORDING_VERSION, nullptr, 0, error,
                                   sizeof error));
  ASSERT_NE(std::freopen("/dev/full", "w", writer.file), nullptr);
  // No notes came before, so the steps line alone is what fails to reach the disk.
  EXPECT_FALSE(RecordingWriter_close(&writer, 0));
  EXPECT_TRUE(writer.failed);
}

TEST(RecordingLevelPath, IsRelativeToTheRecordingsFolder) {
  struct resolveCase {
    const char* recording;
    const char* level;
    const char* expected;
  };
  // A relative level gets the recording's folder in front, with its own separator kept, and ".."
  // stays as text instead of being folded. A recording without a folder adds nothing. A leading
  // slash or a drive letter marks a path as absolute, and it is returned unchanged.
  const resolveCase cases[] = {
      {"runs/a.rec", "stairs.tmj", "runs/stairs.tmj"},
      {"runs/a.rec", "../levels/stairs.tmj", "runs/../levels/stairs.tmj"},
      {"a.rec", "stairs.tmj", "stairs.tmj"},
      {"runs/a.rec", "/srv/stairs.tmj", "/srv/stairs.tmj"},
      {"runs\\a.rec", "stairs.tmj", "runs\\stairs.tmj"},
      {"runs/a.rec", "C:\\levels\\stairs.tmj", "C:\\levels\\stairs.tmj"},
  };
  for (const resolveCase& c : cases) {
    SCOPED_TRACE(std::string(c.recording) + " + " + c.level);
    EXPECT_EQ(Recording_resolveLevelPath(c.recording, c.level), c.expected);
  }
  // Written the other way: what the recorder writes points back at the level it was given.
  const std::string written = Recording_levelPathFor("runs/today/a.rec", "levels/stairs.tmj");
  // The recording lies two folders down, runs and today, so two ".." lead back to where both given
  // paths start.
  EXPECT_EQ(written, "../../levels/stairs.tmj");
  // Resolving gives "runs/today/../../levels/stairs.tmj", so it has to be normalised before it can
  // equal the original path. The generic form makes the separators forward slashes.
  EXPECT_EQ(std::filesystem::path(Recording_resolveLevelPath("runs/today/a.rec", written))
                .lexically_normal()
                .generic_string(),
            "levels/stairs.tmj");
}

TEST(Replay, AppliesEachIntentFromItsStepOn) {
  const std::string text = "veltrane-recording 1\n3 1 0\n5 0 0\nsteps 7\n";
  Replay replay{};
  // A null message buffer of size 0 is passed where the text is known to parse.
  ASSERT_TRUE(Recording_parse(&replay.recording, "run.rec", text.data(), text.size(), nullptr, 0));
  Simulation simulation{};
  Simulation_initArena(&simulation);
  // Playback is started after the recording is filled and before the first step is taken.
  Replay_start(&replay);
  // Steps 0 to 2 run at rest; steps 3 and 4 accelerate; from 5 on friction brings it to rest.
  const float expected[] = {0.0f, 0.0f, 0.0f, 1.0f / 128.0f, 2.0f / 128.0f, 0.0f, 0.0f};
  // Entry i is the velocity after step i has run, so a change at 3 already shows in entry 3. The
  // values are multiples of 1/128, which floats hold exactly, so they can be compared without a
  // tolerance.
  for (float velocity : expected) {
    ASSERT_FALSE(Replay_finished(&replay, &simulation));
    Replay_step(&replay, &simulation);
    EXPECT_EQ(simulation.box.velocity.x, velocity) << "after step " << simulation.steps;
  }
  // The end comes from the recorded length of 7, not from the last change at 5: two more steps run
  // after it.
  EXPECT_TRUE(Replay_finished(&replay, &simulation));
  EXPECT_EQ(simulation.steps, 7);
}

TEST(Replay, GivesEachStepsIntentWithItsJump) {
  const std::string text = "veltrane-recording 2\n2 1 0 1\n4 -1 -1 0\nsteps 6\n";
  Replay replay{};
  ASSERT_TRUE(Recording_parse(&replay.recording, "run.rec", text.data(), text.size(), nullptr, 0));
  Replay_start(&replay);
  // One row per step: rest before the first change at 2, then that intent for 2 and 3, then the
  // one from 4 up to the end. The jump stays at 1 until a change clears it, like a held key.
  const int32_t expected[6][3] = {{0, 0, 0}, {0, 0, 0},   {1, 0, 1},
                                  {1, 0, 1}, {-1, -1, 0}, {-1, -1, 0}};
  for (int64_t step = 0; step < 6; ++step) {
    SCOPED_TRACE(step);
    const recordingChange intent = Replay_intentAt(&replay, step);
    EXPECT_EQ(intent.moveX, expected[step][0]);
    EXPECT_EQ(intent.moveY, expected[step][1]);
    EXPECT_EQ(intent.jump, expected[step][2]);
  }
  // Started again, it plays from the top.
  Replay_start(&replay);
  // The loop ended on an intent of -1, so a 0 here shows that starting again went back to before
  // the first change.
  EXPECT_EQ(Replay_intentAt(&replay, 0).moveX, 0);
}

TEST(Replay, SaysOnceWhenTheBoxesHaveChangedAndPlaysOn) {
  const staticObject boxes[2] = {{{0.0f, 0.0f}, 1.0f, 1.0f}, {{1.0f, 0.0f}, 1.0f, 1.0f}};
  const uint64_t hash = Replay_hashBoxes(boxes, 2);
  // Every field of every box counts, and so does their order.
  staticObject moved[2] = {boxes[0], boxes[1]};
  moved[1].height = 1.5f;
  const staticObject swapped[2] = {boxes[1], boxes[0]};
  EXPECT_NE(Replay_hashBoxes(moved, 2), hash);
  EXPECT_NE(Replay_hashBoxes(swapped, 2), hash);
  EXPECT_NE(Replay_hashBoxes(boxes, 1), hash);
  // Hashing starts from the basis and folds in one box after another, so no boxes leave the basis
  // itself.
  EXPECT_EQ(Replay_hashBoxes(boxes, 0), REPLAY_HASH_BASIS);

  char line[64] = "";
  // The parser accepts exactly 16 lowercase digits, so a hash with leading zeros must be padded.
  // The cast matches the format on platforms where uint64_t is a plain unsigned long.
  std::snprintf(line, sizeof line, "boxes %016llx\n", static_cast<unsigned long long>(hash));
  const std::string text = "veltrane-recording 2\nlevel a.tmj\n" + std::string(line);
  Replay replay{};
  ASSERT_TRUE(Recording_parse(&replay.recording, "run.rec", text.data(), text.size(), nullptr, 0));
  char out[512] = "";
  // A stream over a memory buffer lets the test read what would otherwise go to the error output.
  FILE* err = fmemopen(out, sizeof out, "w");
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(Replay_checkBoxes(&replay, "run.rec", hash, err));
  // Without the flush the text could still sit in the stream's own buffer, and the check for
  // silence would pass whatever had been written.
  std::fflush(err);
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(Replay_checkBoxes(&replay, "run.rec", Replay_hashBoxes(moved, 2), err));
  std::fclose(err);
  const std::string said(out);
  // The hash is on the third line, after the header and the level, so the warning points there.
  EXPECT_EQ(said.rfind("veltrane: run.rec:3: the level has changed since this was recorded", 0), 0u)
      << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  // A version 1 recording holds no hash, so nothing can be said.
  Replay older{};
  const std::string v1 = "veltrane-recording 1\nlevel a.tmj\n";
  ASSERT_TRUE(Recording_parse(&older.recording, "old.rec", v1.data(), v1.size(), nullptr, 0));
  // The hash of 1 is arbitrary: with none recorded there is nothing to compare, and the check
  // counts as passed.
  EXPECT_TRUE(Replay_checkBoxes(&older, "old.rec", 1, stderr));
}

TEST(Replay, HashTellsApartEveryBitOfTheState) {
  movingObject box{};
  box.position = Vector2{-0.5f, -0.5f};
  box.velocity = Vector2{0.0f, 0.0f};
  const uint64_t base = Replay_hashState(REPLAY_HASH_BASIS, &box);
  // Equal as floats, different in bits: a negative zero must not pass for a positive one.
  for (int field = 0; field < 4; ++field) {
    // Flips one bit at a time in each of the four floats, 128 states in all, starting from a fresh
    // copy so that exactly one bit differs from the base.
    for (int bit = 0; bit < 32; ++bit) {
      movingObject changed = box;
      float* fields[] = {&changed.position.x, &changed.position.y, &changed.velocity.x,
                         &changed.velocity.y};
      uint32_t bits = 0;
      // Copying through memcpy gives access to the float's bits without breaking the aliasing
      // rules. Flipping bit 31 of a zero velocity gives -0.0, which compares equal to 0.0, so a
      // hash built on float comparison would miss it.
      std::memcpy(&bits, fields[field], sizeof bits);
      bits ^= 1u << bit;
      std::memcpy(fields[field], &bits, sizeof bits);
      EXPECT_NE(Replay_hashState(REPLAY_HASH_BASIS, &changed), base)
          << "field " << field << " bit " << bit;
    }
  }
  // Each step's state is folded in, so the same states in another order give another hash.
  movingObject other = box;
  other.position.x = 1.0f;
  // The result of one call is the starting value of the next, which is how a whole run becomes a
  // single hash.
  EXPECT_NE(Replay_hashState(Replay_hashState(REPLAY_HASH_BASIS, &box), &other),
            Replay_hashState(Replay_hashState(REPLAY_HASH_BASIS, &other), &box));
}

}  // namespace
