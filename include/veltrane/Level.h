#pragma once
// A level: a map saved by the Tiled editor (TMX or JSON, with its external tilesets and
// templates), or a level of an LDtk project, turned into the static boxes, the start and the bounds
// the simulation and the view need, the tile layers and objects a game draws and spawns from, or
// into one line that says what is wrong with it. No window, no GL; docs/levels.md describes how a
// map becomes a world.
//
// World units: one map cell is one unit along each axis, x to the right, y up, the origin at the
// centre of the map's rectangle (of an infinite map, of what it holds). Pixel sizes that the
// editor writes (tilesets, tile offsets) are kept in pixels and say so.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <veltrane/CollisionSystem.h>
#include <veltrane/CollisionWorld.h>

namespace veltrane {

// The most static boxes a level may have: 4096 x 4096 tiles' worth.
static const int LEVEL_MAX_BOXES = 16777216;

// The most tile cells all tile layers of a level may hold together: 4096 x 4096 x 4.
static const int64_t LEVEL_MAX_CELLS = 67108864;

// The flip flags in a global tile id's top bits; the rest is the id (0: no tile).
static const uint32_t LEVEL_FLIPPED_HORIZONTALLY = 0x80000000u;
static const uint32_t LEVEL_FLIPPED_VERTICALLY = 0x40000000u;
static const uint32_t LEVEL_FLIPPED_DIAGONALLY = 0x20000000u;  // x and y swapped, done first
static const uint32_t LEVEL_ROTATED_HEXAGONAL = 0x10000000u;   // means nothing in orthogonal maps
static const uint32_t LEVEL_GID_MASK = 0x0FFFFFFFu;

// Axis-aligned bounds in world units.
struct Bounds {
  float left;    // smallest x
  float bottom;  // smallest y
  float right;   // largest x
  float top;     // largest y
};

// A custom property of the map, a layer, a tile or an object, as the editor wrote it.
struct LevelProperty {
  std::string name;  // its name
  std::string type;  // "string", "int", "float", "bool", "color", "file", "object" or "class"
  std::string
      text;       // the value as text: "true"/"false", "12", "0.5", "#ffaa0000", a path as written
  double number;  // int, float and object: the value; bool: 1 or 0; other types: 0
};

// What an object is.
enum LevelShape {
  LEVEL_SHAPE_RECTANGLE,  // a plain object
  LEVEL_SHAPE_ELLIPSE,    // inside its rectangle
  LEVEL_SHAPE_POINT,      // at the rectangle's position, of size 0
  LEVEL_SHAPE_POLYGON,    // its rectangle bounds the points
  LEVEL_SHAPE_POLYLINE,   // its rectangle bounds the points
  LEVEL_SHAPE_TEXT,       // a text box
  LEVEL_SHAPE_TILE,       // a tile drawn over its rectangle (gid says which)
};

// An object of an object layer, with its template's fields and properties filled in.
struct LevelObject {
  int id;            // unique in the map (0 if the file gave none)
  std::string name;  // its name
  std::string type;  // its class (`class` since Tiled 1.9, `type` before)
  LevelShape shape;  // what it is
  Vector2 position;  // bottom-left corner of its rectangle, world units
  float width;       // of its rectangle, world units (0 for points)
  float height;      // of its rectangle, world units (0 for points)
  float rotation;    // degrees clockwise about its top-left (a tile object's: bottom-left) corner
  uint32_t gid;      // LEVEL_SHAPE_TILE: the tile with its flip flags
  bool visible;      // its own flag (the layer's is on the layer)
  int layer;         // index in Level::layers of its object layer
  std::vector<LevelProperty> properties;  // its own, then its template's, then its tile's
};

// A rectangle of cells of a tile layer: the whole layer of a finite map, a chunk of an infinite
// one.
struct LevelTileChunk {
  int64_t column;              // its first column, counted in cells from the map's top-left cell
  int64_t row;                 // its first row, counted downwards from the map's top-left cell
  int64_t columns;             // its width in cells
  int64_t rows;                // its height in cells
  Vector2 topLeft;             // world position of its top-left corner, the layer's offset applied
  std::vector<uint32_t> gids;  // row by row from the top, left to right; flip flags kept
};

// What a layer is.
enum LevelLayerKind {
  LEVEL_LAYER_TILES,    // chunks of cells
  LEVEL_LAYER_OBJECTS,  // a range of Level::objects
  LEVEL_LAYER_IMAGE,    // a picture; nothing solid
};

// A layer in drawing order (bottom first); groups are flattened into what they hold.
struct LevelLayer {
  LevelLayerKind kind;                    // what it holds
  std::string name;                       // its name, groups' names not included
  bool visible;                           // its own flag and every enclosing group's
  float opacity;                          // its own times every enclosing group's, 0 to 1
  Vector2 offset;                         // world units, groups' added (already in topLeft)
  bool solid;                             // whether the collision rules made it solid
  std::vector<LevelTileChunk> chunks;     // LEVEL_LAYER_TILES: its cells
  int firstObject;                        // LEVEL_LAYER_OBJECTS: its first index in objects
  int objectCount;                        // LEVEL_LAYER_OBJECTS: how many follow
  std::string image;                      // LEVEL_LAYER_IMAGE: the picture's path, as for tilesets
  std::vector<LevelProperty> properties;  // its own custom properties
  std::string type;                       // its class (Tiled 1.9 and later), empty if none
};

// An image of its own for one tile of a collection of images (a tileset without a sheet).
struct LevelTileImage {
  int id;             // the tile's local id
  std::string image;  // the path, resolved as the tileset's image
  int width;          // pixels
  int height;         // pixels
};

// What a tileset says of one of its tiles for a game: its class and its own properties. A tile of
// class "one-way" makes one-way boxes (Level_buildWorld, the platformer).
struct LevelTile {
  int id;                                 // the tile's local id
  std::string type;                       // its class (`type` before Tiled 1.9), empty if none
  std::vector<LevelProperty> properties;  // its own custom properties
};

// A tileset as drawing needs it. Tile id - firstGid of a sheet is at column id % columns, row
// id / columns; its pixels start at (margin + column * (tileWidth + spacing), margin + row *
// (tileHeight + spacing)). A tile is drawn with its bottom-left corner on its cell's
// bottom-left corner, tileWidth / Level::tileWidth units wide, moved by the tile offset.
struct LevelTileset {
  uint32_t firstGid;                       // the first global id it covers
  int tileCount;                           // how many ids it covers
  std::string name;                        // its name
  int tileWidth;                           // pixels
  int tileHeight;                          // pixels
  int columns;                             // tiles in a row of the sheet (0: a collection)
  int spacing;                             // pixels between tiles of the sheet
  int margin;                              // pixels around the sheet's tiles
  float offsetX;                           // tile offset, pixels, to the right
  float offsetY;                           // tile offset, pixels, downwards (as the editor)
  bool renderAtGridSize;                   // tilerendersize "grid": drawn at the map's cell size
  std::string image;                       // the sheet, as the program opens it (the folder of
                                           // the file naming it joined on); empty if none
  int imageWidth;                          // pixels, as the file says (0 if it does not)
  int imageHeight;                         // pixels, as the file says (0 if it does not)
  uint32_t transparentColor;               // 0xffRRGGBB: the sheet's pixels not drawn; 0 if none
  std::vector<LevelTileImage> tileImages;  // collections: each tile's own image
  std::vector<LevelTile> tiles;            // the tiles with a class or properties, by id
};

// A property read from an LDtk field has the types above for Int, Float, Bool, String (enums and
// multiline text too), Color and FilePath; other fields keep the editor's type ("Point",
// "Array<Int>", "EntityRef") with their value as JSON text.

// A loaded level.
struct Level {
  std::vector<staticObject> staticObjects;  // the solid boxes, in tie order
  std::vector<int> staticObjectLayers;      // per solid box: the index in layers it came from
  std::vector<int> staticObjectObjects;     // per solid box: its index in objects, or -1 (a tile)
  std::vector<uint32_t> staticObjectTiles;  // per solid box: the gid of its tile (flags kept), or
                                            // 0 for a rectangle object
  Vector2 start;                            // bottom-left corner of the 1 x 1 box at the start
  Bounds bounds;                            // the map's rectangle, extended over every solid box
  std::vector<std::string> warnings;        // lines for standard error: skipped objects, notes
  float tileWidth;                          // the map's cell, pixels
  float tileHeight;                         // the map's cell, pixels
  std::vector<LevelProperty> properties;    // the map's own custom properties
  std::vector<LevelLayer> layers;           // every layer, in drawing order, groups flattened
  std::vector<LevelObject> objects;         // every object, layer by layer in file order
  std::vector<LevelTileset> tilesets;       // by increasing firstGid
  uint32_t backgroundColor;                 // the map's background, 0xAARRGGBB; 0 when it has none
  std::string identifier;                   // an LDtk project's level: its identifier, else empty
  std::vector<std::string> projectLevels;   // an LDtk project: every level's identifier, in order
};

// Loads the map file at path (TMX or JSON, told apart by content; a gzipped file is
// unpacked first), or one level of an LDtk project: the first, or the one `FILE.ldtk#Identifier`
// names. On failure returns false with one line, naming path, in error.
bool Level_loadFile(Level* self, const char* path, std::string* error);

// Loads a map held in memory; name stands for the file in the error and warning lines, and its
// folder is where external tilesets and templates are looked for.
bool Level_loadMemory(Level* self, const char* data, size_t size, const char* name,
                      std::string* error);

// text as one line for a terminal: each control character (a newline, an escape) written as
// \n, \r, \t or \xHH, so that a path or a name can neither forge a line nor drive the terminal.
// Errors and warnings of the loader come this way already; doing it twice changes nothing.
std::string Level_oneLine(const std::string& text);

// value as --check prints it: %g, with more digits (up to nine) only where needed to read back.
std::string Level_formatNumber(float value);

// The --check line: "NAME: N boxes, start (X, Y), bounds (LEFT, BOTTOM) to (RIGHT, TOP)".
std::string Level_summary(const Level* self, const char* name);

// The --check lines of the level at path, already loaded into self: its summary, or for an LDtk
// project named without a level, one summary per level named "FILE#Identifier", loading each
// of the others in turn (their warnings added to warnings). False, with one line in error, when
// one of them cannot be loaded; the lines before it are kept.
bool Level_checkLines(const Level* self, const char* path, std::vector<std::string>* lines,
                      std::vector<std::string>* warnings, std::string* error);

// The property of that name among properties, or null.
const LevelProperty* Level_findProperty(const std::vector<LevelProperty>& properties,
                                        const char* name);

// A bool property's value, or fallback when there is none of that name and type.
bool Level_boolProperty(const std::vector<LevelProperty>& properties, const char* name,
                        bool fallback);

// An int or float property's value as a float (beyond a float's range, the largest float of its
// sign), or fallback when there is none.
float Level_floatProperty(const std::vector<LevelProperty>& properties, const char* name,
                          float fallback);

// An int property's value (a float one truncated), or fallback when there is none.
int Level_intProperty(const std::vector<LevelProperty>& properties, const char* name, int fallback);

// The tileset that global id gid (flags ignored) belongs to, or null for 0 and unknown ids.
const LevelTileset* Level_tilesetOf(const Level* self, uint32_t gid);

// The class and properties of the tile of global id gid (flags ignored), or null when its
// tileset gives it neither.
const LevelTile* Level_tileOf(const Level* self, uint32_t gid);

// The category Level_buildWorld gives sensor boxes (pickups): a mover passes through them and
// reports them once CollisionWorld_setMoverSensors names it; its walkers are set so.
static const uint32_t LEVEL_SENSOR_CATEGORY = 0x80000000u;

// Which object classes Level_buildWorld makes into what; an object of a class named in none is
// only its record (and its solid box, when the rules made one). Classes compare exactly.
struct LevelWorldFilter {
  std::vector<std::string> walkers;    // movers of the object's rectangle, in object order
  std::vector<std::string> sensors;    // static boxes of LEVEL_SENSOR_CATEGORY (pickups)
  std::vector<std::string> platforms;  // solid static boxes the game moves (lifts)
};

// Where Level_buildWorld put each thing, to steer and read them back by.
struct LevelWorld {
  std::vector<int32_t> boxOfSolid;     // per Level::staticObjects: its static index, or -1
  std::vector<int32_t> boxOfObject;    // per Level::objects: its platform or sensor box, or -1
  std::vector<int32_t> moverOfObject;  // per Level::objects: its walker's mover id, or -1
};

// Builds world from the level: its solid boxes in order (those of objects whose class the filter
// names left out), one-way where the box's tile, object or layer has class "one-way"; then, in
// object order, each object of a platform or sensor class as a static box and each walker as a
// mover, of the object's rectangle (objects of no area are skipped). The movers the world held
// stay, before the walkers.
void Level_buildWorld(const Level* self, const LevelWorldFilter* filter, CollisionWorld* world,
                      LevelWorld* out);

}  // namespace veltrane
