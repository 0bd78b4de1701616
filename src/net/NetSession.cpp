/*
 * Plays one game between two machines over UDP: each side steps the same simulation from both
 * sides' intents, guesses the other's where they have not arrived, and rolls back when a guess
 * proves wrong. Call open first, then join on the joining side only, then start, then update until
 * it reports done or failed, and close at the end. An update reads packets into the remote queue,
 * corrects past steps, runs those now due, records the final ones and sends what the other side
 * has not acknowledged. The field verifiedThrough ties these together: hashing, recording and
 * ending all wait for it.
 */
#include "NetSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <string>

namespace veltrane {

// What a packet's ack says once every intent of the other side is held.
static const int64_t NET_ACK_ALL = 1000000000000;

// A packet naming a step further than this from what it could be is not the session's.
static const int64_t NET_STEP_RANGE = 2 * INPUT_QUEUE_CAPACITY;

static uint64_t nextRandom(uint64_t* state) {
  // xorshift64*: the same drops from the same seed on every machine.
  uint64_t x = *state;
  // The state must not be zero, since shifts and xors would keep it zero for good.
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  *state = x;
  return x * 0x2545f4914f6cdd1du;
}

static uint32_t millisecondsOf(const NetSession* self, double now) {
  // Adding 1 keeps the clock from reading 0, which in echo means that nothing has been received
  // yet. At 0.25 s after the start this gives 251.
  return static_cast<uint32_t>(static_cast<int64_t>((now - self->startTime) * 1000.0) + 1);
}

static bool fail(NetSession* self, const char* line) {
  // Returns false so that a caller can fail and return in one statement. The new status also ends
  // the receive loop and makes later updates return at once.
  std::snprintf(self->message, sizeof self->message, "%s", line);
  self->status = NET_FAILED;
  return false;
}

static void sendNow(NetSession* self, const uint8_t* bytes, size_t size) {
  // A host has no address to send to until the first hello arrives.
  if (self->peerAddressLength == 0) {
    return;
  }
  // A full socket buffer or an unreachable peer is a lost packet: the redundancy covers it.
  sendto(self->socket, bytes, size, 0, reinterpret_cast<const sockaddr*>(self->peerAddress),
         static_cast<socklen_t>(self->peerAddressLength));
}

// Sends the packet, or holds it for the delay, or drops it, as the settings ask.
static void sendPacket(NetSession* self, const netPacket* packet, double now) {
  uint8_t bytes[NET_MAX_PACKET];
  const size_t size = NetPacket_encode(packet, bytes, sizeof bytes);
  // A packet that cannot be encoded leaves lastSent as it was, so it does not count as sent.
  if (size == 0) {
    return;
  }
  // Set before the loss and the delay, so a packet dropped here still uses up its send interval,
  // as one lost on the way would.
  self->lastSent = now;
  // With lossPercent at 5, remainders 0 to 4 of 100 are dropped. The generator advances only while
  // loss is asked for.
  if (self->settings.lossPercent > 0 &&
      nextRandom(&self->random) % 100u < static_cast<uint64_t>(self->settings.lossPercent)) {
    return;
  }
  if (self->settings.delayMs <= 0) {
    sendNow(self, bytes, size);
    return;
  }
  // A full ring drops the new packet, which then counts as one more loss; later packets carry the
  // unacknowledged intents again.
  if (self->outgoingCount == NET_OUTGOING_CAPACITY) {
    return;
  }
  netOutgoing* held =
      &self->outgoing[(self->outgoingHead + self->outgoingCount) % NET_OUTGOING_CAPACITY];
  // The delay is the same for each packet, so the ring stays in order of sendAt as long as now
  // does not go back.
  held->sendAt = now + self->settings.delayMs / 1000.0;
  held->size = static_cast<uint16_t>(size);
  std::memcpy(held->bytes, bytes, size);
  ++self->outgoingCount;
}

static void flushHeld(NetSession* self, double now) {
  // Only the head is looked at: entries behind it were queued later and fall due no sooner.
  while (self->outgoingCount > 0 && self->outgoing[self->outgoingHead].sendAt <= now) {
    const netOutgoing* held = &self->outgoing[self->outgoingHead];
    sendNow(self, held->bytes, held->size);
    self->outgoingHead = (self->outgoingHead + 1) % NET_OUTGOING_CAPACITY;
    --self->outgoingCount;
  }
}

static void sendBye(NetSession* self, uint8_t reason, int64_t step, double now) {
  netPacket bye{};
  bye.type = NET_BYE;
  bye.reason = reason;
  bye.byeStep = step;
  // Past the delay and the loss: a side that leaves says so now, three times over.
  uint8_t bytes[64];
  const size_t size = NetPacket_encode(&bye, bytes, sizeof bytes);
  // Nothing acknowledges a bye, so the copies stand in for sending it again. If encoding fails,
  // size is 0 and the loop sends nothing.
  for (int i = 0; i < 3 && size > 0; ++i) {
    sendNow(self, bytes, size);
  }
  (void)now;
}

static void sendInputs(NetSession* self, double now) {
  netPacket p{};
  p.type = NET_INPUTS;
  const int64_t held = InputQueue_knownThrough(&self->remote);
  // The receiver accepts an ack above its own last intent only when it is exactly NET_ACK_ALL, so
  // a larger value must be brought down to it.
  p.ack = held > NET_ACK_ALL ? NET_ACK_ALL : held;
  p.end = self->local.end;
  // Every intent the other side has not acknowledged, oldest first.
  const int64_t first = self->peerAck >= NET_ACK_ALL ? self->local.through + 1 : self->peerAck + 1;
  // With local.through at 20 and peerAck at 14, first is 15 and six intents go out. Once the other
  // side holds them all, first is through + 1 and the count is 0. A longer backlog is cut to its
  // oldest NET_MAX_INPUTS, and the rest follow as acknowledgements arrive.
  int64_t count = self->local.through - first + 1;
  count = count < 0 ? 0 : count > NET_MAX_INPUTS ? NET_MAX_INPUTS : count;
  p.firstStep = first < 0 ? 0 : first;
  p.count = static_cast<uint8_t>(count);
  for (int64_t i = 0; i < count; ++i) {
    p.intents[i] = InputQueue_at(&self->local, first + i);
  }
  // The latest hash is repeated in each inputs packet until a newer one replaces it, so one lost
  // packet does not lose the comparison.
  p.hashStep = self->sentHashStep;
  p.hash = self->sentHash;
  p.sentAt = millisecondsOf(self, now);
  p.echo = self->lastEcho;
  sendPacket(self, &p, now);
}

// The steps of this side's and the other side's boxes run with one intent each.
static recordingChange changeOf(uint8_t packed) {
  recordingChange change{};
  NetIntent_unpack(packed, &change.moveX, &change.moveY, &change.jump);
  return change;
}

static void stepGame(NetSession* self, int64_t step) {
  const recordingChange mine = changeOf(InputQueue_at(&self->local, step));
  const uint8_t theirs = InputQueue_at(&self->remote, step);
  // Keeps the intent the step really ran with, guessed or held, for rollBack to compare with the
  // one that arrives. Slots are reused, so fewer than INPUT_QUEUE_CAPACITY steps may be awaiting
  // that check.
  self->used[step % INPUT_QUEUE_CAPACITY] = theirs;
  const recordingChange other = changeOf(theirs);
  Demo* game = self->game;
  // The host's box is the player's, the joining side's the second one, on both sides.
  Demo_stepPair(game, self->settings.host ? mine : other, self->settings.host ? other : mine);
}

static bool desync(NetSession* self, int64_t step, uint64_t ours, uint64_t theirs, double now) {
  char line[256];
  std::snprintf(line, sizeof line,
                "veltrane: desync at step %" PRId64 ": state hash %016" PRIx64 " here, %016" PRIx64
                " on the other side",
                step, ours, theirs);
  // The bye goes out before the status changes, so that the other side ends with the reason
  // instead of waiting out the silence.
  sendBye(self, NET_BYE_DESYNC, step, now);
  return fail(self, line);
}

// Our hash of a confirmed step, once its state is final, kept and sent in every packet.
static void noteHashes(NetSession* self, double now) {
  const int64_t steps = self->game->simulation.steps;
  const int64_t h = self->nextHashStep;
  // The state of step h is the one before h runs, so it is final once steps through h - 1 are
  // verified: a hash at step 60 needs the intents through 59. Until then a rollback could still
  // change it.
  if (h > steps || InputQueue_knownThrough(&self->remote) < h - 1 ||
      self->verifiedThrough < h - 1) {
    return;
  }
  uint64_t hash = 0;
  if (h == steps) {
    // This relies on the save of step h landing in slot h % ROLLBACK_RING_SIZE; the slot's bytes
    // and size are read only after that save.
    const rollbackState* scratch = &self->ring.slots[h % ROLLBACK_RING_SIZE];
    // The slot of this step is saved before it runs anyway: save it now and hash it.
    SnapshotRing_save(&self->ring, h, self->game);
    hash = DemoState_hash(scratch->bytes.data(), scratch->size);
  } else {
    const rollbackState* saved = SnapshotRing_find(&self->ring, h);
    if (saved == nullptr) {
      // Out of the ring: skip to the next, which the other side will compare instead.
      self->nextHashStep += NET_HASH_INTERVAL;
      return;
    }
    hash = DemoState_hash(saved->bytes.data(), saved->size);
  }
  // The last sixteen hashes are kept for packets that come late. The step is stored beside each
  // one because k = 1 and k = 17 share a slot, and an overwritten entry must not be compared.
  const int64_t k = h / NET_HASH_INTERVAL;
  self->hashSteps[k % 16] = h;
  self->hashes[k % 16] = hash;
  self->sentHashStep = h;
  self->sentHash = hash;
  self->nextHashStep += NET_HASH_INTERVAL;
  // The other side's hash of this step may have come first.
  if (self->peerHashStep == h && self->peerHash != hash) {
    desync(self, h, hash, self->peerHash, now);
  }
}

static void compareHash(NetSession* self, int64_t step, uint64_t theirs, double now) {
  // A step of -1 means the packet carries no hash, and the first hash is taken at
  // NET_HASH_INTERVAL, so step 0 has none either.
  if (step <= 0) {
    return;
  }
  // Stored before comparing: if this side has not reached the step yet, noteHashes makes the
  // comparison when it does. Whichever hash comes second triggers the check.
  self->peerHashStep = step;
  self->peerHash = theirs;
  const int64_t k = step / NET_HASH_INTERVAL;
  if (step % NET_HASH_INTERVAL == 0 && self->hashSteps[k % 16] == step &&
      self->hashes[k % 16] != theirs) {
    desync(self, step, self->hashes[k % 16], theirs, now);
  }
}

static void receiveInputs(NetSession* self, const netPacket* p, double now) {
  const int64_t steps = self->game->simulation.steps;
  // Steps no honest side could name now are not trusted.
  const bool ackInRange = p->ack == NET_ACK_ALL || p->ack <= self->local.through;
  const bool firstInRange = p->firstStep <= self->remote.through + 1 + NET_STEP_RANGE;
  const bool hashInRange = p->hashStep <= steps + NET_STEP_RANGE;
  // One value out of range rejects the whole packet before it changes the session. It does not
  // refresh lastHeard either, so such packets cannot hold off the silence limit.
  if (!ackInRange || !firstInRange || !hashInRange) {
    ++self->dropped;
    return;
  }
  self->lastHeard = now;
  if (p->end >= 0) {
    InputQueue_setEnd(&self->remote, p->end);
  }
  InputQueue_receive(&self->remote, p->firstStep, p->intents, p->count);
  // UDP may deliver packets out of order, so the acknowledgement only moves forward: after 40, a
  // late packet saying 35 changes nothing.
  if (p->ack > self->peerAck) {
    self->peerAck = p->ack;
  }
  if (p->echo != 0) {
    // Both times come from this side's clock, so the two machines' clocks need not agree: an echo
    // of 171 read at 251 gives 0.08 s. The time the other side waited before its next send is
    // included.
    const uint32_t at = millisecondsOf(self, now);
    if (at >= p->echo) {
      self->roundTrip = (at - p->echo) / 1000.0;
    }
  }
  self->lastEcho = p->sentAt;
  if (p->hashStep >= 0) {
    compareHash(self, p->hashStep, p->hash, now);
  }
}

// Reads one waiting datagram into *p: -1 when none waits, 0 when it is no packet of ours (counted
// as dropped), 1 when it is.
static int receiveOne(NetSession* self, netPacket* p, sockaddr_storage* from,
                      socklen_t* fromLength) {
  // The spare byte tells an oversized datagram from one of exactly NET_MAX_PACKET bytes, since
  // recvfrom cuts the data to the buffer's size.
  uint8_t bytes[NET_MAX_PACKET + 1];
  *fromLength = sizeof *from;
  const ssize_t got =
      recvfrom(self->socket, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(from), fromLength);
  // An error other than an empty socket is treated alike: reading stops for this round and the
  // next one tries again.
  if (got < 0) {
    return -1;
  }
  if (!NetPacket_decode(p, bytes, static_cast<size_t>(got))) {
    ++self->dropped;
    return 0;
  }
  return 1;
}

static void receivePackets(NetSession* self, double now) {
  // The cap keeps a flood of datagrams from holding up the steps; what is left stays in the socket
  // for the next update.
  for (int i = 0; i < 256 && self->status != NET_FAILED; ++i) {
    sockaddr_storage from{};
    socklen_t fromLength = 0;
    netPacket p{};
    const int received = receiveOne(self, &p, &from, &fromLength);
    if (received < 0) {
      return;
    }
    if (received == 0) {
      continue;
    }
    // The raw address is compared, port included, so a peer that comes back from another port is a
    // stranger. While no peer is known the lengths differ and this is false.
    const bool fromPeer = self->peerAddressLength == fromLength &&
                          std::memcmp(self->peerAddress, &from, fromLength) == 0;
    // The first hello decides who the peer is, and hellos from other addresses are dropped from
    // then on. A repeated hello from the peer gets another welcome, because the first may have
    // been lost, but does not restart the clock.
    if (self->settings.host && p.type == NET_HELLO && (self->peerAddressLength == 0 || fromPeer)) {
      if (self->peerAddressLength == 0) {
        std::memcpy(self->peerAddress, &from, fromLength);
        self->peerAddressLength = fromLength;
        self->startTime = now;
        self->lastHeard = now;
        self->status = NET_PLAYING;
      }
      netPacket welcome{};
      welcome.type = NET_WELCOME;
      // NetSession_start sets levelHash, so a host must call it before its first update; otherwise
      // the welcome carries the 0 left by open.
      welcome.boxesHash = self->levelHash;
      welcome.pathLength = static_cast<uint16_t>(std::strlen(self->levelPath));
      std::memcpy(welcome.path, self->levelPath, welcome.pathLength);
      sendPacket(self, &welcome, now);
      continue;
    }
    if (!fromPeer) {
      ++self->dropped;
      continue;
    }
    // A second welcome, the answer to a repeated hello, matches neither branch and is passed over
    // without being counted as dropped.
    if (p.type == NET_INPUTS && self->status != NET_WAITING) {
      receiveInputs(self, &p, now);
    } else if (p.type == NET_BYE) {
      char line[256];
      if (p.reason == NET_BYE_LEVEL_DIFFERS) {
        std::snprintf(line, sizeof line,
                      "veltrane: the joining side's copy of the level differs; the session ends");
      } else {
        std::snprintf(line, sizeof line,
                      "veltrane: desync at step %" PRId64 ", found by the other side", p.byeStep);
      }
      fail(self, line);
    }
  }
}

// Steps again from the first step whose guess of the other's intent was wrong.
static void rollBack(NetSession* self) {
  const int64_t steps = self->game->simulation.steps;
  const int64_t known = InputQueue_knownThrough(&self->remote);
  // The other side may be ahead, so intents can be held for steps not yet run here; only steps
  // already run have a guess to check.
  const int64_t last = known < steps - 1 ? known : steps - 1;
  int64_t wrong = -1;
  // With steps at 50, known at 47 and verifiedThrough at 40, this checks 41 to 47. A mismatch at
  // 44 restores the state before 44 and runs 44 to 49 again, six steps.
  for (int64_t s = self->verifiedThrough + 1; s <= last; ++s) {
    if (self->used[s % INPUT_QUEUE_CAPACITY] != InputQueue_at(&self->remote, s)) {
      wrong = s;
      break;
    }
  }
  if (wrong >= 0) {
    if (!SnapshotRing_restore(&self->ring, wrong, self->game)) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "veltrane: the state of step %" PRId64 " is no longer held; the session ends",
                    wrong);
      fail(self, line);
      return;
    }
    for (int64_t s = wrong; s < steps; ++s) {
      // The slot of the wrong step was just restored and is still right. The later slots were
      // saved from states built on the bad guess, so they are written again before their steps
      // run.
      if (s != wrong) {
        SnapshotRing_save(&self->ring, s, self->game);
      }
      stepGame(self, s);
    }
    ++self->rollbacks;
    self->resimulated += steps - wrong;
    if (steps - wrong > self->mostAtOnce) {
      self->mostAtOnce = steps - wrong;
    }
  }
  // Reached with or without a rollback: steps through last now stand on intents really received.
  // It never moves back.
  if (last > self->verifiedThrough) {
    self->verifiedThrough = last;
  }
}

