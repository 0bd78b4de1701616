#pragma once
// Writing and reading records as bytes in a caller's buffer, for the states a rollback saves.
// The writer counts what it would write past the end, so that one pass over a state both sizes
// and fills its buffer; the reader refuses to read past its end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Appends a vector's length and then its elements.
template <typename T>
void StateWriter_vector(StateWriter* self, const std::vector<T>& values) {
  const uint64_t count = values.size();
  StateWriter_value(self, count);
  StateWriter_put(self, values.data(), values.size() * sizeof(T));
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

// How many elements of T a vector written by StateWriter_vector holds, checked against the bytes
// left, so that a corrupt length cannot ask for a huge allocation; the elements follow.
template <typename T>
bool StateReader_vectorLength(StateReader* self, size_t* count) {
  uint64_t length = 0;
  if (!StateReader_value(self, &length) || length > (self->size - self->offset) / sizeof(T)) {
    self->failed = true;
    *count = 0;
    return false;
  }
  *count = static_cast<size_t>(length);
  return true;
}

}  // namespace veltrane
