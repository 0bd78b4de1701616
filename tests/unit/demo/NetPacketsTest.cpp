// The session's packets and input queues, with no socket: what a side sends comes back as it
// was, and what is not the session's (cut short, changed, of another layout) is refused; intents
// that arrive twice, late or out of order change nothing; the guess is the last confirmed intent.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/InputQueue.h"
#include "net/NetPackets.h"

using namespace veltrane;

namespace {

// An inputs packet with every field away from zero, so that a field that is lost shows.
netPacket inputsPacket() {
  // Value-initialising first leaves the unused tail of intents and the fields of other packet
  // types at zero, so two calls give equal packets and the tests can compare against a fresh one.
  netPacket p{};
  p.type = NET_INPUTS;
  p.ack = 1234567;
  // Too large for 32 bits, so an encoder or decoder that narrowed the field would bring back
  // another number.
  p.end = 9876543210;
  p.firstStep = 1230;
  p.count = 5;
  const uint8_t intents[5] = {NetIntent_pack(-1, 1, 0), NetIntent_pack(1, -1, 1),
                              NetIntent_pack(0, 0, 0), NetIntent_pack(1, 1, 1),
                              NetIntent_pack(-1, -1, 0)};
  std::memcpy(p.intents, intents, sizeof intents);
  p.hashStep = 1200;
  p.hash = 0x0123456789abcdefu;
  p.sentAt = 0xdeadbeefu;
  p.echo = 42;
  return p;
}

// Encodes into a buffer of the largest packet size, then trims it to the length NetPacket_encode
// returns. A return of zero gives an empty vector, so a caller that needs a packet has to check
// for it.
std::vector<uint8_t> encoded(const netPacket& p) {
  std::vector<uint8_t> bytes(NET_MAX_PACKET);
  bytes.resize(NetPacket_encode(&p, bytes.data(), bytes.size()));
  return bytes;
}

// The checksum the packets end with, so that a test can change a field and still pass it.
void reseal(std::vector<uint8_t>* bytes) {
  // This is 32-bit FNV-1a over everything but the last four bytes, which then receive the hash
  // lowest byte first. The buffer must hold at least those four bytes, since the second loop
  // indexes from size() - 4.
  uint32_t hash = 0x811c9dc5u;
  for (size_t i = 0; i + 4 < bytes->size(); ++i) {
    hash = (hash ^ (*bytes)[i]) * 0x01000193u;
  }
  for (int i = 0; i < 4; ++i) {
    (*bytes)[bytes->size() - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(hash >> (8 * i));
  }
}

}  // namespace

TEST(NetPackets, EveryTypeComesBackAsItWasSent) {
  netPacket welcome{};
  welcome.type = NET_WELCOME;
  welcome.boxesHash = 0xfedcba9876543210u;
  welcome.pathLength = 17;
  // The path travels with its length and no terminator: 17 is exactly the number of characters,
  // and the closing zero is not copied.
  std::memcpy(welcome.path, "levels/stairs.tmj", 17);
  netPacket hello{};
  hello.type = NET_HELLO;
  netPacket bye{};
  bye.type = NET_BYE;
  bye.reason = NET_BYE_DESYNC;
  bye.byeStep = 330;
  for (const netPacket& sent : {inputsPacket(), welcome, hello, bye}) {
    SCOPED_TRACE(static_cast<int>(sent.type));
    const std::vector<uint8_t> bytes = encoded(sent);
    ASSERT_FALSE(bytes.empty());
    netPacket got{};
    ASSERT_TRUE(NetPacket_decode(&got, bytes.data(), bytes.size()));
    EXPECT_EQ(got.type, sent.type);
    // Encoding the decoded packet again compares whatever fields its type carries without naming
    // them here. A field that both directions dropped would still match, which is why the inputs
    // packet is checked value by value below.
    EXPECT_EQ(encoded(got), bytes);
  }
  netPacket got{};
  const std::vector<uint8_t> bytes = encoded(inputsPacket());
  ASSERT_TRUE(NetPacket_decode(&got, bytes.data(), bytes.size()));
  EXPECT_EQ(got.ack, 1234567);
  EXPECT_EQ(got.end, 9876543210);
  EXPECT_EQ(got.firstStep, 1230);
  ASSERT_EQ(got.count, 5);
  EXPECT_EQ(std::memcmp(got.intents, inputsPacket().intents, 5), 0);
  EXPECT_EQ(got.hashStep, 1200);
  EXPECT_EQ(got.hash, 0x0123456789abcdefu);
  EXPECT_EQ(got.sentAt, 0xdeadbeefu);
  EXPECT_EQ(got.echo, 42u);
}

// A round trip can't show the byte order, because an encoder and decoder that agree on the wrong
// one still match. Fixed bytes can: the ack 1234567 is 0x12d687, so it must start 87 d6 12 00.
TEST(NetPackets, LittleEndianWhateverTheProcessor) {
  const std::vector<uint8_t> bytes = encoded(inputsPacket());
  // "VLTN", the version, the type, then the ack's lowest byte first.
  const uint8_t start[] = {'V', 'L', 'T', 'N', NET_VERSION, NET_INPUTS, 0x87, 0xd6, 0x12, 0x00};
  ASSERT_GE(bytes.size(), sizeof start);
  EXPECT_EQ(std::memcmp(bytes.data(), start, sizeof start), 0);
}

TEST(NetPackets, EveryTruncationIsRefused) {
  const std::vector<uint8_t> bytes = encoded(inputsPacket());
  // Starts at zero, so an empty datagram is covered too, and stops one short of the full size,
  // which is the only length that may pass.
  for (size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE(size);
    netPacket got{};
    EXPECT_FALSE(NetPacket_decode(&got, bytes.data(), size));
  }
  // And a byte too many.
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  netPacket got{};
  EXPECT_FALSE(NetPacket_decode(&got, longer.data(), longer.size()));
}

// Flips each bit in turn, those of the checksum itself included. One changed byte always alters an
// FNV-1a hash, because each step is an xor and a multiplication by an odd number, both of which
// can be undone.
TEST(NetPackets, EveryChangedBitIsRefused) {
  const std::vector<uint8_t> bytes = encoded(inputsPacket());
  for (size_t i = 0; i < bytes.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> changed = bytes;
      changed[i] ^= static_cast<uint8_t>(1u << bit);
      netPacket got{};
      EXPECT_FALSE(NetPacket_decode(&got, changed.data(), changed.size()))
          << "byte " << i << " bit " << bit;
    }
  }
}

