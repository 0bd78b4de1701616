/*
 * Keeps one player's intents in a ring indexed by step modulo capacity. InputQueue_receive moves
 * through forward one step at a time, InputQueue_setEnd fixes where inputs stop, and the query
 * functions derive certainty and guesses from those two fields alone. InputQueue_reset must run
 * first, since both use -1 for "none yet".
 */
#include "InputQueue.h"

#include "NetPackets.h"

namespace veltrane {

// Halving the maximum leaves callers room to add to it without overflow.
static const int64_t INPUT_QUEUE_FOREVER = INT64_MAX / 2;

// No keys held.
static const uint8_t INTENT_NONE = 0x05u;  // NetIntent_pack(0, 0, 0)

void InputQueue_reset(InputQueue* self) {
  for (uint8_t& intent : self->intents) {
    intent = INTENT_NONE;
  }
  self->through = -1;
  self->end = -1;
}

int32_t InputQueue_receive(InputQueue* self, int64_t firstStep, const uint8_t* intents,
                           int32_t count) {
  int32_t added = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t step = firstStep + i;
    // With through at 9, a run of four from step 8 skips 8 and 9, then adds 10 and 11.
    if (step != self->through + 1) {
      continue;
    }
    // Nothing is confirmed from the end on: those intents are none.
    if (self->end >= 0 && step >= self->end) {
      break;
    }
    self->intents[step % INPUT_QUEUE_CAPACITY] = intents[i];
    self->through = step;
    ++added;
  }
  return added;
}

bool InputQueue_setEnd(InputQueue* self, int64_t end) {
  if (self->end >= 0 || end < self->through + 1) {
    return false;
  }
  self->end = end;
  return true;
}

int64_t InputQueue_knownThrough(const InputQueue* self) {
  // An end of 0 passes at once, as through starts at -1.
  if (self->end >= 0 && self->through >= self->end - 1) {
    return INPUT_QUEUE_FOREVER;
  }
  return self->through;
}

bool InputQueue_confirmed(const InputQueue* self, int64_t step) {
  return step <= InputQueue_knownThrough(self) || (self->end >= 0 && step >= self->end);
}

uint8_t InputQueue_at(const InputQueue* self, int64_t step) {
  if (self->end >= 0 && step >= self->end) {
    return INTENT_NONE;
  }
  if (step <= self->through) {
    return self->intents[step % INPUT_QUEUE_CAPACITY];
  }
  return self->through >= 0 ? self->intents[self->through % INPUT_QUEUE_CAPACITY] : INTENT_NONE;
}

}  // namespace veltrane
