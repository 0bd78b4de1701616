// Two sides of a session in one process, over loopback UDP, on a clock the test moves by a
// millisecond a turn: the same session whatever the machine's speed. Both end on the same state
// as the replay of the recording either wrote, with delay and loss too; a state made to differ on
// one side is found as a desync at the next hash; packets that are not the session's are dropped
// and counted, and the session plays on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "net/NetSession.h"

using namespace veltrane;

namespace {

const double TURN = 0.001;

std::string netFile(const char* name) {
  return std::string(VELTRANE_SOURCE_DIR "/tests/net/") + name;
}

// The replay's line of a side's game, as its headless run prints it first.
std::string lineOf(const NetSession* side) {
  char text[512] = "";
  FILE* out = fmemopen(text, sizeof text, "w");
  Demo_printPairResult(side->game, out);
  std::fclose(out);
  return text;
}

struct Sides {
  std::unique_ptr<Demo> hostGame{new Demo{}};
  std::unique_ptr<Demo> joinGame{new Demo{}};
  std::unique_ptr<NetSession> host{new NetSession{}};
  std::unique_ptr<NetSession> join{new NetSession{}};
  std::string hostInputs = netFile("host.rec");
  std::string joinInputs = netFile("join.rec");
  std::string recording;
  std::string level;  // the host's level; empty: the arena
  double now = 100.0;
  int port = 0;
};

// Opens both sides (the host on a free port of the loopback) and plays until the joining side
// is welcomed. The settings' delay, loss and seed go to both.
void open(Sides* s, netSettings settings) {
  std::string fault;
  if (!s->level.empty()) {
    ASSERT_TRUE(Demo_loadLevel(s->hostGame.get(), s->level.c_str(), &fault)) << fault;
    Demo_playLoadedLevel(s->hostGame.get(), stderr);
    settings.level = s->level.c_str();
  }
  ASSERT_TRUE(Demo_startSession(s->hostGame.get(), &fault)) << fault;
  char error[4096] = "";
  std::mt19937 random(std::random_device{}());
  bool opened = false;
  for (int attempt = 0; attempt < 20 && !opened; ++attempt) {
    s->port = 40000 + static_cast<int>(random() % 20000);
    settings.host = true;
    settings.port = static_cast<uint16_t>(s->port);
    settings.inputs = s->hostInputs.c_str();
    settings.record = s->recording.empty() ? nullptr : s->recording.c_str();
    opened = NetSession_open(s->host.get(), &settings, s->hostGame.get(), error, sizeof error);
    if (!opened) {
      NetSession_close(s->host.get());
    }
  }
  ASSERT_TRUE(opened) << error;
  ASSERT_TRUE(NetSession_start(s->host.get(), error, sizeof error)) << error;
  settings.host = false;
  settings.address = "127.0.0.1";
  settings.inputs = s->joinInputs.c_str();
  settings.record = nullptr;
  settings.level = nullptr;
  ASSERT_TRUE(NetSession_open(s->join.get(), &settings, s->joinGame.get(), error, sizeof error))
      << error;
  netStatus joined = NET_WAITING;
  for (int turn = 0; turn < 5000 && joined == NET_WAITING; ++turn) {
    s->now += TURN;
    NetSession_update(s->host.get(), s->now);
    joined = NetSession_joinStep(s->join.get(), s->now);
  }
  ASSERT_EQ(joined, NET_PLAYING) << s->join->message;
  ASSERT_TRUE(NetSession_start(s->join.get(), error, sizeof error)) << error;
}

// Plays both sides a turn at a time until both are done or failed, or the turns run out (a
// minute of the test's clock). Returns the turns played.
int play(Sides* s, void (*eachTurn)(Sides*) = nullptr) {
  int turn = 0;
  for (; turn < 60000; ++turn) {
    s->now += TURN;
    const netStatus a = NetSession_update(s->host.get(), s->now);
    const netStatus b = NetSession_update(s->join.get(), s->now);
    if (eachTurn != nullptr) {
      eachTurn(s);
    }
    const bool aOver = a == NET_DONE || a == NET_FAILED;
    const bool bOver = b == NET_DONE || b == NET_FAILED;
    if (aOver && bOver) {
      break;
    }
  }
  return turn;
}

void closeBoth(Sides* s) {
  NetSession_close(s->host.get());
  NetSession_close(s->join.get());
}

const char* const SESSION_LINE =
    "steps 360 position 2.90625 2.0234375 velocity 0 0.125 hash 5f5b44c746c6c72a movers 2 crowd "
    "1bb4d0052ef6fc07 snapshot e4dbf6ea69b593eb\n";

}  // namespace

