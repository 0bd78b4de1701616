#pragma once
// The browser's drawing path: submits a Scene to WebGL 1 as one buffer of coloured triangles and
// lines. Only this unit and the entry point talk to WebGL.
#include <GLES2/gl2.h>

#include <cstdint>
#include <vector>

#include "Scene.h"

namespace veltrane {

// One corner as the vertex shader reads it: world position, then colour.
struct webVertex {
  float x;      // world x
  float y;      // world y
  Color color;  // its colour, 0 to 1 per channel
};

// The GL objects and the vertex list, built once and reused every frame.
struct WebGLScene {
  GLuint program;                   // colours each vertex, projected by the view uniform
  GLuint buffer;                    // the frame's vertices: the rects' triangles, then the lines
  GLint positionAttribute;          // location of the world position
  GLint colorAttribute;             // location of the colour
  GLint viewUniform;                // scale in xy, offset in zw: world to clip space
  std::vector<webVertex> vertices;  // keeps its capacity from frame to frame
  size_t bufferCapacity;            // vertices the GL buffer holds without being reallocated
};

// Compiles the shaders and makes the buffer in the current context; false, with a message on
// stderr, when the context refuses them.
bool WebGLScene_init(WebGLScene* self);

// Gives the vertex list room for a frame as large as the scene's lists can hold without growing.
void WebGLScene_reserve(WebGLScene* self, const Scene* frame);

// Clears the drawing buffer to black and draws the frame into a drawing buffer of that size.
void WebGLScene_draw(WebGLScene* self, const Scene* frame, uint32_t width, uint32_t height);

}  // namespace veltrane
