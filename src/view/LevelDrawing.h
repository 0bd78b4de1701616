#pragma once
// A map drawn with its own tiles, as the editor shows it: the visible tile layers and tile objects
// in order, flips and layer opacity applied. Built once when the level is loaded (the pictures
// read, the tile objects indexed); each frame then adds only the tiles in view to the scene,
// found from the view's rectangle without visiting the rest of the map. No GL here: the drawing
// paths turn the textures into their own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <veltrane/CollisionGrid.h>
#include <veltrane/Level.h>
#include "Image.h"
#include "Scene.h"

namespace veltrane {

// Scenes are sized at load for views up to this many times as wide as they are tall (96 x 24
// units); a wider window's first frames grow them once.
static const float LEVEL_DRAWING_WIDEST_ASPECT = 4.0f;

// How far, in pixels of the picture, a tile's texture coordinates sit inside its edges: far more
// than the rounding of interpolated coordinates, far less than a pixel.
static const double LEVEL_DRAWING_TEXEL_INSET = 1.0 / 64.0;

// The most pixels a level's pictures may hold together: 256 Mi, a gigabyte of RGBA. A picture
// that would pass it is not kept, and its tiles are drawn as boxes.
static const int64_t LEVEL_DRAWING_MAX_PIXELS = 268435456;

// Reads the picture at path into out; false with one line in error when it cannot. The window
// reads PNG files with libpng, the page asks the browser, tests hand in pictures of their own.
typedef bool (*LevelImageLoader)(Image* out, const char* path, std::string* error);

// One picture the tiles are drawn from.
struct levelTexture {
  std::string path;           // as the level names it
  std::string file;           // the file itself: device and inode, else the path made plain
  Image image;                // its size, and its pixels unless the drawing path holds them itself
  uint32_t transparentColor;  // 0xffRRGGBB: pixels of that colour cleared to transparent; 0: none
};

// A tile of a collection of images, each tile its own picture.
struct levelCollectionTile {
  int id;        // the tile's id within its tileset
  int texture;   // index in LevelDrawing::textures, -1: drawn as a box
  float width;   // world units
  float height;  // world units
};

// A tileset as the frame draws it.
struct levelSheet {
  uint32_t firstGid;                            // the first global id it covers
  uint32_t endGid;                              // one past the last
  int texture;                                  // the sheet's picture; -1: tiles drawn as boxes
  int columns;                                  // tiles in a row of the sheet; 0: a collection
  int tileWidth;                                // pixels
  int tileHeight;                               // pixels
  int spacing;                                  // pixels between the sheet's tiles
  int margin;                                   // pixels around them
  float width;                                  // a tile's width in world units
  float height;                                 // its height in world units
  float offsetX;                                // the tile offset, world units, to the right
  float offsetY;                                // the tile offset, world units, upwards
  std::vector<levelCollectionTile> collection;  // a collection's tiles, by increasing id
};

// The tile objects of one object layer, indexed by where they are.
struct levelObjectIndex {
  int layer;                 // index in Level::layers
  std::vector<int> objects;  // indices in Level::objects, in the layer's order
  CollisionGrid grid;        // each object's rectangle (rotation included), same order
};

// The chunks of an infinite map's tile layer, indexed by where their tiles may reach.
struct levelChunkIndex {
  int layer;           // index in Level::layers
  CollisionGrid grid;  // each chunk's reach, in the layer's order of chunks
};

// Everything a frame needs to draw a level's tiles.
struct LevelDrawing {
  const Level* level;                          // the level it was built from, which outlives it
  bool drawsTiles;                             // some tileset has a picture: tiles, not boxes
  Color background;                            // behind the tiles: the map's colour, else black
  std::vector<levelTexture> textures;          // every picture read, in the level's order
  std::vector<std::string> refusedFiles;       // pictures not read or not kept: tried once each
  std::vector<levelSheet> sheets;              // one per tileset, by increasing first id
  std::vector<levelObjectIndex> objectLayers;  // layers of tile objects, in order
  std::vector<levelChunkIndex> chunkLayers;    // tile layers of more than one chunk, in order
  float reachLeft;                             // how far a tile reaches left of its cell's left
  float reachRight;                            // ... right of its cell's left edge
  float reachBottom;                           // ... below its cell's bottom edge
  float reachTop;                              // ... above its cell's bottom edge
  size_t tilesInViewBound;                     // the most tiles a view of the widest aspect adds
  std::vector<uint8_t> drawnWhereTheyAre;      // by object: 1 for one a world moves, left out of
                                               // its layer and drawn by the frame where it is
};

// Builds the drawing of level, reading each tileset's pictures with load, each file once however
// its path is written. A picture that cannot be read, or would take the pictures past
// LEVEL_DRAWING_MAX_PIXELS, adds a warning to warnings, and the tiles drawn from it are drawn as
// boxes.
void LevelDrawing_build(LevelDrawing* self, const Level* level, LevelImageLoader load,
                        std::vector<std::string>* warnings);

// The sheet of global id gid (flags ignored), or null for an empty cell or an unknown id.
const levelSheet* LevelDrawing_sheetOf(const LevelDrawing* self, uint32_t gid);

// Leaves the level's object (by index) out of its layer: a world moves it (a platform, a walker),
// and the frame draws it where it is with Scene_addLevelObjectAt. Allocates once; call it while
// building the world, not in a frame.
void LevelDrawing_drawWhereItIs(LevelDrawing* self, int32_t object);

// Adds the level's tiles that overlap the scene's view, layer by layer, to the scene's tiles.
void Scene_addLevelTiles(Scene* self, const LevelDrawing* drawing);

// Adds the tile of the level's tile object (by index) with its bottom-left corner at at, as its
// layer draws it (its flips, rotation and the layer's opacity); false for an object that is not
// a visible tile object with a picture, which the caller draws as it draws shapes.
bool Scene_addLevelObjectAt(Scene* self, const LevelDrawing* drawing, int32_t object, Vector2 at);

// Reserves the scene's lists for the drawing's largest frame, so that frames never grow them;
// nothing for a drawing that draws no tiles.
void Scene_reserveFor(Scene* self, const LevelDrawing* drawing);

}  // namespace veltrane
