/*
 * Answers for level pictures that the browser has already decoded and that the page keeps in
 * Module.pagePictures under their paths. Loading copies out only a picture's size or the reason it
 * failed; the pixels stay in JavaScript until the upload hands them to WebGL, so a path has to
 * load successfully before it is uploaded.
 */
#include "PagePictures.h"

#include <emscripten/emscripten.h>

namespace veltrane {

// 1 and the size for a decoded picture; 0 and the reason in why (size bytes) for another. (The C
// preprocessor reads JavaScript's === as two tokens, so this uses ==.)
EM_JS(int, pagePictureSize, (const char* path, int* width, int* height, char* why, int size), {
  const pictures = Module.pagePictures || {};
  const picture = pictures[UTF8ToString(path)];
  if (!picture || typeof picture == "string") {
    // A string entry is itself the reason for the failure; a missing entry gets the fixed message.
    // Either is cut to fit size bytes with its terminator.
    stringToUTF8(picture || "cannot be read: the page holds no such picture", why, size);
    return 0;
  }
  HEAP32[width >> 2] = picture.width;
  HEAP32[height >> 2] = picture.height;
  return 1;
});

// Colours and alpha go over unconverted and unmultiplied, as the tiles' blending by source alpha
// expects.
EM_JS(void, pagePictureUpload, (const char* path), {
  const picture = Module.pagePictures[UTF8ToString(path)];
  GLctx.pixelStorei(GLctx.UNPACK_COLORSPACE_CONVERSION_WEBGL, GLctx.NONE);
  GLctx.pixelStorei(GLctx.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  GLctx.texImage2D(GLctx.TEXTURE_2D, 0, GLctx.RGBA, GLctx.RGBA, GLctx.UNSIGNED_BYTE, picture);
});

bool PagePictures_load(Image* out, const char* path, std::string* error) {
  int width = 0;
  int height = 0;
  char why[256] = "";
  if (pagePictureSize(path, &width, &height, why, sizeof why) == 0) {
    *error = std::string(path) + ": " + why;
    return false;
  }
  if (width <= 0 || height <= 0 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) {
    *error = std::string(path) + ": a picture of " + std::to_string(width) + " x " +
             std::to_string(height) + " pixels is not drawn (at most " +
             std::to_string(IMAGE_MAX_SIDE) + " on a side)";
    return false;
  }
  *out = Image{width, height, {}};
  return true;
}

void PagePictures_upload(const char* path) { pagePictureUpload(path); }

}  // namespace veltrane
