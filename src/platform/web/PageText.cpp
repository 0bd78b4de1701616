#include "PageText.h"

#include <emscripten/emscripten.h>

namespace veltrane {

// Sizes the text canvas to the drawing buffer and clears it; creates it over #canvas on first use.
EM_JS(void, pageTextBegin, (int width, int height), {
  let layer = document.getElementById("text");
  if (!layer) {
    layer = document.createElement("canvas");
    layer.id = "text";
    layer.style.cssText =
        "position:fixed;left:0;top:0;width:100vw;height:100vh;pointer-events:none";
    document.body.appendChild(layer);
  }
  if (layer.width != width || layer.height != height) {
    layer.width = width;
    layer.height = height;
  }
  const context = layer.getContext("2d");
  context.clearRect(0, 0, width, height);
  // The desktop's font is 8 x 13 pixels; a 13 pixel monospace face takes about the same room.
  context.font = "13px monospace";
  context.textBaseline = "alphabetic";
});

// One line with its baseline's left end at (x, y), y counted up from the bottom as in the scene.
EM_JS(void, pageTextLine, (float x, float y, int red, int green, int blue, const char* text), {
  const layer = document.getElementById("text");
  const context = layer.getContext("2d");
  context.fillStyle = "rgb(" + red + "," + green + "," + blue + ")";
  context.fillText(UTF8ToString(text), x, layer.height - y);
});

static int channelOf(float value) { return static_cast<int>(value * 255.0f + 0.5f); }

static bool hadText = false;

void PageText_draw(const Scene* frame, uint32_t width, uint32_t height) {
  if (frame->texts.empty() && !hadText) {
    return;
  }
  pageTextBegin(static_cast<int>(width), static_cast<int>(height));
  for (const sceneText& t : frame->texts) {
    pageTextLine(t.x, t.y, channelOf(t.color.red), channelOf(t.color.green),
                 channelOf(t.color.blue), t.text);
  }
  hadText = !frame->texts.empty();
}

}  // namespace veltrane
