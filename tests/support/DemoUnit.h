#pragma once
// Compiles the demo's own unit into this program with its entry point renamed, so that tests and
// benchmarks reach its file-local state and steps directly. The shipped binary is built from
// main.cpp alone and carries nothing of this.
#define main veltraneMain
#include "platform/main.cpp"

using namespace veltrane;
#undef main
