// Python surface of the black-box optimisers: the module functions and
// BlackBoxResult.
#pragma once
#include "../binding/binding.h"

namespace kx::metaheuristic {

struct PyBlackBoxResult {
  static binding::ClassDef define();
};

binding::Ref solve_de(binding::Args& args);
binding::Ref solve_pso(binding::Args& args);
binding::Ref solve_sa(binding::Args& args);
binding::Ref solve_cmaes(binding::Args& args);
binding::Ref stochastic_solve(binding::Args& args);
binding::Ref solve_portfolio(binding::Args& args);
binding::Ref solve_parallel_de(binding::Args& args);

}  // namespace kx::metaheuristic