// Whether step may run now: at most ROLLBACK_MAX_STEPS beyond the other's confirmed intents,
// and never past the session's end, which is known only once both sides' intents have ended.
static bool mayRun(const NetSession* self, int64_t step) {
  const int64_t known = InputQueue_knownThrough(&self->remote);
  // With known at 40, the last step allowed is 40 + ROLLBACK_MAX_STEPS. This bounds how far a
  // rollback must reach, and so how old a state the ring must still hold.
  if (step - known > ROLLBACK_MAX_STEPS) {
    return false;
  }
  if (self->local.end < 0 || step < self->local.end) {
    return true;
  }
  // Our intents have ended: the other's may have too, at a step not yet heard of.
  if (self->remote.end < 0) {
    // Only steps whose intent is held may run here, as a guessed one could lie past the end.
    return step <= known;
  }
  // The game lasts until the later end: with ends at 300 and 320, step 319 is the last to run.
  const int64_t end = self->local.end > self->remote.end ? self->local.end : self->remote.end;
  return step < end;
}

static void noteLocalIntent(NetSession* self, int64_t step) {
  // An intent once noted may already have been sent, so it must not change. That is why update can
  // ask for the same step twice, once while waiting and again when the step runs.
  if (step <= self->local.through || (self->local.end >= 0 && step >= self->local.end)) {
    return;
  }
  uint8_t intent = self->keysIntent;
  if (self->settings.inputs != nullptr) {
    const recordingChange change = Replay_intentAt(&self->inputs, step);
    intent = NetIntent_pack(change.moveX, change.moveY, change.jump);
  }
  InputQueue_receive(&self->local, step, &intent, 1);
}

