#pragma once
// What the world's fuzzers read from their input: its limits, a byte reader that turns bytes into
// values (most on a 1/8 grid, so that edges meet and contacts tie; some raw float bits) and
// static boxes. Shared, so that both fuzzers read the same seeds the same way.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <veltrane/CollisionSystem.h>

namespace veltrane {
namespace {

constexpr int kMaxStatics = 48;
constexpr int kMaxMovers = 24;
constexpr int kMaxCommands = 64;

[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

// Reads the input a byte at a time; past its end every read gives 0.
struct byteReader {
  const uint8_t* data;
  size_t size;
  size_t at;

  bool done() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  // A value: a tag byte then one byte on a 1/8 grid within [-16, 16), or four raw bytes.
  float value(float scale) {
    const uint8_t tag = byte();
    if (tag < 240) {
      return static_cast<float>(static_cast<int8_t>(byte())) * 0.125f * scale;
    }
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= static_cast<uint32_t>(byte()) << (8 * k);
    float raw = 0.0f;
    std::memcpy(&raw, &bits, sizeof raw);
    return raw;
  }
  float extent() { return static_cast<float>(1 + byte() % 32) * 0.125f; }
};

staticObject readBox(byteReader* in) {
  staticObject box{};
  box.position = Vector2{in->value(1.0f), in->value(1.0f)};
  box.width = in->extent();
  box.height = in->extent();
  if (in->byte() >= 250) box.width = in->value(8.0f);
  return box;
}

}  // namespace
}  // namespace veltrane
