#pragma once
// One player's intents by step, as a session holds them: the ones confirmed, in order with no
// gap, and the guess for the steps not yet heard of, which is the last confirmed intent. No
// sockets, no clock.
#include <cstdint>

namespace veltrane {

// Steps of intents kept: far more than a packet carries and a side may be ahead (see
// NET_MAX_INPUTS), so that every step a packet names or a rollback steps again is still here.
static const int32_t INPUT_QUEUE_CAPACITY = 256;

// A player's confirmed intents (packed, see NetIntent_pack).
struct InputQueue {
  uint8_t intents[INPUT_QUEUE_CAPACITY];  // step s's intent at s % INPUT_QUEUE_CAPACITY
  int64_t through;                        // the last step confirmed, -1 before the first
  int64_t end;                            // the step from which the intents are none (the
                                          // player's inputs ended), or -1 while not known
};

// No intents confirmed and no end known.
void InputQueue_reset(InputQueue* self);

// Confirms count intents from firstStep on: those that extend the confirmed run without a gap
// are added, the ones already held are kept as they were (a packet replayed or reordered), and
// a run that starts past the next step is ignored. Returns how many were added.
int32_t InputQueue_receive(InputQueue* self, int64_t firstStep, const uint8_t* intents,
                           int32_t count);

// Knows that the intents end at step end (a first end wins; one before a confirmed step is
// ignored). Returns whether it was taken.
bool InputQueue_setEnd(InputQueue* self, int64_t end);

// The last step whose intent is certain: through, or, once every intent before the end is
// confirmed, a step beyond any run (INT64_MAX / 2).
int64_t InputQueue_knownThrough(const InputQueue* self);

// Whether step's intent is certain: confirmed, or from a known end on.
bool InputQueue_confirmed(const InputQueue* self, int64_t step);

// Step's intent: the confirmed one; none from the end on; otherwise the guess, the last
// confirmed intent (none before the first).
uint8_t InputQueue_at(const InputQueue* self, int64_t step);

}  // namespace veltrane