static void record(NetSession* self) {
  const int64_t steps = self->game->simulation.steps;
  const int64_t known = InputQueue_knownThrough(&self->remote);
  // Only steps that no rollback can change are written, since a written line is not taken back.
  // Lines follow step order, host first, so both sides record the same pairs.
  const int64_t last = known < self->verifiedThrough ? known : self->verifiedThrough;
  for (int64_t s = self->recordedThrough + 1; s <= last && s < steps; ++s) {
    const recordingChange mine = changeOf(InputQueue_at(&self->local, s));
    const recordingChange other = changeOf(InputQueue_at(&self->remote, s));
    RecordingWriter_notePair(&self->recorder, s, self->settings.host ? mine : other,
                             self->settings.host ? other : mine);
    self->recordedThrough = s;
  }
}

bool NetSession_open(NetSession* self, const netSettings* settings, Demo* game, char* error,
                     size_t errorSize) {
  // The fields are set before the first return that can fail, because NetSession_close is also
  // called after a failed open and reads the socket and the recorder.
  self->socket = -1;
  self->peerAddressLength = 0;
  // This copies pointers, not the text behind them: settings.record is read again in
  // NetSession_start and must live until then.
  self->settings = *settings;
  self->status = NET_WAITING;
  self->message[0] = '\0';
  self->startTime = 0.0;
  self->lastHeard = 0.0;
  // Far enough in the past that the first joinStep sends its hello at once.
  self->lastSent = -1.0e9;
  self->doneAt = 0.0;
  self->game = game;
  InputQueue_reset(&self->local);
  InputQueue_reset(&self->remote);
  std::memset(self->used, 0, sizeof self->used);
  self->verifiedThrough = -1;
  self->peerAck = -1;
  self->finalStep = -1;
  self->recorder = RecordingWriter{};
  self->recordedThrough = -1;
  self->nextHashStep = NET_HASH_INTERVAL;
  for (int i = 0; i < 16; ++i) {
    self->hashSteps[i] = -1;
    self->hashes[i] = 0;
  }
  self->sentHashStep = -1;
  self->sentHash = 0;
  self->peerHashStep = -1;
  self->peerHash = 0;
  self->rollbacks = 0;
  self->resimulated = 0;
  self->mostAtOnce = 0;
  self->dropped = 0;
  self->roundTrip = -1.0;
  self->lastEcho = 0;
  // The constant is odd and the shifted seed is even, so the state is never zero, whatever the
  // seed.
  self->random = 0x9e3779b97f4a7c15u ^ (static_cast<uint64_t>(settings->seed) << 1);
  self->outgoingHead = 0;
  self->outgoingCount = 0;
  self->keysIntent = NetIntent_pack(0, 0, 0);
  self->levelHash = 0;
  self->levelPath[0] = '\0';
  if (settings->inputs != nullptr) {
    if (!Replay_load(&self->inputs, settings->inputs, error, errorSize)) {
      return false;
    }
    if (self->inputs.recording.version == RECORDING_SESSION_VERSION) {
      std::snprintf(error, errorSize, "%s: --inputs takes one player's recording, not a session's",
                    settings->inputs);
      return false;
    }
    Replay_start(&self->inputs);
    // A recording's end is known from the start and goes out in the first inputs packet; with keys
    // the end is set later by NetSession_endInputs.
    InputQueue_setEnd(&self->local, self->inputs.recording.steps);
  }
  if (settings->host && settings->level != nullptr) {
    // A path of exactly NET_MAX_PATH bytes is accepted, because the welcome carries it without a
    // terminator.
    if (std::strlen(settings->level) > static_cast<size_t>(NET_MAX_PATH)) {
      std::snprintf(error, errorSize, "the level's path is longer than %d bytes", NET_MAX_PATH);
      return false;
    }
    std::snprintf(self->levelPath, sizeof self->levelPath, "%s", settings->level);
  }
  self->socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (self->socket < 0) {
    std::snprintf(error, errorSize, "cannot open a UDP socket: %s", std::strerror(errno));
    return false;
  }
  // receiveOne is called until nothing waits, so a blocking socket would stall the whole update
  // there.
  fcntl(self->socket, F_SETFL, fcntl(self->socket, F_GETFL, 0) | O_NONBLOCK);
  if (settings->host) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(settings->port);
    if (bind(self->socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      std::snprintf(error, errorSize, "cannot wait on UDP port %u: %s",
                    static_cast<unsigned>(settings->port), std::strerror(errno));
      return false;
    }
    return true;
  }
  addrinfo hints{};
  // Must match the family of the socket opened above; only the first address found is used.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(settings->port);
  if (getaddrinfo(settings->address, port.c_str(), &hints, &found) != 0 || found == nullptr) {
    std::snprintf(error, errorSize, "cannot find the host %s", settings->address);
    return false;
  }
  std::memcpy(self->peerAddress, found->ai_addr, found->ai_addrlen);
  self->peerAddressLength = static_cast<uint32_t>(found->ai_addrlen);
  freeaddrinfo(found);
  return true;
}

