// Entry point of the portfolio: solve_portfolio.
#include "../binding/signals.h"
#include "portfolio.h"
#include "python_api.h"
#include "python_objective.h"

namespace kx::metaheuristic {

using binding::Args;
using binding::Ref;

Ref solve_portfolio(Args& args) {
  binding::SignalWatch signals;  // a handler's exception ends the run
  PyObjective objective(args.get(0));
  BoxBounds box = bounds_argument(args, 1);
  const uint64_t max_evals = args.given(2) ? args.u64(2) : 5000;
  const Objective f = objective.objective();
  return signals.finish(make_black_box_result(run_portfolio(f, box, max_evals)));
}

}  // namespace kx::metaheuristic
