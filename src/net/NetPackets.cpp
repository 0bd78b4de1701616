/*
 * Converts a netPacket to bytes and back. Both directions go through a small cursor, packetWriter
 * or packetReader, whose failed flag stays set once a field does not fit, so it can be tested
 * after a group of fields. Encoding appends a checksum over everything before it; decoding
 * verifies that checksum before reading any field. Both apply the same limits to steps, counts and
 * intents, and report a refusal as 0 or false.
 */
#include "NetPackets.h"

#include <cstring>

namespace veltrane {

// Steps in a packet are whole numbers from -1 (none) to this, as recordings' steps are.
static const int64_t NET_MAX_STEP = 1000000000000;

// Each move must be -1, 0 or 1 and is stored plus one in two bits; jump takes bit 4. For example
// (1, -1, 1) gives 2 | 0 | 16 = 0x12.
uint8_t NetIntent_pack(int32_t moveX, int32_t moveY, int32_t jump) {
  return static_cast<uint8_t>((moveX + 1) | ((moveY + 1) << 2) | ((jump != 0 ? 1 : 0) << 4));
}

void NetIntent_unpack(uint8_t packed, int32_t* moveX, int32_t* moveY, int32_t* jump) {
  *moveX = static_cast<int32_t>(packed & 3u) - 1;
  *moveY = static_cast<int32_t>((packed >> 2) & 3u) - 1;
  *jump = static_cast<int32_t>((packed >> 4) & 1u);
}

// A two-bit field holding 3 would unpack to a move of 2, and the three top bits are unused, so
// both are refused.
bool NetIntent_valid(uint8_t packed) {
  return (packed & 3u) != 3u && ((packed >> 2) & 3u) != 3u && (packed >> 5) == 0;
}

// FNV-1a, 32 bits, over the bytes before the checksum.
static uint32_t checksumOf(const uint8_t* data, size_t size) {
  uint32_t hash = 0x811c9dc5u;
  for (size_t i = 0; i < size; ++i) {
    // The unsigned product wraps modulo 2^32, which the hash relies on.
    hash = (hash ^ data[i]) * 0x01000193u;
  }
  return hash;
}

namespace {

// Little-endian bytes out, whatever the processor's order; failed once capacity is passed.
struct packetWriter {
  uint8_t* data;
  size_t capacity;
  size_t size;
  bool failed;
};

// Writes a field whole or not at all: one that does not fit leaves size unchanged and only sets
// failed.
void putBytes(packetWriter* w, uint64_t value, int bytes) {
  if (w->size + static_cast<size_t>(bytes) > w->capacity) {
    w->failed = true;
    return;
  }
  for (int i = 0; i < bytes; ++i) {
    w->data[w->size++] = static_cast<uint8_t>(value >> (8 * i));
  }
}

struct packetReader {
  const uint8_t* data;
  size_t size;
  size_t offset;
  bool failed;
};

// An overrun yields 0 without moving the offset, so a 0 is only meaningful while failed is unset.
uint64_t getBytes(packetReader* r, int bytes) {
  if (r->offset + static_cast<size_t>(bytes) > r->size) {
    r->failed = true;
    return 0;
  }
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<uint64_t>(r->data[r->offset++]) << (8 * i);
  }
  return value;
}

bool stepInRange(int64_t step) { return step >= -1 && step <= NET_MAX_STEP; }

}  // namespace

