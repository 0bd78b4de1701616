#pragma once
// Writing and reading records as bytes in a caller's buffer, for the states a rollback saves.
// The writer counts what it would write past the end, so that one pass over a state both sizes
// and fills its buffer; the reader refuses to read past its end.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace veltrane {

// Bytes written into a buffer of capacity; size counts them all, written or not.
struct StateWriter {
  uint8_t* data;    // the buffer, or null to count only
  size_t capacity;  // its room
  size_t size;      // bytes asked for so far
};

// Appends count bytes, or only counts them once the buffer is full.
inline void StateWriter_put(StateWriter* self, const void* bytes, size_t count) {
  if (self->data != nullptr && self->size + count <= self->capacity && count > 0) {
    std::memcpy(self->data + self->size, bytes, count);
  }
  self->size += count;
}

// Appends a value's bytes as the machine holds them: a state is read back by the same build.
template <typename T>
void StateWriter_value(StateWriter* self, const T& value) {
  StateWriter_put(self, &value, sizeof value);
}

// Bytes read from data of size; failed once a read would pass the end.
struct StateReader {
  const uint8_t* data;  // the bytes
  size_t size;          // how many
  size_t offset;        // the next one to read
  bool failed;          // a read ran past the end: what was read after it is zeros
};

// Reads count bytes into bytes, or zeros and fails when fewer are left.
inline bool StateReader_get(StateReader* self, void* bytes, size_t count) {
  if (self->failed || count > self->size - self->offset) {
    self->failed = true;
    std::memset(bytes, 0, count);
    return false;
  }
  if (count > 0) {
    std::memcpy(bytes, self->data + self->offset, count);
  }
  self->offset += count;
  return true;
}

template <typename T>
bool StateReader_value(StateReader* self, T* value) {
  return StateReader_get(self, value, sizeof *value);
}

}  // namespace veltrane