TEST(NetSession, BothSidesEndOnTheRecordingsStateWhateverTheDelayAndLoss) {
  struct networkCase {
    const char* what;
    int32_t delayMs;
    int32_t lossPercent;
    bool rollsBack;
  };
  const networkCase cases[] = {
      {"no delay", 0, 0, false},
      {"100 ms each way", 100, 0, true},
      {"60 ms and 20% lost", 60, 20, true},
      {"half the packets lost", 10, 50, true},
  };
  for (const networkCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sides s;
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    s.recording =
        (folder / ("veltrane-session-test-" + std::to_string(::getpid()) + ".rec")).string();
    netSettings settings{};
    settings.delayMs = c.delayMs;
    settings.lossPercent = c.lossPercent;
    settings.seed = 3;
    open(&s, settings);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    play(&s);
    EXPECT_EQ(s.host->status, NET_DONE) << s.host->message;
    EXPECT_EQ(s.join->status, NET_DONE) << s.join->message;
    EXPECT_EQ(lineOf(s.host.get()), SESSION_LINE);
    EXPECT_EQ(lineOf(s.join.get()), SESSION_LINE);
    if (c.rollsBack) {
      EXPECT_GT(s.host->rollbacks, 0);
      EXPECT_GT(s.join->rollbacks, 0);
    } else {
      EXPECT_EQ(s.host->rollbacks + s.join->rollbacks, 0);
    }
    EXPECT_LE(s.host->mostAtOnce, ROLLBACK_MAX_STEPS);
    EXPECT_LE(s.join->mostAtOnce, ROLLBACK_MAX_STEPS);
    closeBoth(&s);
    // The host's recording replays to the same line.
    char text[512] = "";
    FILE* out = fmemopen(text, sizeof text, "w");
    EXPECT_EQ(Demo_runHeadless(s.recording.c_str(), false, out, stderr), 0);
    std::fclose(out);
    EXPECT_EQ(std::string(text), SESSION_LINE);
    std::filesystem::remove(s.recording);
  }
}

TEST(NetSession, TwoPlayersOnAPlatformersMapEndTheSameUnderDelay) {
  Sides s;
  s.level = std::string(VELTRANE_SOURCE_DIR "/levels/platformer.tmj");
  s.hostInputs = netFile("platformer-host.rec");
  s.joinInputs = netFile("platformer-join.rec");
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  s.recording =
      (folder / ("veltrane-platformer-session-" + std::to_string(::getpid()) + ".rec")).string();
  netSettings settings{};
  settings.delayMs = 100;
  settings.seed = 3;
  open(&s, settings);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // Both sides play the platformer with a second player beside the first, on the same tile.
  const Platformer* hostSide = &s.hostGame->platformer;
  const Platformer* joinSide = &s.joinGame->platformer;
  ASSERT_TRUE(hostSide->twoPlayers);
  ASSERT_TRUE(joinSide->twoPlayers);
  EXPECT_EQ(hostSide->secondStart.x, hostSide->start.x + 1.0f);
  EXPECT_EQ(hostSide->secondStart.y, hostSide->start.y);
  EXPECT_EQ(joinSide->secondStart.x, hostSide->secondStart.x);
  EXPECT_EQ(joinSide->secondStart.y, hostSide->secondStart.y);
  // Whether the joining side's player ever rose off the floor: its jumps reached both sides.
  static bool jumpedOnHost = false;
  static bool jumpedOnJoin = false;
  jumpedOnHost = jumpedOnJoin = false;
  play(&s, [](Sides* sides) {
    const Platformer* host = &sides->hostGame->platformer;
    const Platformer* join = &sides->joinGame->platformer;
    jumpedOnHost = jumpedOnHost || Platformer_secondPlayer(host)->position.y > host->secondStart.y;
    jumpedOnJoin = jumpedOnJoin || Platformer_secondPlayer(join)->position.y > join->secondStart.y;
  });
  EXPECT_EQ(s.host->status, NET_DONE) << s.host->message;
  EXPECT_EQ(s.join->status, NET_DONE) << s.join->message;
  EXPECT_TRUE(jumpedOnHost);
  EXPECT_TRUE(jumpedOnJoin);
  const std::string expected = "steps 360 position -23 -9 velocity 0 0 hash 818a66830458d236\n";
  EXPECT_EQ(lineOf(s.host.get()), expected);
  EXPECT_EQ(lineOf(s.join.get()), expected);
  // The second player ends in the same bits on both sides, away from where it started.
  const movingObject* a = Platformer_secondPlayer(hostSide);
  const movingObject* b = Platformer_secondPlayer(joinSide);
  EXPECT_EQ(std::memcmp(&a->position, &b->position, sizeof a->position), 0);
  EXPECT_EQ(std::memcmp(&a->velocity, &b->velocity, sizeof a->velocity), 0);
  EXPECT_NE(a->position.x, hostSide->secondStart.x);
  EXPECT_GT(s.host->rollbacks, 0);
  EXPECT_GT(s.join->rollbacks, 0);
  closeBoth(&s);
  // The host's recording, both columns with their jumps, replays to the same line.
  char text[512] = "";
  FILE* out = fmemopen(text, sizeof text, "w");
  EXPECT_EQ(Demo_runHeadless(s.recording.c_str(), false, out, stderr), 0);
  std::fclose(out);
  EXPECT_EQ(std::string(text), expected);
  std::filesystem::remove(s.recording);
}

