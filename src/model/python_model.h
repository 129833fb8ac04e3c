// The Python class Model: a ModelState behind a lock of its own. Every method
// converts its arguments first, then works on the state under the lock.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>
#include <type_traits>

#include "../binding/binding.h"
#include "model_state.h"

namespace kx::model {

// The lock of one Model. A method stopped by an internal fault while holding
// it poisons it for good; every later method then faults at once.
class ModelLock {
 public:
  // Wait for the lock with the interpreter lock released, so that another
  // Python thread holding it (a solve running Python code) can finish.
  void acquire();
  void release() noexcept;
  void poison() noexcept { poisoned_ = true; }
  bool poisoned() const noexcept { return poisoned_; }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  bool poisoned_ = false;
};

struct PyModel {
  ModelState state;
  ModelLock lock;

  explicit PyModel(std::string name) : state(std::move(name)) {}
  static binding::ClassDef define();  // with the module entry, in classes.cpp
};

// Run f(state) under the model's lock, following the poisoning rule: only an
// internal fault poisons it. Everything else leaves the state sound: a Python
// error or a refusal (a core::Error of another kind, a size limit) comes
// before the state changes, an interrupted loop only reads it, and every
// change is one step that happens whole or not at all (new_vars undoes its
// own), also when memory runs out.
template <class F>
auto with_state(PyModel& m, F&& f) -> decltype(f(m.state)) {
  m.lock.acquire();
  struct Release {
    ModelLock& lock;
    ~Release() { lock.release(); }
  } release{m.lock};
  try {
    return f(m.state);
  } catch (...) {
    if (binding::handling_internal_fault()) m.lock.poison();
    throw;
  }
}

// Objective::from_operand: ValueError "Expected Var, Expr, QuadExpr, NlExpr,
// or numeric value" for anything else.
Objective objective_from(PyObject* obj);

// Bodies of the Model methods, one file per concern; the class table that
// names them is assembled with the module entry. Model.solve and
// Model.validate are defined by the layers above (solve, diagnostics).
binding::Ref model_new(binding::Args& args);
binding::Ref model_variable(PyModel& self, binding::Args& args);
binding::Ref model_integer(PyModel& self, binding::Args& args);
binding::Ref model_binary(PyModel& self, binding::Args& args);
binding::Ref model_variables(PyModel& self, binding::Args& args);
binding::Ref model_integers(PyModel& self, binding::Args& args);
binding::Ref model_binaries(PyModel& self, binding::Args& args);
binding::Ref model_num_vars(PyModel& self);
binding::Ref model_num_constraints(PyModel& self);
binding::Ref model_minimize(PyModel& self, binding::Args& args);
binding::Ref model_maximize(PyModel& self, binding::Args& args);
binding::Ref model_add(PyModel& self, binding::Args& args);
binding::Ref model_add_soc_cone(PyModel& self, binding::Args& args);
binding::Ref model_add_psd_cone(PyModel& self, binding::Args& args);
binding::Ref model_problem_type(PyModel& self);
binding::Ref model_to_lp(PyModel& self);
binding::Ref model_to_python(PyModel& self);
binding::Ref model_summary(PyModel& self);
binding::Ref model_repr(PyObject* self);

inline constexpr const char* kSocDoc =
    "Declare a first-class second-order (Lorentz) cone (K_Pw_Phase 10.5).\n\n"
    "``vars = [head, x_1, \xe2\x80\xa6, x_k]`` imposes ``head >= ||(x_1,\xe2\x80\xa6,x_k)||_2``.\n"
    "A model with any cone is conic and is solved through Clarabel\n"
    "(``SecondOrderConeT``) automatically \xe2\x80\x94 no explicit ``solver=\"clarabel\"``\n"
    "needed. Combine with a quadratic/linear objective for SOCP.";

inline constexpr const char* kPsdDoc =
    "Declare a first-class positive-semidefinite cone (K_Opt_17): ``X \xe2\xaa\xb0 0``.\n\n"
    "``entries`` are the variables of the **upper-triangle, column-major**\n"
    "svec of the symmetric d\xc3\x97" "d matrix ``X``, in the order\n"
    "``[X00, X01, X11, X02, X12, X22, \xe2\x80\xa6]`` (length ``d(d+1)/2``). A model with\n"
    "any cone auto-routes to Clarabel (``PSDTriangleConeT(d)``). The off-\n"
    "diagonal entries are \xe2\x88\x9a" "2-scaled internally per Clarabel's convention.";

}  // namespace kx::model
