/*
 * Turns a Scene's rects and lines into one list of coloured vertices and draws it through one
 * shader program and one GL buffer. Init must succeed before the first draw, since it makes the
 * program, the attribute and uniform locations and the buffer name that draw uses. Each draw
 * rebuilds the vertex list, rects first and lines after, uploads it whole, then issues one call
 * per primitive type over its own range. World coordinates go up unchanged; the vertex shader
 * projects them.
 */
#include "WebGLScene.h"

#include <cstddef>
#include <cstdio>

namespace veltrane {

static const char* const VERTEX_SHADER =
    "attribute vec2 position;\n"
    "attribute vec4 color;\n"
    "uniform vec4 view;\n"
    "varying vec4 vertexColor;\n"
    "void main() {\n"
    "  vertexColor = color;\n"
    "  gl_Position = vec4(position * view.xy + view.zw, 0.0, 1.0);\n"
    "}\n";

// GLSL ES gives fragment shaders no default float precision, so without the precision line this
// would not compile.
static const char* const FRAGMENT_SHADER =
    "precision mediump float;\n"
    "varying vec4 vertexColor;\n"
    "void main() { gl_FragColor = vertexColor; }\n";

// Returns 0 on failure, which GL never uses as a shader's name, so callers can test for it.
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

bool WebGLScene_init(WebGLScene* self) {
  // Both shaders are compiled before either is checked, so one run reports the errors of both.
  const GLuint vertexShader = compileShader(GL_VERTEX_SHADER, VERTEX_SHADER);
  const GLuint fragmentShader = compileShader(GL_FRAGMENT_SHADER, FRAGMENT_SHADER);
  if (vertexShader == 0 || fragmentShader == 0) {
    return false;
  }
  self->program = glCreateProgram();
  glAttachShader(self->program, vertexShader);
  glAttachShader(self->program, fragmentShader);
  glLinkProgram(self->program);
  GLint linked = GL_FALSE;
  glGetProgramiv(self->program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    char log[512] = "";
    glGetProgramInfoLog(self->program, sizeof log, nullptr, log);
    std::fprintf(stderr, "veltrane: the shaders did not link: %s\n", log);
    return false;
  }
  self->positionAttribute = glGetAttribLocation(self->program, "position");
  self->colorAttribute = glGetAttribLocation(self->program, "color");
  self->viewUniform = glGetUniformLocation(self->program, "view");
  glGenBuffers(1, &self->buffer);
  // Zero makes the first draw that has vertices allocate the buffer's storage, as glGenBuffers
  // only makes a name.
  self->bufferCapacity = 0;
  // Room for the arena's frame at once, so the steady state never grows the list.
  self->vertices.reserve(1024);
  return true;
}

void WebGLScene_reserve(WebGLScene* self, const Scene* frame) {
  // Six vertices a rect (two triangles), two a line.
  self->vertices.reserve(6 * frame->rects.capacity() + 2 * frame->lines.capacity());
}

static void addVertex(WebGLScene* self, float x, float y, Color color) {
  self->vertices.push_back(webVertex{x, y, color});
}

void WebGLScene_draw(WebGLScene* self, const Scene* frame, uint32_t width, uint32_t height) {
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // A canvas with no height has no aspect ratio and nothing to show.
  if (!frame->view.projected) {
    return;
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
  // Marks where the lines begin: two rects and one line give 12 triangle vertices, then 2 line
  // vertices starting at index 12.
  const size_t triangleVertices = self->vertices.size();
  for (const sceneLine& l : frame->lines) {
    addVertex(self, l.from.x, l.from.y, l.color);
    addVertex(self, l.to.x, l.to.y, l.color);
  }
  const size_t lineVertices = self->vertices.size() - triangleVertices;
  if (self->vertices.empty()) {
    return;
  }

  glBindBuffer(GL_ARRAY_BUFFER, self->buffer);
  const GLsizeiptr bytes = static_cast<GLsizeiptr>(self->vertices.size() * sizeof(webVertex));
  // The GL buffer is reallocated only when a frame outgrows it; otherwise overwritten in place.
  if (self->vertices.size() > self->bufferCapacity) {
    // Sized by the list's capacity rather than its size, so later frames that fit the list's
    // present allocation fit the GL buffer too.
    self->bufferCapacity = self->vertices.capacity();
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(self->bufferCapacity * sizeof(webVertex)),
                 nullptr, GL_DYNAMIC_DRAW);
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, self->vertices.data());

  glUseProgram(self->program);
  // The orthographic projection of the view, as a scale and an offset per axis.
  const View& v = frame->view;
  const float viewWidth = v.right - v.left;
  const float viewHeight = v.top - v.bottom;
  // Maps the view's edges to -1 and 1. With left 0 and right 20 the scale is 0.1 and the offset
  // -1, so x = 0 lands on -1 and x = 20 on 1.
  glUniform4f(self->viewUniform, 2.0f / viewWidth, 2.0f / viewHeight,
              -(v.right + v.left) / viewWidth, -(v.top + v.bottom) / viewHeight);
  const GLuint position = static_cast<GLuint>(self->positionAttribute);
  const GLuint color = static_cast<GLuint>(self->colorAttribute);
  glEnableVertexAttribArray(position);
  glEnableVertexAttribArray(color);
  // The last argument is a byte offset into the buffer bound to GL_ARRAY_BUFFER at this call, so
  // the bind above must come first.
  glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, sizeof(webVertex),
                        reinterpret_cast<const void*>(offsetof(webVertex, x)));
  glVertexAttribPointer(color, 4, GL_FLOAT, GL_FALSE, sizeof(webVertex),
                        reinterpret_cast<const void*>(offsetof(webVertex, color)));
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(triangleVertices));
  if (lineVertices > 0) {
    glDrawArrays(GL_LINES, static_cast<GLint>(triangleVertices),
                 static_cast<GLsizei>(lineVertices));
  }
}

}  // namespace veltrane