// The hash a recording's boxes line holds of the world played.
static uint64_t boxesHashOf(const Demo* game) {
  return game->playingLevel ? Replay_hashBoxes(game->level.staticObjects.data(),
                                               static_cast<int>(game->level.staticObjects.size()))
                            : Replay_hashBoxes(ARENA_STATIC_OBJECTS, NUMBER_OF_STATIC_OBJECTS);
}

// The hash of what makes the two sides' worlds the same: the boxes, and on a level its start
// and bounds too, from which the joining side's box is placed.
static uint64_t worldHashOf(const Demo* game) {
  // Both sides must compute this in the same way: a change to what is hashed, or to its order,
  // makes a build refuse sessions with one that lacks it.
  if (!game->playingLevel) {
    return Replay_hashBoxes(ARENA_STATIC_OBJECTS, NUMBER_OF_STATIC_OBJECTS);
  }
  const Level* level = &game->level;
  const uint64_t boxes =
      Replay_hashBoxes(level->staticObjects.data(), static_cast<int>(level->staticObjects.size()));
  // The start and the bounds as two boxes more, folded in after the boxes' hash.
  const staticObject more[2] = {
      {level->start, 0.0f, 0.0f},
      {Vector2{level->bounds.left, level->bounds.bottom}, level->bounds.right, level->bounds.top}};
  // Hashing the two extra boxes apart lets a moved start or bound change the result even when the
  // level's own boxes are the same.
  return boxes ^ (Replay_hashBoxes(more, 2) * REPLAY_HASH_PRIME);
}

