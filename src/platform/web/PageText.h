#pragma once
// The scene's text lines, drawn by the browser into a 2D canvas laid over the WebGL one: the page
// has no bitmap font of its own, and the browser's text is sharper at any pixel ratio.
#include <cstdint>

#include "view/Scene.h"

namespace veltrane {

// Clears the text layer to the drawing buffer's size and draws the frame's text on it. A frame
// with no text after one without costs nothing.
void PageText_draw(const Scene* frame, uint32_t width, uint32_t height);

}  // namespace veltrane
