// Model.solve: its body and docstring, for the Model class table.
#pragma once
#include "../binding/binding.h"
#include "../model/python_model.h"

namespace kx::solve {

// Reads the keyword options before taking the model's lock. It then builds the standard form,
// presolves and runs the chosen solver under the lock. The report and the left-out warning are
// written only after the lock is released.
binding::Ref model_solve(model::PyModel& self, binding::Args& args);

// The keywords listed here are read by read_options in this order, and a given basis turns
// presolve off.
inline constexpr const char* kSolveDoc =
    "Solve the model. Auto-detects problem type and selects best solver.\n\n"
    "Options:\n"
    "  solver: str \xe2\x80\x94 force a specific solver (\"highs\", \"osqp\", \"scipy\")\n"
    "  time_limit: float \xe2\x80\x94 seconds\n"
    "  gap: float \xe2\x80\x94 MIP gap tolerance\n"
    "  verbose: bool \xe2\x80\x94 solver output\n"
    "  threads: int \xe2\x80\x94 number of threads\n"
    "  warm_start: Result \xe2\x80\x94 previous solution for warm starting\n"
    "  presolve: bool \xe2\x80\x94 run presolve (default True)";

}  // namespace kx::solve
