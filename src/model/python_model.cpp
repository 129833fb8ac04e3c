// The Model class table, its constructor, lock and variable methods.
#include "python_model.h"

#include <limits>

#include "../core/interrupt.h"
#include "../expr/python_expr.h"

namespace kx::model {

using binding::Args;
using binding::ClassDef;
using binding::Ref;

void ModelLock::acquire() {
  if (!mutex_.try_lock()) {
    if (owner_.load() == std::this_thread::get_id())
      binding::raise_runtime_error("Model is already in use by a running call on this thread");
    PyThreadState* ts = PyEval_SaveThread();
    mutex_.lock();
    PyEval_RestoreThread(ts);
  }
  owner_.store(std::this_thread::get_id());
  if (poisoned_) {
    release();
    binding::fault("Model lock", "the Model lock is poisoned: an earlier call failed while holding it");
  }
}

void ModelLock::release() noexcept {
  owner_.store(std::thread::id{});
  mutex_.unlock();
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

Ref model_new(Args& args) {
  std::optional<std::string> name = args.opt_str(0);
  return binding::PyClass<PyModel>::create(name ? *name : std::string("model"));
}

Ref new_var(PyModel& self, std::string name, VarKind kind, double lower, double upper) {
  VarIndex index = with_state(self, [&](ModelState& s) { return s.add_var(name, kind, lower, upper); });
  return expr::make_var({std::move(name), index});
}

Ref model_variable(PyModel& self, Args& args) {
  std::string name = args.str(0);
  double lower = args.f64_or(1, -kInf);
  double upper = args.f64_or(2, kInf);
  return new_var(self, std::move(name), VarKind::kContinuous, lower, upper);
}

Ref model_integer(PyModel& self, Args& args) {
  std::string name = args.str(0);
  double lower = args.f64_or(1, -kInf);
  double upper = args.f64_or(2, kInf);
  return new_var(self, std::move(name), VarKind::kInteger, lower, upper);
}

Ref model_binary(PyModel& self, Args& args) {
  return new_var(self, args.str(0), VarKind::kBinary, 0.0, 1.0);
}

// All that can fail is done before the state changes or taken back: the Var
// objects are made first (their indices filled in under the lock), and a
// failure while appending (memory, Ctrl-C) removes what was appended.
Ref new_vars(PyModel& self, const std::string& prefix, uint64_t count, VarKind kind, double lower, double upper) {
  const auto check_room = [count](const ModelState& s) {
    if (count > std::numeric_limits<VarIndex>::max() - s.variables.size())
      binding::raise(PyExc_OverflowError, "a model holds at most 4294967295 variables");
  };
  with_state(self, check_room);
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
  for (uint64_t i = 0; i < count; ++i) {
    Ref var = expr::make_var({prefix + "_" + std::to_string(i), 0});
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), var.release());
    if ((i & 0xFFFF) == 0xFFFF) binding::check_signals();
  }
  const auto handle = [&list](uint64_t i) -> expr::VarHandle& {
    return binding::PyClass<expr::PyVar>::value(PyList_GetItem(list.get(), static_cast<Py_ssize_t>(i))).value;
  };
  with_state(self, [&](ModelState& s) {
    check_room(s);  // another thread may have added variables meanwhile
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

Ref model_variables(PyModel& self, Args& args) {
  std::string prefix = args.str(0);
  uint64_t count = args.u64(1);
  double lower = args.f64_or(2, -kInf);
  double upper = args.f64_or(3, kInf);
  return new_vars(self, prefix, count, VarKind::kContinuous, lower, upper);
}

Ref model_integers(PyModel& self, Args& args) {
  std::string prefix = args.str(0);
  uint64_t count = args.u64(1);
  double lower = args.f64_or(2, -kInf);
  double upper = args.f64_or(3, kInf);
  return new_vars(self, prefix, count, VarKind::kInteger, lower, upper);
}

Ref model_binaries(PyModel& self, Args& args) {
  std::string prefix = args.str(0);
  uint64_t count = args.u64(1);
  return new_vars(self, prefix, count, VarKind::kBinary, 0.0, 1.0);
}

Ref model_num_vars(PyModel& self) {
  size_t n = with_state(self, [](ModelState& s) { return s.variables.size(); });
  return binding::from_u64(n);
}

Ref model_num_constraints(PyModel& self) {
  size_t n = with_state(self, [](ModelState& s) { return s.linear_constraints.size(); });
  return binding::from_u64(n);
}

constexpr const char* kSocDoc =
    "Declare a first-class second-order (Lorentz) cone (K_Pw_Phase 10.5).\n\n"
    "``vars = [head, x_1, \xe2\x80\xa6, x_k]`` imposes ``head >= ||(x_1,\xe2\x80\xa6,x_k)||_2``.\n"
    "A model with any cone is conic and is solved through Clarabel\n"
    "(``SecondOrderConeT``) automatically \xe2\x80\x94 no explicit ``solver=\"clarabel\"``\n"
    "needed. Combine with a quadratic/linear objective for SOCP.";

constexpr const char* kPsdDoc =
    "Declare a first-class positive-semidefinite cone (K_Opt_17): ``X \xe2\xaa\xb0 0``.\n\n"
    "``entries`` are the variables of the **upper-triangle, column-major**\n"
    "svec of the symmetric d\xc3\x97" "d matrix ``X``, in the order\n"
    "``[X00, X01, X11, X02, X12, X22, \xe2\x80\xa6]`` (length ``d(d+1)/2``). A model with\n"
    "any cone auto-routes to Clarabel (``PSDTriangleConeT(d)``). The off-\n"
    "diagonal entries are \xe2\x88\x9a" "2-scaled internally per Clarabel's convention.";

constexpr const char* kSolveDoc =
    "Solve the model. Auto-detects problem type and selects best solver.\n\n"
    "Options:\n"
    "  solver: str \xe2\x80\x94 force a specific solver (\"highs\", \"osqp\", \"scipy\")\n"
    "  time_limit: float \xe2\x80\x94 seconds\n"
    "  gap: float \xe2\x80\x94 MIP gap tolerance\n"
    "  verbose: bool \xe2\x80\x94 solver output\n"
    "  threads: int \xe2\x80\x94 number of threads\n"
    "  warm_start: Result \xe2\x80\x94 previous solution for warm starting\n"
    "  presolve: bool \xe2\x80\x94 run presolve (default True)";

}  // namespace

ClassDef PyModel::define() {
  ClassDef c("Model", "Model(name=None)\n--\n\nThe main Model class exposed to Python.");
  c.constructor<model_new>("(name=None)")
      .method<model_variable>("variable", "($self, name, lower=..., upper=...)", "Add a continuous variable.")
      .method<model_integer>("integer", "($self, name, lower=..., upper=...)", "Add an integer variable.")
      .method<model_binary>("binary", "($self, name)", "Add a binary variable.")
      .method<model_minimize>("minimize", "($self, expr)",
                              "Set the objective to minimize. Accepts Var, Expr, or QuadExpr.")
      .method<model_maximize>("maximize", "($self, expr)",
                              "Set the objective to maximize. Accepts Var, Expr, or QuadExpr.")
      .method<model_add>("add", "($self, constraint, name=None)",
                         "Add a constraint. Accepts a Constraint object, with optional name.")
      .method<model_add_soc_cone>("add_soc_cone", "($self, vars)", kSocDoc)
      .method<model_add_psd_cone>("add_psd_cone", "($self, entries)", kPsdDoc)
      .method<model_variables>("variables", "($self, prefix, count, lower=..., upper=...)",
                               "Batch-add continuous variables. Returns a list of Var objects.\n"
                               "Much faster than calling variable() in a loop for large models.")
      .method<model_integers>("integers", "($self, prefix, count, lower=..., upper=...)",
                              "Batch-add integer variables.")
      .method<model_binaries>("binaries", "($self, prefix, count)", "Batch-add binary variables.")
      .method<model_solve>("solve", "($self, **kwargs)", kSolveDoc)
      .method_noargs<model_validate>("validate", "($self)",
                                     "Validate the model before solving. Returns list of warning dicts.")
      .getter<model_num_vars>("num_vars", "Number of variables.")
      .getter<model_num_constraints>("num_constraints", "Number of constraints.")
      .getter<model_problem_type>("problem_type", "Detected problem type.")
      .method_noargs<model_to_lp>("to_lp", "($self)", "Export the model to LP format string.")
      .method_noargs<model_to_python>("to_python", "($self)",
                                      "Generate standalone Python code that recreates this model.")
      .method_noargs<model_summary>("summary", "($self)", "Get a human-readable model summary.")
      .slot(Py_tp_repr, &binding::unary_slot<model_repr>);
  return c;
}

}  // namespace kx::model
