/*
 * Turns a Scene into WebGL draw calls with two programs, one for textured tiles and one for plain
 * coloured triangles and lines. Setup links the programs and makes the buffers, then the level's
 * textures are added in the order the tiles index them. Each frame clears the canvas, draws the
 * tiles in batches, and then draws rects and lines from one shared vertex list. Both paths rebuild
 * their list from the scene and copy it into a GL buffer that grows only when a frame needs more
 * room.
 */
#include "WebGLScene.h"

#include <cstddef>
#include <cstdio>

namespace veltrane {

// Applies the scale in view.xy and the offset in view.zw, so the projection needs no matrix;
// setView computes both.
static const char* const VERTEX_SHADER =
    "attribute vec2 position;\n"
    "attribute vec4 color;\n"
    "uniform vec4 view;\n"
    "varying vec4 vertexColor;\n"
    "void main() {\n"
    "  vertexColor = color;\n"
    "  gl_Position = vec4(position * view.xy + view.zw, 0.0, 1.0);\n"
    "}\n";

static const char* const FRAGMENT_SHADER =
    "precision mediump float;\n"
    "varying vec4 vertexColor;\n"
    "void main() { gl_FragColor = vertexColor; }\n";

static const char* const TILE_VERTEX_SHADER =
    "attribute vec2 position;\n"
    "attribute vec2 texturePosition;\n"
    "attribute vec4 color;\n"
    "uniform vec4 view;\n"
    "varying vec2 textureAt;\n"
    "varying vec4 vertexColor;\n"
    "void main() {\n"
    "  textureAt = texturePosition;\n"
    "  vertexColor = color;\n"
    "  gl_Position = vec4(position * view.xy + view.zw, 0.0, 1.0);\n"
    "}\n";

// The picture is multiplied by the vertex colour, so a white texel leaves the colour alone and a
// white opaque colour leaves the picture unchanged.
static const char* const TILE_FRAGMENT_SHADER =
    "precision mediump float;\n"
    "uniform sampler2D picture;\n"
    "varying vec2 textureAt;\n"
    "varying vec4 vertexColor;\n"
    "void main() { gl_FragColor = texture2D(picture, textureAt) * vertexColor; }\n";

// Returns 0 on failure, which GL never gives to a real shader, so callers can test for it.
static GLuint compileShader(GLenum type, const char* source) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    char log[512] = "";
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    std::fprintf(stderr, "veltrane: a shader did not compile: %s\n", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// The program of the two shaders; 0, with a message on stderr, when they do not compile or link.
static GLuint linkProgram(const char* vertexSource, const char* fragmentSource) {
  // Both shaders are compiled before either result is tested, so one run reports the errors of
  // both.
  const GLuint vertexShader = compileShader(GL_VERTEX_SHADER, vertexSource);
  const GLuint fragmentShader = compileShader(GL_FRAGMENT_SHADER, fragmentSource);
  if (vertexShader == 0 || fragmentShader == 0) {
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertexShader);
  glAttachShader(program, fragmentShader);
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    char log[512] = "";
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    std::fprintf(stderr, "veltrane: the shaders did not link: %s\n", log);
    return 0;
  }
  return program;
}

// Nearest filtering keeps a tile's pixels square and sharp at any size; clamping lets a picture
// of any size be a WebGL 1 texture.
static GLuint makeTexture() {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  // The texture is still bound on return; callers rely on this to fill it straight away.
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

bool WebGLScene_init(WebGLScene* self) {
  // Both programs are linked before the test, so a failure in the first does not hide one in the
  // second.
  self->program = linkProgram(VERTEX_SHADER, FRAGMENT_SHADER);
  self->tileProgram = linkProgram(TILE_VERTEX_SHADER, TILE_FRAGMENT_SHADER);
  if (self->program == 0 || self->tileProgram == 0) {
    return false;
  }
  self->tilePositionAttribute = glGetAttribLocation(self->tileProgram, "position");
  self->tileTextureAttribute = glGetAttribLocation(self->tileProgram, "texturePosition");
  self->tileColorAttribute = glGetAttribLocation(self->tileProgram, "color");
  self->tileViewUniform = glGetUniformLocation(self->tileProgram, "view");
  glGenBuffers(1, &self->tileBuffer);
  // Zero makes the first frame with tiles allocate the buffer's storage.
  self->tileBufferCapacity = 0;
  self->whiteTexture = makeTexture();
  const uint8_t white[4] = {255, 255, 255, 255};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
  glBindTexture(GL_TEXTURE_2D, 0);
  self->positionAttribute = glGetAttribLocation(self->program, "position");
  self->colorAttribute = glGetAttribLocation(self->program, "color");
  self->viewUniform = glGetUniformLocation(self->program, "view");
  glGenBuffers(1, &self->buffer);
  self->bufferCapacity = 0;
  // Room for the arena's frame at once, so the steady state never grows the list.
  self->vertices.reserve(1024);
  return true;
}

// Counts the lists' capacities rather than their sizes, so it works before a frame is filled: room
// for 100 rects and 20 lines gives 640 vertices.
void WebGLScene_reserve(WebGLScene* self, const Scene* frame) {
  // Six vertices a rect (two triangles), two a line.
  self->vertices.reserve(6 * frame->rects.capacity() + 2 * frame->lines.capacity());
}

static void addVertex(WebGLScene* self, float x, float y, Color color) {
  self->vertices.push_back(webVertex{x, y, color});
}

// Textures are appended in the drawing's order, because a tile's texture number indexes this list
// directly. The upload callback gets no texture name and must write to the one that is bound.
void WebGLScene_makeTextures(WebGLScene* self, const LevelDrawing* drawing,
                             void (*upload)(const levelTexture* texture)) {
  for (const levelTexture& texture : drawing->textures) {
    self->textures.push_back(makeTexture());
    upload(&texture);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  // A drawing without tiles leaves the background as it was.
  if (drawing->drawsTiles) {
    self->background = drawing->background;
  }
  self->tileVertices.reserve(drawing->tilesInViewBound * 6);
}

// The orthographic projection of the view, as a scale and an offset per axis.
static void setView(GLint uniform, const View& v) {
  // Maps left to -1 and right to 1, and likewise bottom and top. With left 0 and right 20 the
  // scale is 0.1 and the offset -1, so x = 20 lands on 1. The view must have a width and height
  // other than zero, since both are divisors.
  const float viewWidth = v.right - v.left;
  const float viewHeight = v.top - v.bottom;
  glUniform4f(uniform, 2.0f / viewWidth, 2.0f / viewHeight, -(v.right + v.left) / viewWidth,
              -(v.top + v.bottom) / viewHeight);
}

// The tiles as two triangles each, in batches that share a texture, blended over one another.
static void drawTiles(WebGLScene* self, const Scene* frame) {
  self->tileVertices.clear();
  for (const sceneTile& t : frame->tiles) {
    // Corners 0, 1, 2 and 0, 2, 3 form two triangles that share the diagonal from corner 0 to
    // corner 2.
    for (int k : {0, 1, 2, 0, 2, 3}) {
      self->tileVertices.push_back(
          webTileVertex{t.corners[k].x, t.corners[k].y, t.u[k], t.v[k], t.color});
    }
  }
  glBindBuffer(GL_ARRAY_BUFFER, self->tileBuffer);
  // The buffer takes the list's capacity, not its size. If 480 vertices sit in a list with room
  // for 600, the buffer gets 600, and a later frame of 540 is written without reallocating.
  if (self->tileVertices.size() > self->tileBufferCapacity) {
    self->tileBufferCapacity = self->tileVertices.capacity();
    glBufferData(GL_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(self->tileBufferCapacity * sizeof(webTileVertex)), nullptr,
                 GL_DYNAMIC_DRAW);
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0,
                  static_cast<GLsizeiptr>(self->tileVertices.size() * sizeof(webTileVertex)),
                  self->tileVertices.data());
  glUseProgram(self->tileProgram);
  setView(self->tileViewUniform, frame->view);
  const GLuint position = static_cast<GLuint>(self->tilePositionAttribute);
  const GLuint texturePosition = static_cast<GLuint>(self->tileTextureAttribute);
  const GLuint color = static_cast<GLuint>(self->tileColorAttribute);
  glEnableVertexAttribArray(position);
  glEnableVertexAttribArray(texturePosition);
  glEnableVertexAttribArray(color);
  // Attribute pointers refer to the buffer bound at the time of the call, so tileBuffer has to be
  // bound before these lines.
  glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, sizeof(webTileVertex),
                        reinterpret_cast<const void*>(offsetof(webTileVertex, x)));
  glVertexAttribPointer(texturePosition, 2, GL_FLOAT, GL_FALSE, sizeof(webTileVertex),
                        reinterpret_cast<const void*>(offsetof(webTileVertex, u)));
  glVertexAttribPointer(color, 4, GL_FLOAT, GL_FALSE, sizeof(webTileVertex),
                        reinterpret_cast<const void*>(offsetof(webTileVertex, color)));
  glEnable(GL_BLEND);
  // Alpha is the tile's weight: at 0.25 a quarter of the tile's colour is added to three quarters
  // of what lies behind it.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  size_t first = 0;
  const size_t count = frame->tiles.size();
  // Only neighbouring tiles are batched, since sorting by texture would change which tile covers
  // which. Textures 2, 2, 5, 2 give three draws: tiles 0 and 1, then tile 2, then tile 3.
  while (first < count) {
    const int32_t texture = frame->tiles[first].texture;
    size_t end = first + 1;
    while (end < count && frame->tiles[end].texture == texture) {
      ++end;
    }
    // A negative texture number means the tile has no picture, so the white texel lets its colour
    // through unchanged.
    glBindTexture(GL_TEXTURE_2D,
                  texture < 0 ? self->whiteTexture : self->textures[static_cast<size_t>(texture)]);
    // Tile indices become vertex indices by the six vertices pushed for each tile above.
    glDrawArrays(GL_TRIANGLES, static_cast<GLint>(first * 6),
                 static_cast<GLsizei>((end - first) * 6));
    first = end;
  }
  // Blending is on for tiles alone; the rects and lines that follow replace what is under them,
  // whatever their alpha.
  glDisable(GL_BLEND);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The other program reads its own attributes only.
  glDisableVertexAttribArray(texturePosition);
}

void WebGLScene_draw(WebGLScene* self, const Scene* frame, uint32_t width, uint32_t height) {
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glClearColor(self->background.red, self->background.green, self->background.blue, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // A canvas with no height has no aspect ratio and nothing to show.
  if (!frame->view.projected) {
    return;
  }

  // Tiles go first, so that rects and lines appear on top; there is no depth test to order them.
  if (!frame->tiles.empty()) {
    drawTiles(self, frame);
  }

  // Each rect as two triangles sharing the bottom-left to top-right diagonal, counter-clockwise.
  self->vertices.clear();
  for (const sceneRect& r : frame->rects) {
    addVertex(self, r.left, r.bottom, r.color);
    addVertex(self, r.right, r.bottom, r.color);
    addVertex(self, r.right, r.top, r.color);
    addVertex(self, r.left, r.bottom, r.color);
    addVertex(self, r.right, r.top, r.color);
    addVertex(self, r.left, r.top, r.color);
  }
  // Marks where the rects' vertices end and the lines' begin, as both share one list and one
  // buffer. Two rects and three lines give 12 triangle vertices, then 6 line vertices starting at
  // 12.
  const size_t triangleVertices = self->vertices.size();
  for (const sceneLine& l : frame->lines) {
    addVertex(self, l.from.x, l.from.y, l.color);
    addVertex(self, l.to.x, l.to.y, l.color);
  }
  const size_t lineVertices = self->vertices.size() - triangleVertices;
  // Any tiles are already drawn by now, so a frame of tiles alone ends here.
  if (self->vertices.empty()) {
    return;
  }

  glBindBuffer(GL_ARRAY_BUFFER, self->buffer);
  const GLsizeiptr bytes = static_cast<GLsizeiptr>(self->vertices.size() * sizeof(webVertex));
  // The GL buffer is reallocated only when a frame outgrows it; otherwise overwritten in place.
  if (self->vertices.size() > self->bufferCapacity) {
    self->bufferCapacity = self->vertices.capacity();
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(self->bufferCapacity * sizeof(webVertex)),
                 nullptr, GL_DYNAMIC_DRAW);
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, self->vertices.data());

  glUseProgram(self->program);
  setView(self->viewUniform, frame->view);
  // Attribute arrays belong to the context and not to a program, so they are pointed at this
  // buffer again each frame, after drawTiles may have aimed them at its own.
  const GLuint position = static_cast<GLuint>(self->positionAttribute);
  const GLuint color = static_cast<GLuint>(self->colorAttribute);
  glEnableVertexAttribArray(position);
  glEnableVertexAttribArray(color);
  glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, sizeof(webVertex),
                        reinterpret_cast<const void*>(offsetof(webVertex, x)));
  glVertexAttribPointer(color, 4, GL_FLOAT, GL_FALSE, sizeof(webVertex),
                        reinterpret_cast<const void*>(offsetof(webVertex, color)));
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(triangleVertices));
  // The lines are drawn after the triangles, so they stay visible over the rects.
  if (lineVertices > 0) {
    glDrawArrays(GL_LINES, static_cast<GLint>(triangleVertices),
                 static_cast<GLsizei>(lineVertices));
  }
}

}  // namespace veltrane
