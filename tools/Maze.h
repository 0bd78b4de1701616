#pragma once
// A seeded maze generator for benchmarks, tests and generated levels: no GL, no files.
#include <cstdint>
#include <vector>

// A seeded maze of unit tiles, row 0 at the top: walls one tile thick, corridors one tile wide.
struct Maze {
  int width;                  // tiles across
  int height;                 // tiles down
  std::vector<uint8_t> wall;  // wall[row * width + column] is 1 for a wall tile
};

// Fills self with a width x height maze (both at least 3; even sizes get a solid last row/column)
// from seed.
void Maze_generate(Maze* self, int width, int height, uint32_t seed);
