// Ctrl-C during a solver package's run: each package is stopped the way it
// offers, and the exception of the signal's handler ends the call.
#pragma once
#include <string>

#include "../binding/binding.h"

namespace kx::solve {

// highs.run() with HiGHS's simplex, IPM and MIP interrupt callbacks polling
// for signals. A highspy without callbacks runs as it is.
void run_highs_interruptibly(PyObject* highs);

// solver.solve() of Clarabel with a termination callback polling for
// signals; the solution object. A solver without that method runs as it is.
binding::Ref solve_clarabel_interruptibly(PyObject* solver);

// OSQP catches SIGINT itself while it solves and answers "interrupted":
// hand the signal on to the interpreter's handler, whose exception is thrown.
void raise_if_osqp_interrupted(const std::string& status);

// solver(**keywords) of a CasADi nlpsol. CasADi polls for signals itself but
// swallows the handler's exception; it is kept and thrown once IPOPT stopped.
binding::Ref call_casadi_solver_interruptibly(PyObject* solver, PyObject* keywords);

}  // namespace kx::solve