// The welcome read: the host's level loaded and compared, the two players' world built.
static bool welcomed(NetSession* self, const netPacket* welcome, double now) {
  // The clock starts before the level loads, so loading time counts: the first updates find
  // several steps due and catch up as far as mayRun allows.
  self->startTime = now;
  self->lastHeard = now;
  std::memcpy(self->levelPath, welcome->path, welcome->pathLength);
  // A path of full length puts the terminator at index NET_MAX_PATH, so levelPath needs one byte
  // more than the packet's field.
  self->levelPath[welcome->pathLength] = '\0';
  Demo* game = self->game;
  char line[2048];
  if (welcome->pathLength > 0) {
    std::string fault;
    if (!Demo_loadLevel(game, self->levelPath, &fault)) {
      sendBye(self, NET_BYE_LEVEL_DIFFERS, -1, now);
      std::snprintf(line, sizeof line, "veltrane: the host's level %s cannot be played here: %s",
                    self->levelPath, fault.c_str());
      return fail(self, line);
    }
    Demo_playLoadedLevel(game, stderr);
  }
  // The host takes its hash after Demo_startSession and this side before it, so the hash may cover
  // only what that call leaves alone.
  const uint64_t ours = worldHashOf(game);
  if (ours != welcome->boxesHash) {
    sendBye(self, NET_BYE_LEVEL_DIFFERS, -1, now);
    std::snprintf(line, sizeof line,
                  "veltrane: this side's copy of the host's level %s differs (hash %016" PRIx64
                  " here, %016" PRIx64 " on the host)",
                  welcome->pathLength > 0 ? self->levelPath : "(the arena)", ours,
                  welcome->boxesHash);
    return fail(self, line);
  }
  std::string fault;
  if (!Demo_startSession(game, &fault)) {
    sendBye(self, NET_BYE_LEVEL_DIFFERS, -1, now);
    std::snprintf(line, sizeof line, "veltrane: %s", fault.c_str());
    return fail(self, line);
  }
  self->status = NET_PLAYING;
  return true;
}

