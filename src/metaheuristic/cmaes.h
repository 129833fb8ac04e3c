// Full CMA-ES (weighted recombination, step-size path, rank-one and rank-mu updates) and its restart driver.
#pragma once
#include <cstdint>
#include <vector>

#include "search.h"

namespace kx::metaheuristic {

// The default strategy parameters for dimension n, computed once per run.
struct CmaParameters {
  uint64_t lambda = 0;
  uint64_t mu = 0;
  std::vector<double> weights;
  double mueff = 0, c1 = 0, cmu = 0, cc = 0, cs = 0, damps = 0, chi_n = 0;
  uint64_t eigen_period = 1;
  double ps_coefficient = 0, pc_coefficient = 0;
  double hsig_threshold = 0;
  double flat_threshold = 0;
};
CmaParameters cma_parameters(size_t n, uint64_t pop_size, double tol);

// One sample of a generation: the clamped point, its score and its sample
// index (the unclamped step and the normal vector stay in sample order).
struct CmaCandidate {
  std::vector<double> x;
  double f = 0.0;
  uint64_t k = 0;
};
// Stable ascending order of f; NaN scores go last, keeping their order.
void sort_candidates_by_fitness(std::vector<CmaCandidate>& candidates);

// Eigen-decomposition of a symmetric matrix by cyclic Jacobi rotations.
struct EigenDecomposition {
  std::vector<double> values;   // diagonal of the rotated matrix, index order, unsorted
  std::vector<double> vectors;  // n x n row-major, eigenvectors in the columns
};
EigenDecomposition jacobi_eigen(std::vector<double> a, size_t n);

// One run from the box centre. sigma is absolute (not scaled by the box);
// offset is added to the reported evaluation count.
SearchResult run_cmaes_full(const Objective& objective, const BoxBounds& box, uint64_t pop_size,
                            uint64_t generations, uint64_t seed, uint64_t offset, double sigma, double tol);

// Up to restarts + 1 runs, doubling the population and shifting the seed by
// 7919 each time, until a run's best falls below tol; keeps the best run.
SearchResult run_cmaes_restarts(const Objective& objective, const BoxBounds& box, uint64_t pop_size,
                                uint64_t generations, uint64_t seed, uint64_t restarts, double sigma,
                                double tol);

}  // namespace kx::metaheuristic
