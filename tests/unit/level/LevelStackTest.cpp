// The page runs on the stack that newer emscripten gives by default, 64 KB: loading a shipped
// level must fit in it, so nothing on the way may keep a large buffer on the stack. Checked here
// natively, in a thread with a stack of that size, where a deeper stack runs into the guard page.
#include <pthread.h>

#include <gtest/gtest.h>

#include <string>

#include <veltrane/Level.h>

using namespace veltrane;

namespace {

// The stack of the page, as newer emscripten sizes it by default.
const size_t PAGE_STACK_BYTES = 65536;

struct loadJob {
  const char* path;
  bool loaded;
  std::string error;
};

void* loadOnThisStack(void* context) {
  loadJob* job = static_cast<loadJob*>(context);
  Level level{};
  job->loaded = Level_loadFile(&level, job->path, &job->error);
  return nullptr;
}

TEST(LevelStack, EveryShippedLevelLoadsOnThePagesStack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's red zones make every frame larger than a build's own";
#endif
  // The shipped levels, and LDtk projects (one with its levels in files of their own).
  for (const char* name :
       {"levels/arena.tmj", "levels/stairs.tmj", "levels/garden.tmj", "levels/platformer.tmj",
        "tests/level/ldtk/Typical_2D_platformer_example.ldtk",
        "tests/level/ldtk/SeparateLevelFiles.ldtk#World_Level_1"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(VELTRANE_SOURCE_DIR) + "/" + name;
    loadJob job{path.c_str(), false, std::string()};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, PAGE_STACK_BYTES), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, loadOnThisStack, &job), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(job.loaded) << job.error;
  }
}

}  // namespace