netStatus NetSession_joinStep(NetSession* self, double now) {
  if (self->status != NET_WAITING) {
    return self->status;
  }
  // The hello is repeated at this interval until a welcome arrives, as either one can be lost.
  if (now - self->lastSent >= NET_HELLO_INTERVAL) {
    netPacket hello{};
    hello.type = NET_HELLO;
    sendPacket(self, &hello, now);
  }
  flushHeld(self, now);
  for (int i = 0; i < 64 && self->status == NET_WAITING; ++i) {
    sockaddr_storage from{};
    socklen_t fromLength = 0;
    netPacket welcome{};
    const int received = receiveOne(self, &welcome, &from, &fromLength);
    if (received < 0) {
      break;
    }
    if (received == 0) {
      continue;
    }
    // The host's intents can overtake its welcome. Dropping them costs nothing lasting: they stay
    // unacknowledged and are sent again.
    if (welcome.type != NET_WELCOME) {
      ++self->dropped;
      continue;
    }
    // The result shows in the status, playing or failed, and either one ends the loop.
    welcomed(self, &welcome, now);
  }
  return self->status;
}

bool NetSession_join(NetSession* self, double (*now)(), char* error, size_t errorSize) {
  const double began = now();
  while (NetSession_joinStep(self, now()) == NET_WAITING) {
    if (now() - began > NET_SILENCE_SECONDS) {
      std::snprintf(error, errorSize, "no answer from %s:%u in %g seconds", self->settings.address,
                    static_cast<unsigned>(self->settings.port), NET_SILENCE_SECONDS);
      return false;
    }
    // Wakes as soon as a packet arrives, and after a millisecond at the latest, so that repeated
    // hellos and held packets still leave on time.
    pollfd wait{self->socket, POLLIN, 0};
    poll(&wait, 1, 1);
  }
  if (self->status == NET_FAILED) {
    // The line without its "veltrane: ", which the caller puts back.
    const char* line = self->message;
    std::snprintf(error, errorSize, "%s",
                  std::strncmp(line, "veltrane: ", 10) == 0 ? line + 10 : line);
    return false;
  }
  return true;
}

