#include <veltrane/FixedIntervalRunLoop.h>

namespace veltrane {

void FixedIntervalRunLoop_init(FixedIntervalRunLoop* self, double (*timeFunction)(),
                               double stepInterval, FixedIntervalRunLoopCallback stepCallback) {
  self->timeFunction = timeFunction;
  self->stepInterval = stepInterval;
  self->stepCallback = stepCallback;
  self->contextTimeFunction = nullptr;
  self->contextStep = nullptr;
  self->context = nullptr;
  self->lastTime = timeFunction();
  self->slop = 0.0;
}

void FixedIntervalRunLoop_initWithContext(FixedIntervalRunLoop* self,
                                          double (*timeFunction)(void* context),
                                          double stepInterval,
                                          FixedIntervalRunLoopContextCallback stepCallback,
                                          void* context) {
  self->timeFunction = nullptr;
  self->stepInterval = stepInterval;
  self->stepCallback = nullptr;
  self->contextTimeFunction = timeFunction;
  self->contextStep = stepCallback;
  self->context = context;
  self->lastTime = timeFunction(context);
  self->slop = 0.0;
}

void FixedIntervalRunLoop_run(FixedIntervalRunLoop* self) {
  // A loop started with context has no plain clock or step, so one test of each tells them apart.
  const double currentTime = self->contextTimeFunction != nullptr
                                 ? self->contextTimeFunction(self->context)
                                 : self->timeFunction();
  // A clock that went backwards leaves a negative remainder, made up before the next step runs.
  double interval = (currentTime - self->lastTime) + self->slop;
  while (interval >= self->stepInterval) {
    if (self->contextStep != nullptr) {
      self->contextStep(self->context);
    } else {
      self->stepCallback();
    }
    interval = interval - self->stepInterval;
  }
  self->slop = interval;
  self->lastTime = currentTime;
}

}  // namespace veltrane
