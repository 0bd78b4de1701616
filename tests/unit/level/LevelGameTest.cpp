// A level as a game reads it: each tile's class and properties, the tile or object each solid box
// came from, and the one call that builds a collision world from it with a filter on classes.
#include <gtest/gtest.h>
#include <veltrane/CollisionWorld.h>
#include <veltrane/Level.h>

#include <string>
#include <vector>

using namespace veltrane;

namespace {

// A 6 x 4 map of 16-pixel cells. Tileset 1 (ids 1-4): tile 0 is class one-way with a property,
// tile 2 has only a property, tile 3 is flipped in the map. Its bottom row: two plain walls and a
// one-way tile; an object layer with a solid rectangle, a lift, a walker and a tile object (not
// solid: the tileset says nothing of collision), and a pickup on a layer that is not solid.
const char MAP[] = R"({"type":"map","orientation":"orthogonal","width":6,"height":4,
  "tilewidth":16,"tileheight":16,"infinite":false,
  "tilesets":[{"firstgid":1,"name":"t","tilewidth":16,"tileheight":16,"tilecount":4,
    "tiles":[{"id":0,"type":"one-way","properties":[{"name":"friction","type":"float","value":0.5}]},
             {"id":2,"properties":[{"name":"hurts","type":"bool","value":true}]}]}],
  "layers":[
    {"type":"tilelayer","width":6,"height":4,"data":[0,0,0,0,0,0, 0,0,0,0,0,0, 0,0,0,0,0,0,
                                                       2,2147483650,1,0,0,3]},
    {"type":"objectgroup","objects":[
      {"id":1,"x":64,"y":0,"width":16,"height":16},
      {"id":2,"type":"lift","x":0,"y":16,"width":32,"height":8},
      {"id":3,"type":"walker","x":48,"y":16,"width":16,"height":16},
      {"id":4,"gid":1,"x":80,"y":16,"width":16,"height":16}]},
    {"type":"objectgroup","properties":[{"name":"collides","type":"bool","value":false}],
     "objects":[{"id":5,"type":"coin","x":16,"y":0,"width":8,"height":8}]}]})";

Level loaded() {
  Level level{};
  std::string error;
  EXPECT_TRUE(Level_loadMemory(&level, MAP, sizeof MAP - 1, "game.tmj", &error)) << error;
  return level;
}

TEST(LevelGame, EachTileGivesItsClassAndProperties) {
  const Level level = loaded();
  ASSERT_EQ(level.tilesets.size(), 1u);
  ASSERT_EQ(level.tilesets[0].tiles.size(), 2u);
  struct tileCase {
    uint32_t gid;
    const char* type;  // null: no record
    const char* property;
  };
  const tileCase cases[] = {
      {1, "one-way", "friction"}, {1u | LEVEL_FLIPPED_HORIZONTALLY, "one-way", "friction"},
      {2, nullptr, nullptr},      {3, "", "hurts"},
      {4, nullptr, nullptr},      {5, nullptr, nullptr},
      {0, nullptr, nullptr},
  };
  for (const tileCase& c : cases) {
    SCOPED_TRACE(c.gid);
    const LevelTile* tile = Level_tileOf(&level, c.gid);
    if (c.type == nullptr) {
      EXPECT_EQ(tile, nullptr);
      continue;
    }
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->type, c.type);
    EXPECT_NE(Level_findProperty(tile->properties, c.property), nullptr);
  }
  EXPECT_EQ(Level_floatProperty(Level_tileOf(&level, 1)->properties, "friction", 0.0f), 0.5f);
}

TEST(LevelGame, EachSolidBoxNamesTheTileOrObjectItCameFrom) {
  const Level level = loaded();
  // The four tiles in row order, then the objects' boxes: the rectangle, the lift and the walker
  // (the coin's layer is not solid).
  struct source {
    uint32_t gid;
    int object;
  };
  const source expected[] = {{2, -1}, {0x80000002u, -1}, {1, -1}, {3, -1}, {0, 0}, {0, 1}, {0, 2}};
  ASSERT_EQ(level.staticObjects.size(), sizeof expected / sizeof expected[0]);
  ASSERT_EQ(level.staticObjectTiles.size(), level.staticObjects.size());
  ASSERT_EQ(level.staticObjectObjects.size(), level.staticObjects.size());
  for (size_t i = 0; i < level.staticObjects.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(level.staticObjectTiles[i], expected[i].gid);
    EXPECT_EQ(level.staticObjectObjects[i], expected[i].object);
  }
}

TEST(LevelGame, BuildsTheWorldWithTheFilteredClassesInTheirPlaces) {
  const Level level = loaded();
  const LevelWorldFilter filter{{"walker"}, {"coin"}, {"lift"}};
  CollisionWorld world{};
  LevelWorld placed{};
  Level_buildWorld(&level, &filter, &world, &placed);
  // The solid boxes but the lift's and the walker's, in order; then the lift, then the coin.
  const std::vector<int32_t> boxOfSolid = {0, 1, 2, 3, 4, -1, -1};
  EXPECT_EQ(placed.boxOfSolid, boxOfSolid);
  const std::vector<int32_t> boxOfObject = {-1, 5, -1, -1, 6};
  const std::vector<int32_t> moverOfObject = {-1, -1, 0, -1, -1};
  EXPECT_EQ(placed.boxOfObject, boxOfObject);
  EXPECT_EQ(placed.moverOfObject, moverOfObject);
  ASSERT_EQ(CollisionWorld_numberOfStaticObjects(&world), 7);
  // One-way: the box of the tile of class one-way.
  const std::vector<uint8_t> oneWay = {0, 0, 1, 0, 0, 0, 0};
  for (int32_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CollisionWorld_staticObjectOneWay(&world, i), oneWay[static_cast<size_t>(i)] != 0);
    EXPECT_EQ(CollisionWorld_staticObjectCategory(&world, i),
              i == 6 ? LEVEL_SENSOR_CATEGORY : COLLISION_DEFAULT_CATEGORY);
  }
  const staticObject* coin = CollisionWorld_staticObject(&world, 6);
  EXPECT_EQ(coin->position.x, -2.0f);
  EXPECT_EQ(coin->position.y, 1.5f);
  EXPECT_EQ(coin->width, 0.5f);
  const movingObject* walker = CollisionWorld_moverAt(&world, 0);
  ASSERT_NE(walker, nullptr);
  EXPECT_EQ(walker->position.x, 0.0f);
  EXPECT_EQ(walker->position.y, 0.0f);

  // Without a filter every solid box is a box and nothing else is added.
  CollisionWorld plain{};
  Level_buildWorld(&level, nullptr, &plain, &placed);
  EXPECT_EQ(CollisionWorld_numberOfStaticObjects(&plain), 7);
  EXPECT_EQ(CollisionWorld_numberOfMovers(&plain), 0);
}

}  // namespace
