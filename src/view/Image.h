#pragma once
// A picture read from a PNG file, as the tiles of a map are drawn from: width, height and straight
// (not premultiplied) RGBA bytes, rows from the top. Read with libpng; no GL here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrane {

// The widest or tallest picture read; beyond it no graphics driver would take it as a texture.
static const int IMAGE_MAX_SIDE = 16384;

// The most pixels a picture may hold: 64 Mi, a quarter of a gigabyte of RGBA.
static const int64_t IMAGE_MAX_PIXELS = 67108864;

// A decoded picture.
struct Image {
  int width;   // pixels
  int height;  // pixels
  std::vector<uint8_t>
      pixels;  // width x height x 4 bytes, red first; empty when another holds them
};

// Reads the PNG file at path; only a regular file is read. On failure returns false with one
// line, naming path, in error.
bool Image_loadPngFile(Image* self, const char* path, std::string* error);

// Reads a PNG held in memory; name stands for the file in the error line.
bool Image_loadPngMemory(Image* self, const void* data, size_t size, const char* name,
                         std::string* error);

}  // namespace veltrane
