#pragma once
// What the seeded scene tests of the grid, the world and its queries share: their numbers, drawn
// from raw mt19937 output so that a seed gives the same scenes with every standard library, and a
// count of the bytes written to stderr (where the collision system writes its warning).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>

#include <veltrane/CollisionSystem.h>

// Seeded numbers: whole ones below a bound, floats in a range, and exact multiples of 1/8.
struct SeededNumbers {
  std::mt19937 random;

  explicit SeededNumbers(uint32_t seed) : random(seed) {}
  uint32_t below(uint32_t n) { return random() % n; }
  float unit() { return static_cast<float>(random() >> 8) * (1.0f / 16777216.0f); }
  float uniform(float low, float high) { return low + (high - low) * unit(); }
  // A multiple of 1/8 in [-cells/8, cells/8]: sums and differences are exact, so ties are exact.
  float eighths(int cells) {
    return static_cast<float>(static_cast<int>(below(2u * static_cast<uint32_t>(cells) + 1u)) -
                              cells) *
           0.125f;
  }
};

// Sends stderr to a temporary file for the life of the object, so that a test can tell how many
// bytes each call wrote without a capture per call.
class StderrCounter {
 public:
  StderrCounter() {
    // The collision code writes its warning only where a program sends it: here, to stderr.
    veltrane::CollisionSystem_setMessageFunction(
        [](void*, int, const char* text, size_t length) { std::fwrite(text, 1, length, stderr); },
        nullptr);
    std::fflush(stderr);
    saved_ = dup(2);
    file_ = std::tmpfile();
    dup2(fileno(file_), 2);
  }
  ~StderrCounter() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::fclose(file_);
  }
  long written() const { return static_cast<long>(lseek(2, 0, SEEK_END)); }

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};
