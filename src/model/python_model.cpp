// The Model lock, the constructor and the variable methods.
#include "python_model.h"

#include <limits>

#include "../core/interrupt.h"
#include "../expr/python_expr.h"

namespace kx::model {

using binding::Args;
using binding::Ref;

// Takes the lock in two ways: an uncontended try_lock that keeps the interpreter lock, and
// otherwise a blocking wait. The owner id lets a nested call on the same thread raise instead of
// deadlocking on the non-recursive mutex.
void ModelLock::acquire() {
  if (!mutex_.try_lock()) {
    // Waiting here would block forever, because this thread already holds the mutex.
    if (owner_.load() == std::this_thread::get_id())
      binding::raise_runtime_error("Model is already in use by a running call on this thread");
    PyThreadState* ts = PyEval_SaveThread();
    mutex_.lock();
    // The interpreter lock is taken back only once the mutex is held, so no Python state is
    // touched without it.
    PyEval_RestoreThread(ts);
  }
  owner_.store(std::this_thread::get_id());
  // Poison is checked only after the lock is held, and the lock is released before faulting so it
  // does not stay locked.
  if (poisoned_) {
    release();
    binding::fault("Model lock", "the Model lock is poisoned: an earlier call failed while holding it");
  }
}

void ModelLock::release() noexcept {
  // The owner is cleared before unlocking, so the next holder never sees this thread's id as
  // stale.
  owner_.store(std::thread::id{});
  mutex_.unlock();
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

Ref model_new(Args& args) {
  std::optional<std::string> name = args.opt_str(0);
  // With no argument 0, the model is named "model".
  return binding::PyClass<PyModel>::create(name ? *name : std::string("model"));
}

namespace {

Ref new_var(PyModel& self, std::string name, VarKind kind, double lower, double upper) {
  // Only add_var runs under the lock; the Python Var is built after the lock is released.
  VarIndex index = with_state(self, [&](ModelState& s) { return s.add_var(name, kind, lower, upper); });
  return expr::make_var({std::move(name), index});
}

// (name, lower=-inf, upper=inf), read in that order.
Ref bounded_var(PyModel& self, Args& args, VarKind kind) {
  std::string name = args.str(0);
  // Missing bounds default to infinite, so the variable is free on that side.
  double lower = args.f64_or(1, -kInf);
  double upper = args.f64_or(2, kInf);
  return new_var(self, std::move(name), kind, lower, upper);
}

}  // namespace

Ref model_variable(PyModel& self, Args& args) { return bounded_var(self, args, VarKind::kContinuous); }
Ref model_integer(PyModel& self, Args& args) { return bounded_var(self, args, VarKind::kInteger); }

Ref model_binary(PyModel& self, Args& args) {
  // Binary bounds are fixed at 0 and 1; no bound arguments are read.
  return new_var(self, args.str(0), VarKind::kBinary, 0.0, 1.0);
}

namespace {

// All that can fail is done before the state changes or taken back: the Var
// objects are made first (their indices filled in under the lock), and a
// failure while appending (memory, Ctrl-C) removes what was appended.
Ref new_vars(PyModel& self, const std::string& prefix, uint64_t count, VarKind kind, double lower, double upper) {
  // Checked before any Var is built, so an oversized count is refused without allocating. For
  // example, count 3 with prefix "x" gives x_0, x_1 and x_2.
  const auto check_room = [count](const ModelState& s) { s.require_room(count); };
  with_state(self, check_room);
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
  for (uint64_t i = 0; i < count; ++i) {
    // Index 0 is a placeholder; the real index is written into the handle under the lock below.
    Ref var = expr::make_var({prefix + "_" + std::to_string(i), 0});
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), var.release());
    binding::check_signals_every(i);
  }
  const auto handle = [&list](uint64_t i) -> expr::VarHandle& {
    return binding::PyClass<expr::PyVar>::value(PyList_GetItem(list.get(), static_cast<Py_ssize_t>(i))).value;
  };
  with_state(self, [&](ModelState& s) {
    check_room(s);  // another thread may have added variables meanwhile
    // The size before appending marks exactly what the catch must erase.
    const size_t before = s.variables.size();
    try {
      s.variables.reserve(before + count);
      core::InterruptBudget budget;
      for (uint64_t i = 0; i < count; ++i) {
        expr::VarHandle& h = handle(i);
        h.index = s.add_var(h.name, kind, lower, upper);
        budget.spend(8);
      }
    } catch (...) {
      s.variables.erase(s.variables.begin() + static_cast<std::ptrdiff_t>(before), s.variables.end());
      throw;
    }
  });
  return list;
}

// (prefix, count, lower=-inf, upper=inf), read in that order.
Ref bounded_vars(PyModel& self, Args& args, VarKind kind) {
  std::string prefix = args.str(0);
  // Any unsigned count is read here; require_room alone decides whether it fits.
  uint64_t count = args.u64(1);
  double lower = args.f64_or(2, -kInf);
  double upper = args.f64_or(3, kInf);
  return new_vars(self, prefix, count, kind, lower, upper);
}

}  // namespace

Ref model_variables(PyModel& self, Args& args) { return bounded_vars(self, args, VarKind::kContinuous); }
Ref model_integers(PyModel& self, Args& args) { return bounded_vars(self, args, VarKind::kInteger); }

Ref model_binaries(PyModel& self, Args& args) {
  std::string prefix = args.str(0);
  uint64_t count = args.u64(1);
  return new_vars(self, prefix, count, VarKind::kBinary, 0.0, 1.0);
}

Ref model_num_vars(PyModel& self) {
  // The size is read under the lock, and the Python int is made after the lock is released.
  size_t n = with_state(self, [](ModelState& s) { return s.variables.size(); });
  return binding::from_u64(n);
}

Ref model_num_constraints(PyModel& self) {
  size_t n = with_state(self, [](ModelState& s) { return s.linear_constraints.size(); });
  return binding::from_u64(n);
}

}  // namespace kx::model