bool NetSession_start(NetSession* self, char* error, size_t errorSize) {
  // On the joining side this must follow the join, which loads the level and fills levelPath; both
  // the hash and the recording read them.
  Demo* game = self->game;
  Demo_start(game);
  game->replay.hash = REPLAY_HASH_BASIS;
  self->levelHash = worldHashOf(game);
  // Room for every state the ring will hold, so that steps and rollbacks allocate nothing.
  SnapshotRing_reset(&self->ring, DemoState_save(game, nullptr, 0) * 2);
  if (self->settings.record != nullptr) {
    const std::string named = self->levelPath[0] != '\0'
                                  ? Recording_levelPathFor(self->settings.record, self->levelPath)
                                  : std::string();
    if (!RecordingWriter_open(&self->recorder, self->settings.record, RECORDING_SESSION_VERSION,
                              self->levelPath[0] != '\0' ? named.c_str() : nullptr,
                              boxesHashOf(game), error, errorSize)) {
      return false;
    }
  }
  return true;
}

netStatus NetSession_update(NetSession* self, double now) {
  if (self->status == NET_FAILED || self->status == NET_DONE) {
    return self->status;
  }
  receivePackets(self, now);
  flushHeld(self, now);
  if (self->status == NET_WAITING || self->status == NET_FAILED) {
    return self->status;
  }
  if (now - self->lastHeard > NET_SILENCE_SECONDS) {
    // While lingering the game is already complete, so silence only means that the other side has
    // gone: done, not failed.
    if (self->status == NET_LINGERING) {
      self->status = NET_DONE;
      return self->status;
    }
    char line[200];
    std::snprintf(line, sizeof line,
                  "veltrane: the other side has been silent for %g seconds; the session ends at "
                  "step %" PRId64,
                  NET_SILENCE_SECONDS, self->game->simulation.steps);
    fail(self, line);
    return self->status;
  }
  // Comes after reading packets and before new steps, so that those steps build on corrected
  // states.
  rollBack(self);
  if (self->status == NET_FAILED) {
    return self->status;
  }
  noteHashes(self, now);
  // With a STEP_INTERVAL of 0.01, 1.255 s after the start makes 125 steps due, numbers 0 to 124.
  // After a stall the loop runs the missing ones in a single update.
  const int64_t due = static_cast<int64_t>((now - self->startTime) / STEP_INTERVAL);
  bool stepped = false;
  while (self->game->simulation.steps < due && mayRun(self, self->game->simulation.steps)) {
    const int64_t step = self->game->simulation.steps;
    // The order matters: stepGame reads this intent from the local queue, and the state must be
    // saved before the step changes it, since a rollback restores the state from before a step.
    noteLocalIntent(self, step);
    SnapshotRing_save(&self->ring, step, self->game);
    stepGame(self, step);
    // A step run on an intent already held needs no later check. Requiring the very next step
    // keeps verifiedThrough free of gaps, so no earlier guess is skipped.
    if (step <= InputQueue_knownThrough(&self->remote) && step == self->verifiedThrough + 1) {
      self->verifiedThrough = step;
    }
    // Called inside the loop so that a state due for hashing is caught while it is current, before
    // many later steps can push it out of the ring.
    noteHashes(self, now);
    stepped = true;
  }
  // Our intent of the next step is known as soon as its time comes, even while we wait.
  if (self->game->simulation.steps < due + 1) {
    noteLocalIntent(self, self->game->simulation.steps);
  }
  record(self);
  const int64_t steps = self->game->simulation.steps;
  if (self->status == NET_PLAYING && self->local.end >= 0 && self->remote.end >= 0) {
    const int64_t end = self->local.end > self->remote.end ? self->local.end : self->remote.end;
    // Reaching the end is not enough: the last steps may have run on guesses, so the result is
    // final only when they are verified too.
    if (steps == end && InputQueue_knownThrough(&self->remote) >= end - 1 &&
        self->verifiedThrough >= end - 1) {
      self->finalStep = end;
      self->status = NET_LINGERING;
      self->doneAt = now;
    }
  }
  // Sends even when no step ran, because acknowledgements and the next intent are what let a
  // waiting side go on.
  if (stepped || now - self->lastSent >= NET_SEND_INTERVAL) {
    sendInputs(self, now);
  }
  flushHeld(self, now);
  // Leaves once the other side holds all our intents and no delayed packet is left to send. The
  // time limit covers an other side that leaves before its last acknowledgement gets through.
  if (self->status == NET_LINGERING &&
      ((self->peerAck >= NET_ACK_ALL && self->outgoingCount == 0) ||
       now - self->doneAt > NET_LINGER_SECONDS)) {
    self->status = NET_DONE;
  }
  return self->status;
}