TEST(NetPackets, FieldsOutOfPlaceAreRefusedEvenWithTheirChecksum) {
  struct fieldCase {
    const char* what;
    // For the eight-byte fields the cases change the highest byte: offset 13 is the top of the
    // ack, where 0x80 sets the sign, and 29 and 43 are the tops of the two steps, where 0x01 adds
    // 2 to the 56th.
    size_t offset;
    uint8_t value;
  };
  // Offsets in the inputs packet: magic 0, version 4, type 5, ack 6, end 14, first 22, count 30,
  // intents 31..35, hash step 36.
  const fieldCase cases[] = {
      {"another magic", 0, 'X'},
      {"another version", 4, NET_VERSION + 1},
      {"an unknown type", 5, 9},
      {"an ack below -1", 13, 0x80},
      {"a first step past any run", 29, 0x01},
      {"more intents than a packet carries", 30, NET_MAX_INPUTS + 1},
      {"an intent's x out of range", 31, 0x03},
      {"an intent's unused bits set", 33, 0x25},
      {"a hash step past any run", 43, 0x01},
  };
  for (const fieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh valid packet, so just one byte is wrong, and resealing rules
    // out the checksum as the reason for the refusal.
    std::vector<uint8_t> bytes = encoded(inputsPacket());
    bytes[c.offset] = c.value;
    reseal(&bytes);
    netPacket got{};
    EXPECT_FALSE(NetPacket_decode(&got, bytes.data(), bytes.size()));
  }
  // A welcome whose path length says more than it holds.
  netPacket welcome{};
  welcome.type = NET_WELCOME;
  welcome.pathLength = 3;
  std::memcpy(welcome.path, "abc", 3);
  std::vector<uint8_t> bytes = encoded(welcome);
  // Byte 14 is the path's length. It now claims four characters while only the three of "abc" were
  // written.
  bytes[14] = 4;
  reseal(&bytes);
  netPacket got{};
  EXPECT_FALSE(NetPacket_decode(&got, bytes.data(), bytes.size()));
}

