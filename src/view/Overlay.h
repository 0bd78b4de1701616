#pragma once
// The overlay that shows the collision's reasoning for the last step run: where the step began and
// would have ended, the swept hull between them, each resolved stretch and the face that stopped
// it, the velocity, the grid cells visited, and a panel of numbers. Expressed only as Scene
// content, so that every drawing path shows it the same way. No GL here.
#include <cstddef>
#include <cstdint>

#include <veltrane/CollisionSystem.h>
#include "LevelDrawing.h"
#include "Scene.h"
#include "demo/Crowd.h"
#include "demo/Platformer.h"
#include "demo/Simulation.h"

namespace veltrane {

// Colours chosen to stay readable over the orange boxes and the black background.
static const Color OVERLAY_HULL_COLOR = {0.0f, 1.0f, 1.0f, 1.0f};      // cyan
static const Color OVERLAY_START_COLOR = {1.0f, 1.0f, 1.0f, 1.0f};     // white
static const Color OVERLAY_END_COLOR = {0.0f, 1.0f, 1.0f, 1.0f};       // cyan
static const Color OVERLAY_STRETCH_COLOR = {1.0f, 1.0f, 1.0f, 1.0f};   // white
static const Color OVERLAY_FACE_COLOR = {1.0f, 0.0f, 1.0f, 1.0f};      // magenta
static const Color OVERLAY_VELOCITY_COLOR = {1.0f, 1.0f, 1.0f, 1.0f};  // white
static const Color OVERLAY_CELL_COLOR = {0.35f, 0.55f, 1.0f, 1.0f};    // light blue
static const Color OVERLAY_PANEL_COLOR = {0.0f, 0.0f, 0.0f, 1.0f};     // black
static const Color OVERLAY_TEXT_COLOR = {1.0f, 1.0f, 1.0f, 1.0f};      // white
static const Color OVERLAY_SOLID_COLOR = {1.0f, 1.0f, 0.0f, 1.0f};     // yellow, over any tile

// A step's displacement is at most 1/8 unit, three pixels at the demo's size: drawn this many
// times longer, the top speed shows as an arrow four units long.
static const float OVERLAY_VELOCITY_SCALE = 32.0f;

// The contact face is highlighted as a bar this many pixels thick, centred on the face.
static const float OVERLAY_FACE_PIXELS = 4.0f;

// The contact's axis is drawn out of the face this far, past a box of the demo's size.
static const float OVERLAY_AXIS_PIXELS = 40.0f;

// The panel's text lines; the font is 8 x 13 pixels, a line 15 pixels apart.
static const int OVERLAY_PANEL_LINES = 6;

// The lines the panel adds for a world with contacts (the platformer's): the contact flags, and
// the platform under the box.
static const int OVERLAY_CONTACT_LINES = 2;

// The line the panel adds for a crowd: its size, its world's step time and its threads. A crowd
// is never a platformer's world, so the panel has its contact lines or its crowd line, not both.
static const int OVERLAY_CROWD_LINES = 1;
static_assert(OVERLAY_CROWD_LINES <= OVERLAY_CONTACT_LINES, "the panel's room covers either");
// A session's line, after the contact lines of a platformer's session or a crowd's line.
static const int OVERLAY_SESSION_LINES = 1;

// A block of grid cells a step visited is drawn cell by cell up to this many cells a side; a
// larger one (a motion far beyond the demo's speeds) as its outline alone.
static const int OVERLAY_MOST_CELLS_A_SIDE = 64;

// The most a frame's overlay adds to the scene, from the trace's fixed capacity: per cell block
// its grid lines; the swept hull (at most 16 sides), the two outlines and the velocity's arrow;
// per stretch its line, its mark's two and its axis's one, its face's bar and its axis label;
// and the panel's backing and lines.
static const int OVERLAY_MOST_LINES =
    COLLISION_TRACE_CAPACITY * 2 * (OVERLAY_MOST_CELLS_A_SIDE + 1) + 16 + 8 + 3 +
    COLLISION_TRACE_CAPACITY * 4;
static const int OVERLAY_MOST_RECTS = COLLISION_TRACE_CAPACITY + 1;
// The contact lines or a crowd's, then a session's line.
static const int OVERLAY_MOST_TEXTS =
    COLLISION_TRACE_CAPACITY + OVERLAY_PANEL_LINES + OVERLAY_CONTACT_LINES + OVERLAY_SESSION_LINES;
static const float OVERLAY_LINE_PIXELS = 15.0f;
static const float OVERLAY_MARGIN_PIXELS = 6.0f;

// Whether the overlay is shown, the last step's record, and the per-second counters.
struct Overlay {
  bool shown;               // toggled by the user; false at start, so frames are the plain demo's
  bool traced;              // trace holds a step run while shown
  collisionTrace trace;     // what the collision system did in the last step run while shown
  double windowStart;       // clock time, seconds, when the current one-second count began
  int64_t windowSteps;      // the simulation's step count when it began
  int64_t windowFrames;     // frames counted since it began
  double stepsPerSecond;    // over the last whole second counted; negative until one has passed
  double framesPerSecond;   // the same for frames
  bool hasContacts;         // the world reports contacts: the panel shows the lines below
  uint8_t contactFlags;     // the box's last step: COLLISION_ON_FLOOR, _ON_WALL, _ON_CEILING
  int32_t platform;         // the moving platform under the box (its number), or -1
  int32_t floorObject;      // the static box under the box, or -1
  int32_t crowdMovers;      // movers of the crowd being played, the player's included; 0: none
  int32_t crowdThreads;     // the threads its world steps on
  double crowdStepSeconds;  // how long its world's last step took
  bool worldCounted;        // a collision world stepped the box while shown: the counts below
  int32_t worldStops;       // the contacts that stopped the box in that step
  int32_t worldTested;      // the boxes and movers its filter sees within the step's reach
  char sessionLine[96];     // a two-player session's round trip, prediction and rollbacks, or ""
};

// Notes the box's contacts of the step just run, for the panel.
void Overlay_noteContacts(Overlay* self, uint8_t flags, int32_t platform, int32_t floorObject);

// Shows or hides it; showing starts the counts afresh at now with the simulation's step count.
void Overlay_toggle(Overlay* self, double now, int64_t steps);

// The record the next step writes: the overlay's own while it is shown, none otherwise.
collisionTrace* Overlay_stepTrace(Overlay* self);

// Notes the crowd's last step for the panel: its movers, threads and the world step's time.
void Overlay_noteCrowdStep(Overlay* self, const Crowd* crowd);

// Notes, while the overlay is shown, what a collision world's last step did with its mover id,
// which entered the step as stepped (its velocity the step's motion): the panel's resolutions and
// boxes tested, for worlds that keep no trace.
void Overlay_noteWorldStep(Overlay* self, const CollisionWorld* world, int32_t id,
                           const movingObject* stepped);

// Counts one frame at now; once a second has passed, the rates over it replace the shown ones.
void Overlay_countFrame(Overlay* self, double now, int64_t steps);

// The overlay for the last traced step, added over what the scene holds (after Scene_addWorld).
// The window's size places the panel and the labels, which are in window pixels.
void Scene_addOverlay(Scene* self, const Overlay* overlay, const Simulation* simulation,
                      uint32_t windowWidth, uint32_t windowHeight);

// The panel's backing as Scene_addOverlay places it for this frame, in world units.
sceneRect Overlay_panelRect(const Overlay* overlay, const Simulation* simulation, View view,
                            uint32_t windowWidth, uint32_t windowHeight);

// The outlines of the solid boxes in view, for a level drawn with its tiles, where the boxes
// themselves are not drawn; no part of them inside kept, where the panel's text goes.
void Scene_addSolidOutlines(Scene* self, const Simulation* simulation, sceneRect kept);

// A whole frame, as the window and the page draw it: the view (the arena's fixed one when level is
// null, else one that follows the box within the level's bounds), the world (drawing's tiles when
// it draws them, else the boxes), and over it the overlay when it is shown, which counts the
// frame at now; over tiles, the overlay outlines the solid boxes too.
void Scene_composeFrame(Scene* self, const Simulation* simulation, const Bounds* level,
                        const LevelDrawing* drawing, Overlay* overlay, uint32_t windowWidth,
                        uint32_t windowHeight, double now);

// Gives the scene's lists room for the largest frame of this world in a window of this size,
// overlay included (and its outlines of the solid boxes over a map's tiles, whose tiles
// Scene_reserveFor makes room for), so that no frame allocates. Called after the world is set up
// and whenever the window changes size; a level's room comes from its grid
// (CollisionGrid_mostOverlapping). extraRects: room for more, such as walkers.
void Scene_reserveFrame(Scene* self, const Simulation* simulation, uint32_t windowWidth,
                        uint32_t windowHeight, size_t extraRects = 0);

// Scene_composeFrame for a crowd: its movers drawn over the level and under the player's box.
void Scene_composeCrowdFrame(Scene* self, const Simulation* simulation, const Crowd* crowd,
                             const Bounds* level, const LevelDrawing* drawing, Overlay* overlay,
                             uint32_t windowWidth, uint32_t windowHeight, double now);

// Scene_composeFrame for the platformer: over a map drawn with its tiles the moving platforms as
// boxes (the art shows them only where they start), the walkers and then the player's box; over a
// map of boxes the boxes, the player's box and then the walkers.
void Scene_composePlatformerFrame(Scene* self, const Simulation* simulation,
                                  const Platformer* platformer, const Bounds* level,
                                  const LevelDrawing* drawing, Overlay* overlay,
                                  uint32_t windowWidth, uint32_t windowHeight, double now);

// The highlighted stretch of the face a traced contact stopped on, as a segment in world units:
// which face follows from the axis, the step's direction along it and the static box.
struct contactFace {
  Vector2 from;    // one end of the touching stretch, on the face
  Vector2 to;      // the other end; its length is the contact length
  Vector2 normal;  // unit vector out of the face, towards the moving box
};

// The face a stretch stopped on; false for a stretch that nothing stopped.
bool contactFace_of(const collisionTrace* trace, int stretch, const staticObject* staticObjects,
                    int numberOfStaticObjects, Vector2 boxSize, contactFace* out);

}  // namespace veltrane
