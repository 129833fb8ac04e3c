// Nonlinear expressions turned into CasADi expressions over a symbol vector.
#pragma once
#include "../binding/binding.h"
#include "../expr/expr.h"

namespace kx::solve {

// `x` is the CasADi vector of the decision variables (x[i] is variable i),
// `casadi` the imported module. Python errors propagate as binding::PyError.
binding::Ref nl_expr_to_casadi(const expr::NlExpr& e, PyObject* x, PyObject* casadi);

}  // namespace kx::solve