TEST(NetIntent, PacksEveryIntentAndNothingElse) {
  int valid = 0;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int byte = 0; byte < 256; ++byte) {
    valid += NetIntent_valid(static_cast<uint8_t>(byte)) ? 1 : 0;
  }
  // Together with the round trips below this leaves no stray encodings: those 18 intents unpack to
  // different values, so they are 18 different bytes, and no other byte is valid.
  EXPECT_EQ(valid, 3 * 3 * 2);
  for (int32_t x = -1; x <= 1; ++x) {
    for (int32_t y = -1; y <= 1; ++y) {
      for (int32_t jump = 0; jump <= 1; ++jump) {
        const uint8_t packed = NetIntent_pack(x, y, jump);
        EXPECT_TRUE(NetIntent_valid(packed));
        // 9 is outside every field's range, so an output that unpack left unwritten fails the
        // comparison.
        int32_t gotX = 9, gotY = 9, gotJump = 9;
        NetIntent_unpack(packed, &gotX, &gotY, &gotJump);
        EXPECT_EQ(gotX, x);
        EXPECT_EQ(gotY, y);
        EXPECT_EQ(gotJump, jump);
      }
    }
  }
}

namespace {

// Also the queue's answer when there is nothing to repeat: before any step is confirmed, and from
// the end on.
const uint8_t NONE = NetIntent_pack(0, 0, 0);
const uint8_t LEFT = NetIntent_pack(-1, 0, 0);
const uint8_t RIGHT = NetIntent_pack(1, 0, 0);
const uint8_t UP = NetIntent_pack(0, 1, 0);

// Packets of intents from firstStep, as they arrive.
struct arrival {
  // The step of intents[0]; each later intent belongs to the next step.
  int64_t firstStep;
  std::vector<uint8_t> intents;
};

}  // namespace

TEST(InputQueue, ConfirmsRunsWithoutGapsWhateverTheOrderOfPackets) {
  // The sender's intents: steps 0..5 are LEFT LEFT RIGHT RIGHT UP UP, sent with redundancy.
  const arrival first{0, {LEFT, LEFT, RIGHT}};
  const arrival second{1, {LEFT, RIGHT, RIGHT, UP}};
  const arrival third{3, {RIGHT, UP, UP}};
  struct orderCase {
    const char* what;
    std::vector<arrival> arrivals;
    int64_t through;
  };
  // A packet that starts beyond the next expected step is dropped, not kept for later. In the
  // third case third is lost that way, first confirms 0..2, and second, covering 1..4, adds 3 and
  // 4, so through stops at 4 until third is sent again.
  const orderCase cases[] = {
      {"in order", {first, second, third}, 5},
      {"each replayed", {first, first, second, second, third, third}, 5},
      {"the last first, then the rest", {third, first, second}, 4},
      {"reordered and replayed", {second, first, third, first, second}, 5},
      {"a gap: the first lost", {second, third}, -1},
      {"the first lost, then repeated later", {second, third, first, third}, 5},
  };
  for (const orderCase& c : cases) {
    SCOPED_TRACE(c.what);
    InputQueue q{};
    // Needed even after zero-filling: through is the last confirmed step, so 0 would claim step 0,
    // while an empty queue has -1.
    InputQueue_reset(&q);
    for (const arrival& a : c.arrivals) {
      InputQueue_receive(&q, a.firstStep, a.intents.data(), static_cast<int32_t>(a.intents.size()));
    }
    EXPECT_EQ(q.through, c.through);
    const uint8_t expected[6] = {LEFT, LEFT, RIGHT, RIGHT, UP, UP};
    for (int64_t s = 0; s <= c.through; ++s) {
      EXPECT_EQ(InputQueue_at(&q, s), expected[s]) << "step " << s;
    }
  }
}