void NetSession_endInputs(NetSession* self) {
  // The end is the step after the last intent noted: with 299 noted it is 300, and noteLocalIntent
  // takes nothing from there on.
  InputQueue_setEnd(&self->local, self->local.through + 1);
}

int64_t NetSession_predictedSteps(const NetSession* self) {
  // With 50 steps run and intents held through 46, steps 47 to 49 stand on guesses, which gives 3.
  const int64_t ahead = self->game->simulation.steps - 1 - InputQueue_knownThrough(&self->remote);
  return ahead > 0 ? ahead : 0;
}

void NetSession_printResult(const NetSession* self, FILE* out) {
  Demo_printPairResult(self->game, out);
  std::fprintf(out,
               "rollbacks %" PRId64 ", resimulated steps %" PRId64 ", most %" PRId64 " at once\n",
               self->rollbacks, self->resimulated, self->mostAtOnce);
}

void NetSession_close(NetSession* self) {
  if (self->socket >= 0) {
    ::close(self->socket);
    self->socket = -1;
  }
  if (self->recorder.file != nullptr) {
    // A finished game is recorded in full. One that broke off ends after its last confirmed step,
    // leaving out steps that ran on guesses: recordedThrough at 119 gives 120 steps.
    RecordingWriter_close(&self->recorder, self->status == NET_DONE || self->status == NET_LINGERING
                                               ? self->game->simulation.steps
                                               : self->recordedThrough + 1);
  }
}

static double steadySeconds() {
  // A steady clock, because a change of the system's time would otherwise make steps fall due in
  // bursts or trip the silence limit.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int NetSession_runHeadless(const netSettings* settings, FILE* out, FILE* err) {
  // Static, as the headless replay's demo: large, and alive for the whole run.
  static Demo game;
  static NetSession session;
  char error[4096] = "";
  if (settings->host && settings->level != nullptr) {
    std::string fault;
    if (!Demo_loadLevel(&game, settings->level, &fault)) {
      std::fprintf(err, "veltrane: %s\n", fault.c_str());
      return 2;
    }
    Demo_playLoadedLevel(&game, err);
  }
  // The joining side does this inside welcomed instead, once it knows which level the host plays.
  if (settings->host) {
    std::string fault;
    if (!Demo_startSession(&game, &fault)) {
      std::fprintf(err, "veltrane: %s\n", fault.c_str());
      return 2;
    }
  }
  if (!NetSession_open(&session, settings, &game, error, sizeof error)) {
    std::fprintf(err, "veltrane: %s\n", error);
    NetSession_close(&session);
    return 2;
  }
  if (!settings->host && !NetSession_join(&session, steadySeconds, error, sizeof error)) {
    std::fprintf(err, "veltrane: %s\n", error);
    NetSession_close(&session);
    return 1;
  }
  if (!NetSession_start(&session, error, sizeof error)) {
    std::fprintf(err, "veltrane: %s\n", error);
    NetSession_close(&session);
    return 2;
  }
  netStatus status = NET_WAITING;
  while ((status = NetSession_update(&session, steadySeconds())) != NET_DONE &&
         status != NET_FAILED) {
    // The short wait spares the processor yet returns in time for the next step when no packet
    // comes.
    pollfd wait{session.socket, POLLIN, 0};
    poll(&wait, 1, 1);
  }
  NetSession_close(&session);
  if (status == NET_FAILED) {
    // The session's message already starts with the program's name, unlike the text in error, so
    // no prefix is added.
    std::fprintf(err, "%s\n", session.message);
    return 1;
  }
  NetSession_printResult(&session, out);
  // Output that cannot be written turns a finished game into exit code 1, the code of a failed
  // join or session; setup faults return 2.
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace veltrane
