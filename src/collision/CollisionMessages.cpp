// Where the collision code's messages go: to the function the program set, or nowhere.
#include <veltrane/CollisionSystem.h>

#include <atomic>

namespace veltrane {

// Process-wide, as resolveCollisions has no world to hold it.
static std::atomic<CollisionMessageFunction> messageFunction{nullptr};
static std::atomic<void*> messageContext{nullptr};

void CollisionSystem_setMessageFunction(CollisionMessageFunction function, void* context) {
  messageContext.store(context);
  messageFunction.store(function);
}

void CollisionSystem_message(int kind, const char* text, size_t length) {
  const CollisionMessageFunction function = messageFunction.load();
  if (function != nullptr) function(messageContext.load(), kind, text, length);
}

}  // namespace veltrane
