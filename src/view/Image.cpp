/*
 * Decodes a PNG, from memory or from a regular file, into an Image of tightly packed RGBA bytes.
 * Both entry points let libpng parse the header first, then hand the open png_image to finishRead,
 * which checks the size, decodes and fills the Image. On failure the caller's Image keeps what it
 * held and error gets one line.
 */
#include "Image.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veltrane {

// libpng's simplified reader, set up for either source: it checks the header, gamma and
// palettes, and converts whatever the file holds to 8-bit RGBA.
static bool finishRead(Image* self, png_image* image, const char* name, std::string* error) {
  // Checked on the header alone, before the pixel buffer is allocated. The product is taken in 64
  // bits so it cannot wrap: 16384 x 4096 is exactly 67108864 and passes, 16384 x 4097 does not.
  if (image->width == 0 || image->height == 0 || image->width > IMAGE_MAX_SIDE ||
      image->height > IMAGE_MAX_SIDE ||
      static_cast<int64_t>(image->width) * image->height > IMAGE_MAX_PIXELS) {
    *error = std::string(name) + ": a picture of " + std::to_string(image->width) + " x " +
             std::to_string(image->height) + " pixels is not drawn (at most " +
             std::to_string(IMAGE_MAX_SIDE) + " on a side)";
    png_image_free(image);
    return false;
  }
  // Must be set before PNG_IMAGE_SIZE, which works out the byte count from the format.
  image->format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(*image));
  if (png_image_finish_read(image, nullptr, pixels.data(), 0, nullptr) == 0) {
    *error = std::string(name) + ": not a readable PNG: " + image->message;
    png_image_free(image);
    return false;
  }
  // Reached only after a full decode, so size and pixels change together.
  self->width = static_cast<int>(image->width);
  self->height = static_cast<int>(image->height);
  self->pixels.swap(pixels);
  return true;
}

bool Image_loadPngMemory(Image* self, const void* data, size_t size, const char* name,
                         std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data, size) == 0) {
    *error = std::string(name) + ": not a readable PNG: " + image.message;
    png_image_free(&image);
    return false;
  }
  return finishRead(self, &image, name, error);
}

bool Image_loadPngFile(Image* self, const char* path, std::string* error) {
  // A directory, a device or a pipe is never opened: /dev/zero would be read for ever.
  struct stat status {};
  if (stat(path, &status) != 0) {
    *error = std::string(path) + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = std::string(path) + ": not a regular file";
    return false;
  }
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    *error = std::string(path) + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  bool read = false;
  if (png_image_begin_read_from_stdio(&image, file) == 0) {
    *error = std::string(path) + ": not a readable PNG: " + image.message;
    png_image_free(&image);
  } else {
    read = finishRead(self, &image, path, error);
  }
  // libpng does not close a stream it was given, and finishRead still reads from it, so it is
  // closed only here, on success and failure alike.
  std::fclose(file);
  return read;
}

}  // namespace veltrane