size_t NetPacket_encode(const netPacket* self, uint8_t* out, size_t capacity) {
  packetWriter w{out, capacity, 0, false};
  putBytes(&w, NET_MAGIC, 4);
  putBytes(&w, NET_VERSION, 1);
  putBytes(&w, self->type, 1);
  switch (self->type) {
    case NET_HELLO: break;
    case NET_WELCOME:
      if (self->pathLength > NET_MAX_PATH) {
        return 0;
      }
      putBytes(&w, self->boxesHash, 8);
      putBytes(&w, self->pathLength, 2);
      // The length is already within NET_MAX_PATH here, but the buffer may still be smaller, hence
      // the stop on failure.
      for (uint16_t i = 0; i < self->pathLength && !w.failed; ++i) {
        putBytes(&w, static_cast<uint8_t>(self->path[i]), 1);
      }
      break;
    case NET_INPUTS:
      // Only firstStep must be a real step; ack, end and hashStep may be -1 for none.
      if (self->count > NET_MAX_INPUTS || !stepInRange(self->ack) || !stepInRange(self->end) ||
          self->firstStep < 0 || self->firstStep > NET_MAX_STEP || !stepInRange(self->hashStep)) {
        return 0;
      }
      // A step of -1 travels as eight 0xFF bytes, and the cast back to int64_t in NetPacket_decode
      // restores it.
      putBytes(&w, static_cast<uint64_t>(self->ack), 8);
      putBytes(&w, static_cast<uint64_t>(self->end), 8);
      putBytes(&w, static_cast<uint64_t>(self->firstStep), 8);
      putBytes(&w, self->count, 1);
      for (uint8_t i = 0; i < self->count; ++i) {
        if (!NetIntent_valid(self->intents[i])) {
          return 0;
        }
        putBytes(&w, self->intents[i], 1);
      }
      putBytes(&w, static_cast<uint64_t>(self->hashStep), 8);
      putBytes(&w, self->hash, 8);
      putBytes(&w, self->sentAt, 4);
      putBytes(&w, self->echo, 4);
      break;
    case NET_BYE:
      if (!stepInRange(self->byeStep)) {
        return 0;
      }
      putBytes(&w, self->reason, 1);
      putBytes(&w, static_cast<uint64_t>(self->byeStep), 8);
      break;
    default: return 0;
  }
  // Checked before the checksum, which would otherwise cover a packet with fields left out.
  if (w.failed) {
    return 0;
  }
  putBytes(&w, checksumOf(out, w.size), 4);
  return w.failed ? 0 : w.size;
}

bool NetPacket_decode(netPacket* self, const uint8_t* data, size_t size) {
  // Ten bytes is the smallest packet: magic 4, version 1, type 1 and checksum 4. The lower bound
  // also keeps size - 4 from wrapping below.
  if (size < 10 || size > NET_MAX_PACKET) {
    return false;
  }
  packetReader check{data + size - 4, 4, 0, false};
  if (getBytes(&check, 4) != checksumOf(data, size - 4)) {
    return false;
  }
  // Everything but the checksum must be read exactly.
  packetReader r{data, size - 4, 0, false};
  if (getBytes(&r, 4) != NET_MAGIC || getBytes(&r, 1) != NET_VERSION) {
    return false;
  }
  // Fields are gathered in a local copy, so a refused packet leaves the caller's netPacket
  // untouched.
  netPacket p{};
  p.type = static_cast<uint8_t>(getBytes(&r, 1));
  switch (p.type) {
    case NET_HELLO: break;
    case NET_WELCOME:
      p.boxesHash = getBytes(&r, 8);
      p.pathLength = static_cast<uint16_t>(getBytes(&r, 2));
      // The path must fill exactly what remains before the checksum, which bounds the memcpy on
      // both the source and the destination side.
      if (p.pathLength > NET_MAX_PATH || r.size - r.offset != p.pathLength) {
        return false;
      }
      std::memcpy(p.path, data + r.offset, p.pathLength);
      r.offset += p.pathLength;
      break;
    case NET_INPUTS:
      p.ack = static_cast<int64_t>(getBytes(&r, 8));
      p.end = static_cast<int64_t>(getBytes(&r, 8));
      p.firstStep = static_cast<int64_t>(getBytes(&r, 8));
      p.count = static_cast<uint8_t>(getBytes(&r, 1));
      if (r.failed || p.count > NET_MAX_INPUTS || !stepInRange(p.ack) || !stepInRange(p.end) ||
          p.firstStep < 0 || p.firstStep > NET_MAX_STEP) {
        return false;
      }
      // A read past the data returns 0, which is itself a valid intent (-1, -1, no jump), so a
      // truncated list is caught by the final failed test and not here.
      for (uint8_t i = 0; i < p.count; ++i) {
        p.intents[i] = static_cast<uint8_t>(getBytes(&r, 1));
        if (!NetIntent_valid(p.intents[i])) {
          return false;
        }
      }
      p.hashStep = static_cast<int64_t>(getBytes(&r, 8));
      p.hash = getBytes(&r, 8);
      p.sentAt = static_cast<uint32_t>(getBytes(&r, 4));
      p.echo = static_cast<uint32_t>(getBytes(&r, 4));
      if (!stepInRange(p.hashStep)) {
        return false;
      }
      break;
    case NET_BYE:
      p.reason = static_cast<uint8_t>(getBytes(&r, 1));
      p.byeStep = static_cast<int64_t>(getBytes(&r, 8));
      if ((p.reason != NET_BYE_LEVEL_DIFFERS && p.reason != NET_BYE_DESYNC) ||
          !stepInRange(p.byeStep)) {
        return false;
      }
      break;
    default: return false;
  }
  // Rejects fields that ran short as well as bytes left over after the last field.
  if (r.failed || r.offset != r.size) {
    return false;
  }
  *self = p;
  return true;
}

}  // namespace veltrane
