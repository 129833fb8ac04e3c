// Module entry: the import hook and the registration of every class and
// function, in the order Python users see them in __all__ (the tables of
// Model and Result are in classes.cpp).
#include <atomic>

#include "binding/binding.h"
#include "expr/python_expr.h"
#include "expr/python_functions.h"
#include "metaheuristic/python_api.h"
#include "model/python_model.h"
#include "moo/python_api.h"
#include "admm/python_api.h"
#include "solve/python_persistent_highs.h"
#include "solve/python_quick_solve.h"
#include "solve/python_result.h"

namespace kx {

using binding::FunctionDef;
using binding::PyClass;
using binding::Ref;

namespace {

// Becomes the module's __doc__ through the PyModuleDef built in import_module, so Python's
// help(kerno_opt) shows this text.
constexpr const char* kModuleDoc =
    "Algebraic modelling and solving, and black-box optimisation of Python callables.\n\n"
    "Model builds variables, constraints, cones and an objective from Python operators;\n"
    "Model.solve() hands it to HiGHS, OSQP, Clarabel, CasADi-IPOPT or SciPy's SLSQP (imported\n"
    "when a solve needs them) and returns a Result. minimize/maximize solve in one call;\n"
    "PersistentHighs re-solves a model kept loaded in HiGHS. solve_de, solve_pso, solve_sa,\n"
    "solve_cmaes, solve_portfolio, solve_parallel_de, stochastic_solve, solve_admm and\n"
    "pareto_frontier optimise Python callables over box bounds.";

// Holds the ID of the first interpreter that imported the module, or -1 while no import has
// happened yet. It is atomic so that import_module can claim it with a single compare-and-swap.
std::atomic<int64_t> g_first_interpreter{-1};
PyObject* g_module = nullptr;  // built once, handed back on every import

// Makes value a module attribute and appends its name to __all__. The order of calls is therefore
// the order users see in __all__. PyModule_AddObjectRef leaves the caller's reference to value
// intact, so callers keep ownership of what they pass.
void add_to_module(PyObject* module, const char* name, PyObject* value) {
  binding::check(PyModule_AddObjectRef(module, name, value));
  // On the first call the module has no __all__ yet, so the lookup yields null. Every later call
  // finds the list created below.
  Ref all = Ref::steal_or_null(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    PyErr_Clear();  // a look-up in the new module's own dict: no Python code ran
    // The new list is registered under "__all__" as an attribute but is not appended to itself, so
    // __all__ never names itself.
    all = Ref::steal(PyList_New(0));
    binding::check(PyModule_AddObjectRef(module, "__all__", all.get()));
  }
  Ref text = binding::from_str(name);
  binding::check(PyList_Append(all.get(), text.get()));
}

// Registers the Python type object of the wrapper class T under name, for example PyModel as
// "Model".
template <class T>
void add_class(PyObject* module, const char* name) {
  add_to_module(module, name, reinterpret_cast<PyObject*>(PyClass<T>::type()));
}

// Registers the nine classes, then the functions, then InternalFault. Any failing step goes
// through binding::check or a thrown PyError, and the caller sees that error instead of a module.
void init_module(PyObject* module) {
  add_class<model::PyModel>(module, "Model");
  add_class<expr::PyVar>(module, "Var");
  add_class<expr::PyExpr>(module, "Expr");
  add_class<expr::PyQuadExpr>(module, "QuadExpr");
  add_class<expr::PyNlExpr>(module, "NlExpr");
  add_class<expr::PyConstraint>(module, "Constraint");
  add_class<solve::PyResult>(module, "Result");
  add_class<metaheuristic::PyBlackBoxResult>(module, "BlackBoxResult");
  add_class<solve::PyPersistentHighs>(module, "PersistentHighs");

  using binding::function;
  // Each entry pairs a C++ function with its Python name, its signature text and its docstring.
  // Table order is __all__ order, so reordering entries changes what users see.
  const FunctionDef functions[] = {
      function<solve::minimize>(
          "minimize", "(objective, constraints=None, **kwargs)",
          "Solve a minimization problem in one line.\n"
          "Usage: result = minimize(objective_expr, [constraint1, constraint2, ...])"),
      function<solve::maximize>("maximize", "(objective, constraints=None, **kwargs)",
                                "Solve a maximization problem in one line."),
      function<expr::py_sum>("sum", "(items)",
                             "Summation helper: kerno.sum([expr1, expr2, ...]) \xe2\x80\x94 accepts Var and Expr objects."),
      function<expr::py_sin>("sin", "(obj)", "`sin(x)` \xe2\x80\x94 returns an `NlExpr` wrapping `Sin(x)`."),
      function<expr::py_cos>("cos", "(obj)", "`cos(x)` \xe2\x80\x94 returns an `NlExpr` wrapping `Cos(x)`."),
      function<expr::py_sqrt>("sqrt", "(obj)", "`sqrt(x)` \xe2\x80\x94 returns an `NlExpr` wrapping `Sqrt(x)`."),
      function<metaheuristic::solve_de>("solve_de", "(obj_func, bounds, **kwargs)",
                                        "Solve a black-box optimisation problem using Differential Evolution.\n"
                                        "obj_func: callable(x: list[float]) -> float\n"
                                        "bounds: list of (lower, upper) tuples"),
      function<metaheuristic::solve_pso>("solve_pso", "(obj_func, bounds, **kwargs)",
                                         "Solve a black-box optimisation problem using Particle Swarm Optimisation."),
      function<metaheuristic::solve_sa>("solve_sa", "(obj_func, bounds, **kwargs)",
                                        "Solve a black-box optimisation problem using Simulated Annealing."),
      function<metaheuristic::solve_cmaes>("solve_cmaes", "(obj_func, bounds, **kwargs)",
                                           "Solve using CMA-ES (simplified)."),
      function<moo::pareto_frontier>("pareto_frontier", "(objectives, bounds, n_points=20, **kwargs)",
                                     "objectives: list of callables, each takes list[float] -> float\n"
                                     "Returns list of Pareto-optimal solutions."),
      function<metaheuristic::stochastic_solve>(
          "stochastic_solve", "(scenario_func, bounds, scenarios, **kwargs)",
          "Scenario-based stochastic optimisation.\n"
          "Solves: min E[f(x, scenario)] over scenarios.\n"
          "scenario_func: callable(x: list[float], scenario: dict) -> float\n"
          "scenarios: list of dicts, each representing a scenario with probability"),
      function<metaheuristic::solve_portfolio>(
          "solve_portfolio", "(obj_func, bounds, max_evals=5000)",
          "Portfolio solver: run DE + PSO + CMA-ES + SA sequentially, return best.\n"
          "(Sequential to avoid GIL deadlock with Python callbacks.)"),
      function<metaheuristic::solve_parallel_de>("solve_parallel_de", "(obj_func, bounds, **kwargs)",
                                                 "Enhanced DE with larger population."),
      function<admm::solve_admm>(
          "solve_admm", "(subproblems, dim, rho=1.0, max_iter=200, tol=1e-6)",
          "ADMM consensus solver for decomposable problems.\n"
          "subproblems: list of callables, each takes (rho: float, target: list[float]) -> list[float]"),
  };
  // Passed as the module argument of each function, so every function's __module__ reads
  // "kerno_opt".
  Ref module_name = binding::from_str("kerno_opt");
  for (const FunctionDef& f : functions) {
    // The module itself is bound as self for every function. The Ref releases this loop's
    // reference once add_to_module has taken its own.
    Ref fn = Ref::steal(PyCFunction_NewEx(f.def, module, module_name.get()));
    add_to_module(module, f.def->ml_name, fn.get());
  }
  // The internal-fault class, so that callers can catch it by name. An
  // attribute only: __all__ lists the classes and functions above.
  PyObject* fault = binding::internal_fault_class();
  if (fault == nullptr) throw binding::PyError{};
  binding::check(PyModule_AddObjectRef(module, "InternalFault", fault));
}

// Builds the module on the first import in the first interpreter. Later imports in that
// interpreter get the same object back; imports in any other interpreter are refused.
PyObject* import_module() {
  int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id < 0) throw binding::PyError{};
  int64_t expected = -1;
  if (!g_first_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "kerno_opt does not support sub-interpreters: it can be imported only in the "
                    "interpreter that imported it first");
    throw binding::PyError{};
  }
  // A module built earlier is handed back as a new reference. Init therefore does not run twice,
  // and classes and functions are not registered a second time.
  if (g_module != nullptr) return Ref::borrow(g_module).release();
  // m_size 0 (not -1) makes the interpreter call this entry again on every fresh
  // import, so a second interpreter is refused and a re-import gets this module.
  static PyModuleDef def = {PyModuleDef_HEAD_INIT, "kerno_opt", kModuleDoc, 0, nullptr, nullptr, nullptr, nullptr,
                            nullptr};
  // When module creation fails it returns null, and the Ref is left holding that null.
  Ref module = Ref::steal(PyModule_Create(&def));
  init_module(module.get());
  // g_module keeps a reference of its own for the rest of the process, so the cached module stays
  // alive even after every importer drops it.
  g_module = Ref::borrow(module.get()).release();
  return module.release();
}

}  // namespace

}  // namespace kx

// The exported symbol must be named PyInit_ followed by the module name "kerno_opt" for the
// interpreter to find it when it loads the extension.
extern "C" PyMODINIT_FUNC PyInit_kerno_opt(void) {
  // The nullptr given to guarded is the value returned when the import fails. An init function
  // signals failure to the interpreter by returning null with an exception set.
  return kx::binding::guarded("PyInit_kerno_opt", static_cast<PyObject*>(nullptr), [] { return kx::import_module(); });
}
