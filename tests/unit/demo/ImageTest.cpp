// The PNG reader: what the shipped sheet holds, pictures of every colour type written by libpng
// read back to the same RGBA, and every kind of file it must refuse with its one line.
#include "view/Image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace veltrane;

namespace {

// A picture of the given size and format written to memory by libpng.
std::vector<uint8_t> encode(int width, int height, uint32_t format,
                            const std::vector<uint8_t>& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_NE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr), 0);
  std::vector<uint8_t> bytes(size);
  EXPECT_NE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr), 0)
      << image.message;
  bytes.resize(size);
  return bytes;
}

std::vector<uint8_t> pixelAt(const Image& image, int x, int y) {
  const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(Image, ReadsTheShippedSheetAsStraightRgbaRowsFromTheTop) {
  Image image{};
  std::string error;
  ASSERT_TRUE(Image_loadPngFile(&image, VELTRANE_SOURCE_DIR "/levels/tiles.png", &error)) << error;
  EXPECT_EQ(image.width, 32);
  EXPECT_EQ(image.height, 16);
  ASSERT_EQ(image.pixels.size(), 32u * 16u * 4u);
  // Its 16-bit channels come out as 8-bit: the wall tile's border and fill, the backdrop tile.
  EXPECT_EQ(pixelAt(image, 0, 0), (std::vector<uint8_t>{255, 172, 64, 255}));
  EXPECT_EQ(pixelAt(image, 4, 4), (std::vector<uint8_t>{255, 128, 0, 255}));
  EXPECT_EQ(pixelAt(image, 15, 15), (std::vector<uint8_t>{255, 172, 64, 255}));
  EXPECT_EQ(pixelAt(image, 16, 0), (std::vector<uint8_t>{32, 32, 32, 255}));
}

TEST(Image, ReadsEveryColourTypeBackAsTheSameRgba) {
  // Three pixels on a row, the middle one half transparent, the last one clear.
  const std::vector<uint8_t> rgba = {10, 20, 30, 255, 200, 100, 50, 128, 1, 2, 3, 0};
  struct Case {
    const char* name;
    uint32_t format;
    std::vector<uint8_t> written;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"rgba", PNG_FORMAT_RGBA, rgba, rgba},
      {"rgb",
       PNG_FORMAT_RGB,
       {10, 20, 30, 200, 100, 50, 1, 2, 3},
       {10, 20, 30, 255, 200, 100, 50, 255, 1, 2, 3, 255}},
      {"grey",
       PNG_FORMAT_GRAY,
       {0, 128, 255},
       {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
      {"grey and alpha",
       PNG_FORMAT_GA,
       {7, 255, 9, 128, 11, 0},
       {7, 7, 7, 255, 9, 9, 9, 128, 11, 11, 11, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> png = encode(3, 1, c.format, c.written);
    Image image{};
    std::string error;
    ASSERT_TRUE(Image_loadPngMemory(&image, png.data(), png.size(), "p.png", &error)) << error;
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 1);
    // libpng keeps a straight alpha: a half transparent pixel's colour is as written.
    EXPECT_EQ(image.pixels, c.expected);
  }
}

TEST(Image, RefusesEachBadFileWithOneLineNamingIt) {
  const std::vector<uint8_t> good = encode(2, 2, PNG_FORMAT_RGBA, std::vector<uint8_t>(16, 7));
  const std::vector<uint8_t> half(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  // One row wider than any picture drawn.
  const std::vector<uint8_t> wide =
      encode(IMAGE_MAX_SIDE + 1, 1, PNG_FORMAT_GRAY, std::vector<uint8_t>(IMAGE_MAX_SIDE + 1, 0));
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"empty", nullptr, "p.png: not a readable PNG: "},
      {"text", &text, "p.png: not a readable PNG: "},
      {"cut in half", &half, "p.png: not a readable PNG: "},
      {"too wide", &wide,
       "p.png: a picture of 16385 x 1 pixels is not drawn (at most 16384 on a side)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image{};
    std::string error;
    const uint8_t none = 0;
    const void* data = c.bytes != nullptr ? c.bytes->data() : &none;
    const size_t size = c.bytes != nullptr ? c.bytes->size() : 0;
    EXPECT_FALSE(Image_loadPngMemory(&image, data, size, "p.png", &error));
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_TRUE(image.pixels.empty());
  }
}

TEST(Image, ReadsOnlyRegularFiles) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"/dev/zero", "/dev/zero: not a regular file"},
      {VELTRANE_SOURCE_DIR "/levels", VELTRANE_SOURCE_DIR "/levels: not a regular file"},
      {VELTRANE_SOURCE_DIR "/levels/none.png",
       VELTRANE_SOURCE_DIR "/levels/none.png: cannot be read: No such file or directory"},
      {VELTRANE_SOURCE_DIR "/levels/arena.tmj",
       VELTRANE_SOURCE_DIR "/levels/arena.tmj: not a readable PNG: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Image image{};
    std::string error;
    EXPECT_FALSE(Image_loadPngFile(&image, c.path, &error));
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
  }
}

}  // namespace
