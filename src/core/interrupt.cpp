// The installed interrupt hook and the check the cores call.
#include "interrupt.h"

#include <atomic>

namespace kx::core {

namespace {
std::atomic<InterruptHook> g_hook{nullptr};
}

void set_interrupt_hook(InterruptHook hook) noexcept { g_hook.store(hook, std::memory_order_release); }

void check_interrupt() {
  InterruptHook hook = g_hook.load(std::memory_order_acquire);
  if (hook != nullptr && hook()) throw Interrupted{};
}

}  // namespace kx::core
