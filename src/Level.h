#pragma once
// The demo's sources name the level's header by this short name; the header itself is installed.
#include <veltrane/Level.h>
