// Turns arbitrary bytes into a moving box and up to 64 static boxes and resolves one step.
// Any input at all must return without crashing or hanging; for finite inputs of moderate size
// the result must also be finite, each velocity component kept or zeroed, and a box that started
// clear of every static box must not end inside one. The collision grid built from the same
// static boxes must give the same result bit for bit, warning included, on every input.
//
// Input: little-endian floats. lastPosition.x, lastPosition.y, velocity.x, velocity.y, width,
// height of the moving box (it moves by its velocity, as the demo's step does), then x, y, width,
// height of each static box.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <veltrane/CollisionGrid.h>
#include <veltrane/CollisionSystem.h>
#include "BoxChecks.h"

using namespace veltrane;

namespace {

constexpr int kMaxStatics = 64;
constexpr float kMaxCoordinate = 1.0e6f;
constexpr float kMaxSize = 1.0e4f;
constexpr float kMaxSpeed = 1.0e3f;

bool within(float value, float bound) { return std::fabs(value) <= bound; }
bool validSize(float size) { return size > 0.0f && size <= kMaxSize; }

// The warning goes to stderr, which under a test runner or libFuzzer is a pipe: it cannot tell how
// much was written. So while the two resolutions run, the stream variable stderr names a temporary
// file instead, and what they wrote is counted there. Only the variable is changed, not file
// descriptor 2, so the sanitizers' and libFuzzer's own reports still reach the real stderr.
struct WarningCapture {
  FILE* file;        // where the resolutions' warnings go
  FILE* realStderr;  // the stream stderr named before
};

WarningCapture startCapture() {
  static FILE* const file = std::tmpfile();
  if (file == nullptr) {
    std::fprintf(stderr, "cannot make a temporary file for the warnings\n");
    std::abort();
  }
  std::rewind(file);
  WarningCapture capture{file, stderr};
  stderr = file;
  return capture;
}

// The bytes written to the capture so far.
long captured(const WarningCapture& capture) { return std::ftell(capture.file); }

// Puts stderr back and passes on what was written to it, so the warnings are still seen.
void endCapture(const WarningCapture& capture) {
  stderr = capture.realStderr;
  const long written = std::ftell(capture.file);
  std::rewind(capture.file);
  char buffer[256];
  for (long left = written; left > 0;) {
    const size_t chunk = std::fread(buffer, 1, std::min<long>(left, sizeof buffer), capture.file);
    if (chunk == 0) break;
    std::fwrite(buffer, 1, chunk, stderr);
    left -= static_cast<long>(chunk);
  }
}

[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  float values[6 + 4 * kMaxStatics] = {};
  const size_t count = std::min(size / sizeof(float), sizeof values / sizeof(float));
  if (count < 6) {
    return 0;
  }
  std::memcpy(values, data, count * sizeof(float));

  movingObject box{};
  box.lastPosition = Vector2{values[0], values[1]};
  box.velocity = Vector2{values[2], values[3]};
  box.width = values[4];
  box.height = values[5];
  box.position = Vector2{box.lastPosition.x + box.velocity.x, box.lastPosition.y + box.velocity.y};

  staticObject statics[kMaxStatics];
  const int numberOfStatics = static_cast<int>((count - 6) / 4);
  bool moderate = within(box.lastPosition.x, kMaxCoordinate) &&
                  within(box.lastPosition.y, kMaxCoordinate) && within(box.velocity.x, kMaxSpeed) &&
                  within(box.velocity.y, kMaxSpeed) && validSize(box.width) &&
                  validSize(box.height);
  for (int i = 0; i < numberOfStatics; ++i) {
    const float* v = &values[6 + 4 * i];
    statics[i] = staticObject{Vector2{v[0], v[1]}, v[2], v[3]};
    moderate = moderate && within(v[0], kMaxCoordinate) && within(v[1], kMaxCoordinate) &&
               validSize(v[2]) && validSize(v[3]);
  }
  const bool clear = moderate && startsClear(box, statics, numberOfStatics);
  const Vector2 velocityBefore = box.velocity;

  // The grid keeps its own copy of the boxes; it is built once a run and rebuilt for each input,
  // so the memory of the last input's grid is reused.
  static CollisionGrid grid{};
  CollisionGrid_build(&grid, statics, numberOfStatics);
  movingObject viaGrid = box;
  collisionTrace fullTrace{};
  collisionTrace gridTrace{};
  const WarningCapture capture = startCapture();
  resolveCollisionsTraced(&box, statics, numberOfStatics, &fullTrace);
  const long afterFull = captured(capture);
  CollisionGrid_resolveCollisionsTraced(&grid, &viaGrid, &gridTrace);
  const long afterGrid = captured(capture);
  endCapture(capture);
  if (std::memcmp(&viaGrid, &box, sizeof box) != 0) {
    violated("the grid's result differs from the full scan's");
  }
  if (gridTrace.numberOfStretches != fullTrace.numberOfStretches ||
      std::memcmp(gridTrace.stretches, fullTrace.stretches,
                  sizeof(collisionStretch) * static_cast<size_t>(fullTrace.numberOfStretches)) !=
          0) {
    violated("the grid's stretches differ from the full scan's");
  }
  // The warning must be written by both or neither.
  if (afterFull < 0 || afterGrid - afterFull != afterFull) {
    violated("the grid's warning differs from the full scan's");
  }

  if (!moderate) {
    return 0;
  }
  if (!std::isfinite(box.position.x) || !std::isfinite(box.position.y) ||
      !std::isfinite(box.lastPosition.x) || !std::isfinite(box.lastPosition.y)) {
    violated("the resolved position is not finite");
  }
  if (!(box.velocity.x == velocityBefore.x || box.velocity.x == 0.0f) ||
      !(box.velocity.y == velocityBefore.y || box.velocity.y == 0.0f)) {
    violated("a velocity component was changed other than by zeroing it");
  }
  if (clear) {
    for (int i = 0; i < numberOfStatics; ++i) {
      if (overlapDepth(box, statics[i]) > allowedDepth(box, statics[i])) {
        violated("a box that started clear ended inside a static box");
      }
    }
  }
  return 0;
}
