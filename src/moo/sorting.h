// Pareto ranking of a multi-objective population: dominance, fronts,
// crowding distance and the stable index sorts they use. All objectives are
// minimised; nothing here draws random numbers or calls back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx::moo {

struct Individual {
  std::vector<double> x;
  std::vector<double> objectives;
  uint64_t rank = 0;
  double crowding = 0.0;
};

using Population = std::vector<Individual>;
// Indices into one population.
using Front = std::vector<size_t>;

// a dominates b: never worse, strictly better somewhere. A NaN compares false
// both ways, so it counts as a tie in its position.
bool dominates(const std::vector<double>& a, const std::vector<double>& b);

// Splits the population into fronts and writes the rank of every member it
// places. The first front is always present (empty for an empty population);
// members caught in dominance cycles (possible only with NaN values) belong to
// no front and keep their rank.
std::vector<Front> fast_non_dominated_sort(Population& pop);

// Writes the crowding distance of the front's members; boundary members get
// +inf. The number of objectives is read from the population's first member.
void crowding_distance(Population& pop, const Front& front);

// Stable sorts of index lists: ascending objective m, descending crowding.
void sort_indices_by_objective(std::vector<size_t>& idx, const Population& pop, size_t m);
void sort_indices_by_crowding(std::vector<size_t>& idx, const Population& pop);

}  // namespace kx::moo
