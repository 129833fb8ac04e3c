// Python surface of the black-box optimisers: the module functions and
// BlackBoxResult.
#pragma once
#include "../binding/binding.h"
#include "search.h"

namespace kx::metaheuristic {

// The read-only Python view of one run's SearchResult.
struct PyBlackBoxResult {
  SearchResult value;
  static binding::ClassDef define();
};

// A new BlackBoxResult owning r.
binding::Ref make_black_box_result(SearchResult r);

binding::Ref solve_de(binding::Args& args);
binding::Ref solve_pso(binding::Args& args);
binding::Ref solve_sa(binding::Args& args);
binding::Ref solve_cmaes(binding::Args& args);
binding::Ref stochastic_solve(binding::Args& args);
binding::Ref solve_portfolio(binding::Args& args);
binding::Ref solve_parallel_de(binding::Args& args);

}  // namespace kx::metaheuristic
