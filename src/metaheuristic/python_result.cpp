// BlackBoxResult: getters and repr over one run's SearchResult.
#include <string>

#include "../expr/number_text.h"
#include "python_api.h"

namespace kx::metaheuristic {

using binding::PyClass;
using binding::Ref;

namespace {

// Each getter converts its field of the stored SearchResult to a Python object again on every
// read; x and history come back as lists of floats.
Ref result_x(PyBlackBoxResult& self) { return binding::from_f64_list(self.value.x); }
Ref result_objective(PyBlackBoxResult& self) { return binding::from_f64(self.value.objective); }
Ref result_iterations(PyBlackBoxResult& self) { return binding::from_u64(self.value.iterations); }
Ref result_evaluations(PyBlackBoxResult& self) { return binding::from_u64(self.value.evaluations); }
Ref result_converged(PyBlackBoxResult& self) { return binding::py_bool(self.value.converged); }
Ref result_history(PyBlackBoxResult& self) { return binding::from_f64_list(self.value.history); }

// The repr shows only the objective, the evaluation count and the converged flag; x, iterations
// and history are left out.
Ref result_repr(PyObject* self) {
  const SearchResult& r = PyClass<PyBlackBoxResult>::value(self).value;
  // The objective is written with 6 fixed decimals, and converged as lower-case true or false
  // rather than Python's True or False.
  std::string s = "BlackBoxResult(obj=" + expr::fixed_text(r.objective, 6) + ", evals=" +
                  std::to_string(r.evaluations) + ", converged=" + (r.converged ? "true" : "false") + ")";
  return binding::from_str(s);
}

}  // namespace

// r is moved into the new object, so its point and history vectors move with it.
Ref make_black_box_result(SearchResult r) { return PyClass<PyBlackBoxResult>::create(PyBlackBoxResult{std::move(r)}); }

binding::ClassDef PyBlackBoxResult::define() {
  binding::ClassDef c("BlackBoxResult", "Black-box result returned from metaheuristic solvers.");
  // Only getters and the repr slot are registered, which keeps the view read-only.
  c.getter<result_x>("x", nullptr)
      .getter<result_objective>("objective", nullptr)
      .getter<result_iterations>("iterations", nullptr)
      .getter<result_evaluations>("evaluations", nullptr)
      .getter<result_converged>("converged", nullptr)
      .getter<result_history>("history", nullptr)
      .slot(Py_tp_repr, &binding::unary_slot<result_repr>);
  return c;
}

}  // namespace kx::metaheuristic
