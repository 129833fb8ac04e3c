// Consensus ADMM (scaled form) over subproblems given as callbacks.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kx::admm {

// Answers one subproblem: its own point given rho and the target z - u_i,
// or nullopt when the subproblem failed (that answer counts as zeros). May
// throw to end the whole run.
using Subproblem =
    std::function<std::optional<std::vector<double>>(double rho, const std::vector<double>& target)>;

struct AdmmResult {
  std::vector<double> z;
  uint64_t iterations = 0;
  double primal_residual = 0.0;
  double dual_residual = 0.0;
  bool converged = false;
};

// Runs at most max_iter iterations. Fails with a value error when there is
// no subproblem (before any call), and when an answer of an iteration holds
// fewer than dim values (after all calls of that iteration): the caller's
// subproblem broke the contract, not the module.
// An iteration in which a subproblem failed never counts as converged: its
// residuals measure agreement with zeros that nobody answered, so the run
// goes on, and it is converged only when an iteration without a failure
// passes the test.
AdmmResult run_admm_consensus(const std::vector<Subproblem>& subproblems, size_t dim, double rho,
                              uint64_t max_iter, double tol);

}  // namespace kx::admm
