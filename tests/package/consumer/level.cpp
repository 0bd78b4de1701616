// Loads a map from memory as a game would: the boxes for the collision system, and an object
// with its class and properties for an entity.
#include <veltrane/Level.h>

#include <cstdio>
#include <cstring>
#include <string>

int main() {
  using namespace veltrane;
  const char map[] =
      "<map orientation=\"orthogonal\" width=\"4\" height=\"2\" tilewidth=\"16\" "
      "tileheight=\"16\"><layer width=\"4\" height=\"2\"><data encoding=\"csv\">1,1,1,1,0,0,0,0"
      "</data></layer><objectgroup><object id=\"1\" type=\"walker\" x=\"16\" y=\"16\" "
      "width=\"16\" height=\"16\"><properties><property name=\"steps\" type=\"int\" "
      "value=\"40\"/><property name=\"collides\" type=\"bool\" value=\"false\"/></properties>"
      "</object></objectgroup></map>";
  Level level{};
  std::string error;
  if (!Level_loadMemory(&level, map, std::strlen(map), "game.tmx", &error)) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", Level_summary(&level, "game.tmx").c_str());
  const LevelObject& walker = level.objects.at(0);
  return level.staticObjects.size() == 4 && walker.type == "walker" &&
                 Level_intProperty(walker.properties, "steps", 0) == 40
             ? 0
             : 1;
}
