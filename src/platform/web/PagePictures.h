#pragma once
// The levels' tileset pictures on the page: decoded by the browser before the program starts
// (pictures.js), asked for by path when a level is loaded, and handed to WebGL as they are.
#include <string>

#include "view/Image.h"

namespace veltrane {

// The size of the bundled picture at path, its pixels left with the browser; false with one line
// in error when the page holds no readable picture there. A LevelImageLoader.
bool PagePictures_load(Image* out, const char* path, std::string* error);

// Hands the picture at path to the texture bound to GL_TEXTURE_2D, as its level 0.
void PagePictures_upload(const char* path);

}  // namespace veltrane