TEST(NetSession, AStateThatDiffersOnOneSideIsADesyncAtTheNextHash) {
  Sides s;
  open(&s, netSettings{});
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // At step 100 the joining side's copy of the host's box is nudged by a float's last bit.
  play(&s, [](Sides* sides) {
    Demo* game = sides->join->game;
    if (game->simulation.steps == 100 && sides->join->verifiedThrough >= 99) {
      movingObject* box = CollisionWorld_mover(&game->crowd.world, 0);
      box->position.x = std::nextafter(box->position.x, 100.0f);
    }
  });
  EXPECT_EQ(s.host->status, NET_FAILED);
  EXPECT_EQ(s.join->status, NET_FAILED);
  // Whichever finds it first names the step; the other hears of it or finds it too.
  const std::string hostLine = s.host->message;
  const std::string joinLine = s.join->message;
  EXPECT_NE(joinLine.find("desync at step 120"), std::string::npos) << joinLine;
  EXPECT_NE(hostLine.find("desync at step 120"), std::string::npos) << hostLine;
  closeBoth(&s);
}

TEST(NetSession, PacketsThatAreNotTheSessionsAreDroppedAndCounted) {
  Sides s;
  open(&s, netSettings{});
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  static int stranger = -1;
  static sockaddr_in to{};
  stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(stranger, 0);
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(s.port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  play(&s, [](Sides* sides) {
    const int64_t step = sides->host->game->simulation.steps;
    if (step % 10 != 0 || step == 0) {
      return;
    }
    // Now garbage, now an inputs packet of the session's layout from a stranger's address.
    const uint8_t garbage[16] = {'V', 'L', 'T', 'N', 1, 3, 9, 9, 9};
    sendto(stranger, garbage, sizeof garbage, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    netPacket forged{};
    forged.type = NET_INPUTS;
    forged.firstStep = 0;
    forged.count = 1;
    forged.intents[0] = NetIntent_pack(1, 1, 0);
    forged.ack = -1;
    forged.end = -1;
    forged.hashStep = -1;
    uint8_t bytes[NET_MAX_PACKET];
    const size_t size = NetPacket_encode(&forged, bytes, sizeof bytes);
    sendto(stranger, bytes, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  });
  ::close(stranger);
  EXPECT_EQ(s.host->status, NET_DONE) << s.host->message;
  EXPECT_EQ(s.join->status, NET_DONE) << s.join->message;
  EXPECT_GE(s.host->dropped, 60);
  EXPECT_EQ(lineOf(s.host.get()), SESSION_LINE);
  EXPECT_EQ(lineOf(s.join.get()), SESSION_LINE);
  closeBoth(&s);
}

TEST(NetSession, ASideHeardFromNoMoreEndsTheSessionAfterFiveSeconds) {
  Sides s;
  open(&s, netSettings{});
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (int turn = 0; turn < 1000; ++turn) {
    s.now += TURN;
    NetSession_update(s.host.get(), s.now);
    NetSession_update(s.join.get(), s.now);
  }
  const int64_t step = s.host->game->simulation.steps;
  // The joining side stops: the host waits 8 steps ahead of it, then 5 seconds, then ends.
  NetSession_close(s.join.get());
  int turns = 0;
  while (NetSession_update(s.host.get(), s.now) == NET_PLAYING && turns < 10000) {
    s.now += TURN;
    ++turns;
  }
  EXPECT_EQ(s.host->status, NET_FAILED);
  EXPECT_NEAR(turns * TURN, NET_SILENCE_SECONDS, 0.01);
  EXPECT_LE(s.host->game->simulation.steps, step + 8 + 2);
  EXPECT_NE(std::string(s.host->message).find("silent for 5 seconds"), std::string::npos);
  closeBoth(&s);
}
