#pragma once
// A collision world's whole state as bytes, and back: what a rollback saves every step and
// restores to step again. The threads a world steps on are not part of it. No window, no GL.
#include <cstddef>

#include <veltrane/CollisionWorld.h>

namespace veltrane {

// Writes the world's state into buffer when capacity suffices, and returns the bytes it needs
// either way (so that a first call with no room sizes the buffer).
size_t WorldSnapshot_save(const CollisionWorld* self, void* buffer, size_t capacity);

// Whether the bytes are a whole snapshot of this format.
bool WorldSnapshot_valid(const void* data, size_t size);

// Puts the world back as it was saved; false, with nothing changed, for bytes that are not a
// whole snapshot of this format. Allocates only where the world holds less room than the bytes.
bool WorldSnapshot_restore(CollisionWorld* self, const void* data, size_t size);

}  // namespace veltrane
