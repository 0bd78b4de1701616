#pragma once
// Two players over the network: each side steps at once on its own intent and a guess of the
// other's, and when the other's real intent differs from the guess it restores the state of that
// step and steps again up to now. UDP, with each packet repeating the intents the other side has
// not yet acknowledged, so that a lost packet costs no intent. The clock is an argument: every
// call is given the time it runs at. No window, no GL.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "InputQueue.h"
#include "NetPackets.h"
#include "Rollback.h"
#include "demo/Demo.h"
#include "demo/Recording.h"

namespace veltrane {

// A side that has heard nothing from the other for this long ends the session.
static const double NET_SILENCE_SECONDS = 5.0;

// A joining side asks again this often until the host answers.
static const double NET_HELLO_INTERVAL = 0.1;

// A side that is not stepping still sends this often, so that acknowledgements flow.
static const double NET_SEND_INTERVAL = 0.008;

// Steps between two exchanged hashes of a confirmed step's state.
static const int64_t NET_HASH_INTERVAL = 30;

// Once done, a side keeps answering this long at most, until the other has every intent of it.
static const double NET_LINGER_SECONDS = 2.0;

// Packets waiting for their delay to pass before they are sent (--net-delay).
static const int32_t NET_OUTGOING_CAPACITY = 512;

// How the session is set up: from the command line.
struct netSettings {
  bool host;            // --host: wait for the other side; otherwise join it
  uint16_t port;        // the UDP port
  const char* address;  // --join: the host's name or address
  const char* level;    // --host: the level played, or null for the arena
  int32_t delayMs;      // --net-delay: each outgoing packet is held this long
  int32_t lossPercent;  // --net-loss: and dropped with this chance
  uint32_t seed;        // --net-seed: what the drops are drawn from
  const char* inputs;   // --inputs: this side's intents come from this recording
  const char* record;   // --record: the session's recording is written here
};

// Where a session is.
enum netStatus {
  NET_WAITING,    // the host waits for the other side, or the joining side for the host's answer
  NET_PLAYING,    // steps run
  NET_LINGERING,  // every step is confirmed; the other side may still lack some of our intents
  NET_DONE,       // finished: the final lines may be printed
  NET_FAILED,     // ended with one line in message
};

// A packet held back by the delay.
struct netOutgoing {
  double sendAt;                  // clock time it goes
  uint16_t size;                  // its bytes
  uint8_t bytes[NET_MAX_PACKET];  // the packet
};

// One side of a session.
struct NetSession {
  int socket;                          // the UDP socket, -1 when closed
  uint8_t peerAddress[128];            // the other side's address (a sockaddr), once known
  uint32_t peerAddressLength;          // its length, 0 until known
  netSettings settings;                // as set up
  netStatus status;                    // see netStatus
  char message[2048];                  // the line saying why it failed
  double startTime;                    // clock time of step 0
  double lastHeard;                    // clock time of the last packet from the other side
  double lastSent;                     // clock time of our last packet
  double doneAt;                       // clock time every step was confirmed
  Demo* game;                          // the two players' world, owned by the caller
  InputQueue local;                    // this side's intents
  InputQueue remote;                   // the other side's
  uint8_t used[INPUT_QUEUE_CAPACITY];  // the other side's intent each step ran with
  int64_t verifiedThrough;             // steps up to here ran with the other's real intents
  int64_t peerAck;                     // the last of our intents the other side has, or -1
  int64_t finalStep;                   // the session's length once both ends are known, or -1
  SnapshotRing ring;                   // the states of the last steps
  RecordingWriter recorder;            // the session's recording, when settings.record is set
  int64_t recordedThrough;             // the last step written to it
  int64_t nextHashStep;                // the next step whose confirmed state's hash is sent
  int64_t hashSteps[16];               // our hashes of steps NET_HASH_INTERVAL * k, by k % 16
  uint64_t hashes[16];                 // see hashSteps
  int64_t sentHashStep;                // the latest of them, sent in every packet (or -1)
  uint64_t sentHash;                   // its hash
  int64_t peerHashStep;                // the latest step the other side sent a hash of, or -1
  uint64_t peerHash;                   // that hash, compared once ours of the step is known
  int64_t rollbacks;                   // restores of an earlier state
  int64_t resimulated;                 // steps run again after them
  int64_t mostAtOnce;                  // the most steps run again by one
  int64_t dropped;                     // packets that were not the session's, dropped unread
  double roundTrip;                    // the last measured round trip in seconds, -1 before one
  uint32_t lastEcho;                   // the sentAt of the other's last packet, echoed back
  uint64_t random;                     // the drops' generator state
  netOutgoing outgoing[NET_OUTGOING_CAPACITY];  // held back by the delay, oldest first
  int32_t outgoingHead;                         // index of the oldest
  int32_t outgoingCount;                        // how many
  Replay inputs;                     // settings.inputs, read and played for this side's intents
  uint8_t keysIntent;                // without inputs: the intent of the keys held (NetIntent_pack)
  uint64_t levelHash;                // the hash of the boxes played (see Replay_hashBoxes)
  char levelPath[NET_MAX_PATH + 1];  // the level the host named, empty for the arena
};

// Opens the socket (the host's bound to settings.port on every address) and reads settings.inputs;
// false with one line in error. The host's level must already be loaded into game and
// Demo_startSession'd; the joining side's is loaded by NetSession_join.
bool NetSession_open(NetSession* self, const netSettings* settings, Demo* game, char* error,
                     size_t errorSize);

// The joining side: asks the host until it answers (at most NET_SILENCE_SECONDS, as now reads
// the clock), then loads the level it names and checks its boxes against the host's. False with
// one line in error, a differing level told to the host too.
bool NetSession_join(NetSession* self, double (*now)(), char* error, size_t errorSize);

// One look for the host's answer at clock time now, asking again when NET_HELLO_INTERVAL has
// passed; on the welcome, the level is loaded and checked as NetSession_join does. NET_WAITING
// until then, NET_PLAYING once welcomed, NET_FAILED with the line in message.
netStatus NetSession_joinStep(NetSession* self, double now);

// Builds the game's start and, when asked, opens the session's recording; false with a line.
bool NetSession_start(NetSession* self, char* error, size_t errorSize);

// Everything due at clock time now: the packets received, a rollback when an intent differs from
// its guess, the steps the clock allows (at most ROLLBACK_MAX_STEPS ahead of the other's last
// confirmed intent), the recording, the hashes, the packets sent. Returns the status.
netStatus NetSession_update(NetSession* self, double now);

// The keys will give no more intents (the window closed): this side's intents end now.
void NetSession_endInputs(NetSession* self);

// Steps run now beyond the other side's last confirmed intent.
int64_t NetSession_predictedSteps(const NetSession* self);

// Prints the headless replay's line of the game and the rollbacks line after it.
void NetSession_printResult(const NetSession* self, FILE* out);

// Closes the socket and the recording (with its steps line when the session finished).
void NetSession_close(NetSession* self);

// The whole session without a window, intents from settings.inputs: returns the exit status, 0
// when both sides finished with the same states, 1 when it failed, 2 for a bad setup.
int NetSession_runHeadless(const netSettings* settings, FILE* out, FILE* err);

}  // namespace veltrane
