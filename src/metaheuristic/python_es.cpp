// Entry points of the evolution strategies and the portfolio.
#include "python_api.h"

namespace kx::metaheuristic {

using binding::Args;
using binding::Ref;

Ref solve_cmaes(Args&) { binding::raise(PyExc_NotImplementedError, "solve_cmaes() is not implemented yet"); }
Ref solve_portfolio(Args&) { binding::raise(PyExc_NotImplementedError, "solve_portfolio() is not implemented yet"); }

}  // namespace kx::metaheuristic
