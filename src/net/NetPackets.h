#pragma once
// The packets two sides of a session send each other over UDP, as bytes: a little-endian layout
// that ends in a checksum, so that a packet that is not the session's (another program's, cut
// short, changed on the way) is told apart and dropped. No sockets here.
#include <cstddef>
#include <cstdint>

namespace veltrane {

// The first four bytes of every packet, "VLTN", then the layout's version.
static const uint32_t NET_MAGIC = 0x4e544c56u;
static const uint8_t NET_VERSION = 1;

// The largest packet either side sends or reads.
static const size_t NET_MAX_PACKET = 1200;

// Intents one packet carries: a second's worth, far more than the steps a side may be ahead.
static const int32_t NET_MAX_INPUTS = 120;

// The longest level path a welcome names.
static const int32_t NET_MAX_PATH = 512;

// What a packet says.
enum netPacketType : uint8_t {
  NET_HELLO = 1,    // the joining side asks to play
  NET_WELCOME = 2,  // the host answers with its level
  NET_INPUTS = 3,   // intents, acknowledgements, a confirmed step's hash, times for the round trip
  NET_BYE = 4,      // the sender leaves the session, for the reason given
};

// Why a side leaves.
enum netByeReason : uint8_t {
  NET_BYE_LEVEL_DIFFERS = 1,  // the joining side's copy of the host's level is not the same
  NET_BYE_DESYNC = 2,         // the two sides' hashes of a step differ
};

// One packet, decoded. Only the fields of its type are read or written.
struct netPacket {
  uint8_t type;                     // a netPacketType
  uint64_t boxesHash;               // welcome: the hash of the level's boxes, start and bounds
  uint16_t pathLength;              // welcome: bytes of path; 0 for the built-in arena
  char path[NET_MAX_PATH];          // welcome: the level as the host named it, not terminated
  int64_t ack;                      // inputs: the last step of the receiver's intents held, or -1
  int64_t end;                      // inputs: the step at which the sender's intents end, or -1
  int64_t firstStep;                // inputs: the step of intents[0]
  uint8_t count;                    // inputs: intents carried, up to NET_MAX_INPUTS
  uint8_t intents[NET_MAX_INPUTS];  // inputs: one netIntent byte a step
  int64_t hashStep;                 // inputs: a confirmed step whose state's hash follows, or -1
  uint64_t hash;                    // inputs: that state's hash
  uint32_t sentAt;                  // inputs: the sender's clock in milliseconds when sent
  uint32_t echo;                    // inputs: the sentAt of the last packet the sender received
  uint8_t reason;                   // bye: a netByeReason
  int64_t byeStep;                  // bye: the step the reason concerns, or -1
};

// A step's intent as a byte: MOVEX + 1 in bits 0-1, MOVEY + 1 in bits 2-3, the jump in bit 4.
uint8_t NetIntent_pack(int32_t moveX, int32_t moveY, int32_t jump);

// The three parts of a packed intent.
void NetIntent_unpack(uint8_t packed, int32_t* moveX, int32_t* moveY, int32_t* jump);

// Whether a byte is a packed intent (each part in range, the other bits clear).
bool NetIntent_valid(uint8_t packed);

// Writes the packet's bytes into out and returns how many, or 0 when it does not fit capacity or
// its fields are out of range.
size_t NetPacket_encode(const netPacket* self, uint8_t* out, size_t capacity);

// Reads a packet; false, for any byte out of place: magic, version, type, size, checksum, a count
// or intent or step out of range.
bool NetPacket_decode(netPacket* self, const uint8_t* data, size_t size);

}  // namespace veltrane
