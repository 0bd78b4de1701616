#pragma once
// The browser's drawing path: submits a Scene to WebGL 1: a map's tiles as textured triangles,
// then one buffer of coloured triangles and lines. Only this unit, the pictures and the entry
// point talk to WebGL.
#include <GLES2/gl2.h>

#include <cstdint>
#include <vector>

#include "view/LevelDrawing.h"
#include "view/Scene.h"

namespace veltrane {

// One corner of a tile as the tiles' vertex shader reads it: world position, texture position,
// colour.
struct webTileVertex {
  float x;      // world x
  float y;      // world y
  float u;      // texture x, 0 to 1
  float v;      // texture y, 0 at the picture's top row
  Color color;  // multiplies the picture; its alpha is the opacity
};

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
  GLuint tileProgram;               // a picture times a colour, blended over what is drawn
  GLuint tileBuffer;                // the frame's tiles as triangles
  GLint tilePositionAttribute;      // location of the world position
  GLint tileTextureAttribute;       // location of the texture position
  GLint tileColorAttribute;         // location of the colour
  GLint tileViewUniform;            // as viewUniform
  std::vector<webTileVertex> tileVertices;  // keeps its capacity from frame to frame
  size_t tileBufferCapacity;                // vertices tileBuffer holds without reallocation
  std::vector<GLuint> textures;             // the level's pictures, by the drawing's index
  GLuint whiteTexture;                      // one white texel, for tiles drawn as colour alone
  Color background;                         // the buffer's clear colour: black, or the map's own
};

// Compiles the shaders and makes the buffer in the current context; false, with a message on
// stderr, when the context refuses them.
bool WebGLScene_init(WebGLScene* self);

// Makes the textures of the drawing's pictures, each handed over by upload (which fills the
// bound texture), takes its background, and sizes the lists for its largest frame.
void WebGLScene_makeTextures(WebGLScene* self, const LevelDrawing* drawing,
                             void (*upload)(const levelTexture* texture));

// Gives the vertex list room for a frame as large as the scene's lists can hold without growing.
void WebGLScene_reserve(WebGLScene* self, const Scene* frame);

// Clears the drawing buffer to the background and draws the frame into a drawing buffer of that
// size.
void WebGLScene_draw(WebGLScene* self, const Scene* frame, uint32_t width, uint32_t height);

}  // namespace veltrane