TEST(InputQueue, ALaterCopyOfAConfirmedStepChangesNothing) {
  InputQueue q{};
  InputQueue_reset(&q);
  const uint8_t sent[2] = {LEFT, RIGHT};
  // The result counts newly confirmed steps, not intents received, so the same two steps sent
  // again give 0.
  EXPECT_EQ(InputQueue_receive(&q, 0, sent, 2), 2);
  const uint8_t forged[2] = {UP, UP};
  EXPECT_EQ(InputQueue_receive(&q, 0, forged, 2), 0);
  EXPECT_EQ(InputQueue_at(&q, 0), LEFT);
  EXPECT_EQ(InputQueue_at(&q, 1), RIGHT);
}

TEST(InputQueue, TheGuessIsTheLastConfirmedIntentAndNoneFromTheEnd) {
  struct predictionCase {
    const char* what;
    std::vector<uint8_t> confirmed;  // from step 0
    int64_t end;                     // -1: not known
    int64_t step;
    uint8_t intent;
    // Whether this one step is settled, which is not the same as lying within knownThrough: with
    // an end at 5 and steps 0..1 confirmed, step 5 is certain while 2..4 are still open.
    bool certain;
    int64_t knownThrough;
  };
  // What knownThrough gives once no step is left open. Being half the maximum, it can still have a
  // step count added without overflow.
  const int64_t forever = INT64_MAX / 2;
  const predictionCase cases[] = {
      {"nothing heard: none, a guess", {}, -1, 0, NONE, false, -1},
      {"a confirmed step", {LEFT, RIGHT}, -1, 0, LEFT, true, 1},
      {"the last confirmed step", {LEFT, RIGHT}, -1, 1, RIGHT, true, 1},
      {"the step after: the last one's guess", {LEFT, RIGHT}, -1, 2, RIGHT, false, 1},
      {"far after: still the last one's guess", {LEFT, RIGHT}, -1, 9, RIGHT, false, 1},
      {"an end not reached: still a guess", {LEFT, RIGHT}, 5, 3, RIGHT, false, 1},
      {"from an end not reached: none for sure", {LEFT, RIGHT}, 5, 5, NONE, true, 1},
      {"every step before the end: all known", {LEFT, RIGHT}, 2, 2, NONE, true, forever},
      {"ended at once", {}, 0, 0, NONE, true, forever},
  };
  for (const predictionCase& c : cases) {
    SCOPED_TRACE(c.what);
    InputQueue q{};
    InputQueue_reset(&q);
    if (c.end >= 0) {
      EXPECT_TRUE(InputQueue_setEnd(&q, c.end));
    }
    // For the cases with nothing confirmed the count is 0 and data() may be null, so receive must
    // not read through the pointer then.
    InputQueue_receive(&q, 0, c.confirmed.data(), static_cast<int32_t>(c.confirmed.size()));
    EXPECT_EQ(InputQueue_at(&q, c.step), c.intent);
    EXPECT_EQ(InputQueue_confirmed(&q, c.step), c.certain);
    EXPECT_EQ(InputQueue_knownThrough(&q), c.knownThrough);
  }
}

TEST(InputQueue, AnEndIsTakenOnceAndNeverBeforeAConfirmedStep) {
  InputQueue q{};
  InputQueue_reset(&q);
  const uint8_t sent[3] = {LEFT, LEFT, LEFT};
  InputQueue_receive(&q, 0, sent, 3);
  // The end is the first step without an intent. Step 2 is already confirmed, so an end at 2 would
  // contradict it; 4 is accepted and leaves step 3 open, and 6 is refused because an end is
  // already set.
  EXPECT_FALSE(InputQueue_setEnd(&q, 2));
  EXPECT_TRUE(InputQueue_setEnd(&q, 4));
  EXPECT_FALSE(InputQueue_setEnd(&q, 6));
  // Intents named from the end on are none, whatever a packet says.
  const uint8_t more[3] = {UP, UP, UP};
  // The packet names steps 3..5, but only 3 lies before the end, so one step is confirmed. That
  // closes the last open step, hence the unlimited knownThrough below.
  EXPECT_EQ(InputQueue_receive(&q, 3, more, 3), 1);
  EXPECT_EQ(InputQueue_at(&q, 4), NONE);
  EXPECT_EQ(InputQueue_knownThrough(&q), INT64_MAX / 2);
}
