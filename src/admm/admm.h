// Consensus ADMM (scaled form) over subproblems given as callbacks.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace kx::admm {

// Answers one subproblem: its own point given rho and the target z - u_i.
// May throw to end the whole run.
using Subproblem = std::function<std::vector<double>(double rho, const std::vector<double>& target)>;

struct AdmmResult {
  std::vector<double> z;
  uint64_t iterations = 0;
  double primal_residual = 0.0;
  double dual_residual = 0.0;
  bool converged = false;
};

// Runs at most max_iter iterations; fails with a value error when an answer
// of an iteration holds fewer than dim values (after all calls of that
// iteration): the caller's subproblem broke the contract, not the module.
AdmmResult run_admm_consensus(const std::vector<Subproblem>& subproblems, size_t dim, double rho,
                              uint64_t max_iter, double tol);

}  // namespace kx::admm
