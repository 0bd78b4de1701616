#include "Maze.h"

#include <cstddef>
#include <random>
#include <utility>

// Cells sit on odd rows and columns; the tiles between two cells are knocked out to join them.
// An iterative depth-first carve: a stack of cells, each step joining the top cell to a random
// unvisited neighbour. The raw mt19937 output taken modulo picks the neighbour, because the
// standard distributions differ between standard libraries and the maze must not.
void Maze_generate(Maze* self, int width, int height, uint32_t seed) {
  self->width = width < 3 ? 3 : width;
  self->height = height < 3 ? 3 : height;
  const int w = self->width;
  const int h = self->height;
  self->wall.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 1);
  // Cells on odd coordinates up to the last odd index inside the border.
  const int cellsAcross = (w - 1) / 2;
  const int cellsDown = (h - 1) / 2;
  auto tile = [&](int column, int row) -> uint8_t& {
    return self
        ->wall[static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(column)];
  };
  std::mt19937 random(seed);
  std::vector<std::pair<int, int>> stack;
  stack.reserve(static_cast<size_t>(cellsAcross) * static_cast<size_t>(cellsDown));
  stack.emplace_back(0, 0);
  tile(1, 1) = 0;
  static const int STEP_X[4] = {1, -1, 0, 0};
  static const int STEP_Y[4] = {0, 0, 1, -1};
  while (!stack.empty()) {
    const int cx = stack.back().first;
    const int cy = stack.back().second;
    int options[4] = {0, 0, 0, 0};
    int numberOfOptions = 0;
    for (int d = 0; d < 4; ++d) {
      const int nx = cx + STEP_X[d];
      const int ny = cy + STEP_Y[d];
      if (nx >= 0 && nx < cellsAcross && ny >= 0 && ny < cellsDown &&
          tile(2 * nx + 1, 2 * ny + 1) == 1) {
        options[numberOfOptions++] = d;
      }
    }
    if (numberOfOptions == 0) {
      stack.pop_back();
      continue;
    }
    const int d = options[random() % static_cast<uint32_t>(numberOfOptions)];
    const int nx = cx + STEP_X[d];
    const int ny = cy + STEP_Y[d];
    tile(2 * cx + 1 + STEP_X[d], 2 * cy + 1 + STEP_Y[d]) = 0;
    tile(2 * nx + 1, 2 * ny + 1) = 0;
    stack.emplace_back(nx, ny);
  }
}
