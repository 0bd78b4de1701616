#include <veltrane/FixedIntervalRunLoop.h>

namespace veltrane {

void FixedIntervalRunLoop_init(FixedIntervalRunLoop* self, double (*timeFunction)(),
                               double stepInterval, FixedIntervalRunLoopCallback stepCallback) {
  self->timeFunction = timeFunction;
  self->stepInterval = stepInterval;
  self->stepCallback = stepCallback;
  self->lastTime = timeFunction();
  self->slop = 0.0;
}

void FixedIntervalRunLoop_run(FixedIntervalRunLoop* self) {
  const double currentTime = self->timeFunction();
  // A clock that went backwards leaves a negative remainder, made up before the next step runs.
  double interval = (currentTime - self->lastTime) + self->slop;
  while (interval >= self->stepInterval) {
    self->stepCallback();
    interval = interval - self->stepInterval;
  }
  self->slop = interval;
  self->lastTime = currentTime;
}

}  // namespace veltrane
