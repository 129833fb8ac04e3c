// Consensus ADMM: average the subproblems' answers, update the scaled duals, measure agreement.
#include "admm.h"

#include <cmath>
#include <string>

#include "../core/error.h"
#include "../core/interrupt.h"

namespace kx::admm {

// Each iteration builds the target z - u_i for every subproblem, collects every answer, sets z to
// the mean of x_i + u_i, moves each u_i by x_i - z, and then tests both residuals against tol.
AdmmResult run_admm_consensus(const std::vector<Subproblem>& subproblems, size_t dim, double rho,
                              uint64_t max_iter, double tol) {
  // The average over no subproblem is 0/0 in every coordinate: no consensus to find.
  if (subproblems.empty()) core::fail_value("subproblems must hold at least one subproblem");
  const size_t count = subproblems.size();
  const double n = static_cast<double>(count);
  AdmmResult out;
  out.z.assign(dim, 0.0);
  // Residuals start infinite, so with max_iter 0 the result has z all zeros, 0 iterations,
  // infinite residuals and converged false.
  out.primal_residual = INFINITY;
  out.dual_residual = INFINITY;
  std::vector<double>& z = out.z;
  // Both z and every u_i start at zero, so every subproblem's first target is all zeros.
  std::vector<std::vector<double>> u(count, std::vector<double>(dim, 0.0));
  std::vector<std::vector<double>> x(count, std::vector<double>(dim, 0.0));
  std::vector<std::vector<double>> targets(count, std::vector<double>(dim));
  std::vector<double> z_prev(dim);
  core::InterruptBudget budget;  // each pass over the subproblems costs count * dim

  while (out.iterations < max_iter) {
    // The extra 1 makes an iteration cost something even when dim is 0.
    budget.spend(count * dim + 1);
    // The previous z is kept only for the dual residual.
    z_prev = z;
    for (size_t i = 0; i < count; ++i) {
      for (size_t j = 0; j < dim; ++j) targets[i][j] = z[j] - u[i][j];
      budget.spend(dim);
    }
    // All answers of an iteration are collected before any state changes.
    std::vector<std::vector<double>> answers;
    answers.reserve(count);
    bool failed = false;
    for (size_t i = 0; i < count; ++i) {
      std::optional<std::vector<double>> answer = subproblems[i](rho, targets[i]);
      if (answer) {
        answers.push_back(std::move(*answer));
      } else {
        failed = true;
        // A failed subproblem contributes dim zeros in place of an answer.
        answers.emplace_back(dim, 0.0);
      }
    }
    x.swap(answers);
    ++out.iterations;

    // With no coordinates both residuals are 0, so the run stops after one iteration without a
    // failure when tol is positive; with tol 0 or less it runs all max_iter iterations.
    if (dim == 0) {
      out.primal_residual = out.dual_residual = 0.0;
      out.converged = !failed && 0.0 < tol;
      if (out.converged) break;
      continue;
    }

    // Only short answers are refused; values beyond dim are ignored.
    for (size_t i = 0; i < count; ++i)
      if (x[i].size() < dim)
        core::fail_value("subproblem " + std::to_string(i) + " answered " + std::to_string(x[i].size()) +
                         " values, " + std::to_string(dim) + " needed");

    // z_j is the mean of x_i + u_i; for example, answers 1 and 3 with zero duals give z = 2.
    for (size_t j = 0; j < dim; ++j) {
      double sum = 0.0;
      for (size_t i = 0; i < count; ++i) sum += x[i][j] + u[i][j];
      z[j] = sum / n;
      budget.spend(count);
    }
    // This update needs the new z, so it must follow the averaging, which itself used the old u.
    for (size_t i = 0; i < count; ++i) {
      for (size_t j = 0; j < dim; ++j) u[i][j] = (x[i][j] - z[j]) + u[i][j];
      budget.spend(dim);
    }

    // Stacked norm of x_i - z over all subproblems; answers 1 and 3 with z = 2 give sqrt(1 + 1) =
    // sqrt(2).
    double primal = 0.0;
    for (size_t i = 0; i < count; ++i)
      for (size_t j = 0; j < dim; ++j) {
        double r = x[i][j] - z[j];
        primal += r * r;
      }
    double dual = 0.0;
    for (size_t j = 0; j < dim; ++j) {
      // With rho 1, two subproblems and z moving from 0 to 2, s = 1 * 2 * 2 = 4.
      double s = (rho * (z[j] - z_prev[j])) * n;
      dual += s * s;
    }
    out.primal_residual = std::sqrt(primal);
    out.dual_residual = std::sqrt(dual);
    // The test is strict, so a tol of 0 or less never converges.
    out.converged = !failed && out.primal_residual < tol && out.dual_residual < tol;
    if (out.converged) break;
  }
  return out;
}

}  // namespace kx::admm
