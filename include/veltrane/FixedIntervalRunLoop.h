#pragma once

namespace veltrane {

// The simulation step: called once per whole step interval of clock time.
typedef void (*FixedIntervalRunLoopCallback)();

// The same, given the context pointer the loop was started with: a game's state need not be global.
typedef void (*FixedIntervalRunLoopContextCallback)(void* context);

// Turns elapsed clock time into whole fixed-length steps, carrying what no step consumed.
struct FixedIntervalRunLoop {
  double (*timeFunction)();                      // the clock: current time in seconds
  double stepInterval;                           // seconds per step, greater than zero
  FixedIntervalRunLoopCallback stepCallback;     // the step to run
  double lastTime;                               // clock reading at the previous init or run
  double slop;                                   // seconds elapsed but not yet consumed by a step
  double (*contextTimeFunction)(void* context);  // the clock given context; null if plain
  FixedIntervalRunLoopContextCallback contextStep;  // the step given context; null if plain
  void* context;  // passed to both; the loop never reads through it
};

// Stores the clock, interval and step, and reads the clock once to start counting from now.
void FixedIntervalRunLoop_init(FixedIntervalRunLoop* self, double (*timeFunction)(),
                               double stepInterval, FixedIntervalRunLoopCallback stepCallback);

// The same with a clock and a step that are each given context, which may be null.
void FixedIntervalRunLoop_initWithContext(FixedIntervalRunLoop* self,
                                          double (*timeFunction)(void* context),
                                          double stepInterval,
                                          FixedIntervalRunLoopContextCallback stepCallback,
                                          void* context);

// Reads the clock once and runs as many steps as whole intervals have elapsed, with no upper bound.
void FixedIntervalRunLoop_run(FixedIntervalRunLoop* self);

}  // namespace veltrane
