#include "WorldSnapshot.h"

#include "StateBytes.h"

namespace veltrane {

// The first word of a snapshot, and its layout's version after it: "VWS1".
static const uint32_t WORLD_SNAPSHOT_MAGIC = 0x31535756u;

// Every field of the world but its threads, in one order for saving, checking and restoring.
template <typename World, typename Visitor>
static void eachField(World* world, Visitor* visit) {
  visit->vector(world->staticObjects);
  visit->vector(world->staticInfo);
  visit->value(world->numberOfStaticObjectsPresent);
  visit->value(world->cellSize);
  visit->value(world->inverseCellSize);
  visit->value(world->firstColumn);
  visit->value(world->firstRow);
  visit->value(world->cellsAcross);
  visit->value(world->cellsDown);
  visit->vector(world->cells);
  visit->vector(world->cellEntries);
  visit->value(world->abandonedEntries);
  visit->vector(world->alwaysTested);
  visit->value(world->boxesOutsideGrid);
  visit->value(world->numberOfStaticObjectsAtBuild);
  visit->value(world->staticFiltersUsed);
  visit->vector(world->movers);
  visit->vector(world->moverInfo);
  visit->vector(world->contacts);
  visit->vector(world->hulls);
  visit->value(world->moverInverseCellSize);
  visit->value(world->moverBucketMask);
  visit->vector(world->moverBucketStart);
  visit->vector(world->moverBucketEntries);
  visit->vector(world->moverPlaced);
  visit->vector(world->alwaysTestedMovers);
  visit->value(world->numberOfAlwaysTestedMovers);
  visit->value(world->moverGridValid);
  visit->vector(world->moverChanged);
  visit->vector(world->changedMovers);
  visit->vector(world->pushedMovers);
}

namespace {

struct Saver {
  StateWriter writer;
  template <typename T>
  void value(const T& v) {
    StateWriter_value(&writer, v);
  }
  template <typename T>
  void vector(const std::vector<T>& v) {
    StateWriter_vector(&writer, v);
  }
};

// Walks the bytes as a restore would, changing nothing, so that a bad snapshot is refused whole.
struct Checker {
  StateReader reader;
  template <typename T>
  void value(const T&) {
    T ignored{};
    StateReader_value(&reader, &ignored);
  }
  template <typename T>
  void vector(const std::vector<T>&) {
    size_t count = 0;
    if (StateReader_vectorLength<T>(&reader, &count)) {
      reader.offset += count * sizeof(T);
    }
  }
};

struct Restorer {
  StateReader reader;
  template <typename T>
  void value(T& v) {
    StateReader_value(&reader, &v);
  }
  template <typename T>
  void vector(std::vector<T>& v) {
    size_t count = 0;
    StateReader_vectorLength<T>(&reader, &count);
    // Within the room the world already holds once it has been this large: no allocation.
    v.resize(count);
    StateReader_get(&reader, v.data(), count * sizeof(T));
  }
};

}  // namespace

size_t WorldSnapshot_save(const CollisionWorld* self, void* buffer, size_t capacity) {
  // Counted first, so that a buffer too small is left as it was.
  Saver counter{StateWriter{nullptr, 0, 0}};
  counter.value(WORLD_SNAPSHOT_MAGIC);
  eachField(self, &counter);
  if (buffer == nullptr || counter.writer.size > capacity) {
    return counter.writer.size;
  }
  Saver saver{StateWriter{static_cast<uint8_t*>(buffer), capacity, 0}};
  saver.value(WORLD_SNAPSHOT_MAGIC);
  eachField(self, &saver);
  return saver.writer.size;
}

bool WorldSnapshot_valid(const void* data, size_t size) {
  Checker checker{StateReader{static_cast<const uint8_t*>(data), size, 0, false}};
  uint32_t magic = 0;
  StateReader_value(&checker.reader, &magic);
  // The fields' order and types are all the checker needs of a world: an empty one gives them.
  static const CollisionWorld layout{};
  eachField(&layout, &checker);
  return !checker.reader.failed && magic == WORLD_SNAPSHOT_MAGIC && checker.reader.offset == size;
}

bool WorldSnapshot_restore(CollisionWorld* self, const void* data, size_t size) {
  if (!WorldSnapshot_valid(data, size)) {
    return false;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  Restorer restorer{StateReader{bytes, size, sizeof(uint32_t), false}};
  eachField(self, &restorer);
  return !restorer.reader.failed;
}

}  // namespace veltrane
