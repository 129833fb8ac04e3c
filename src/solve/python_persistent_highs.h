// PersistentHighs: one model kept loaded in a highspy.Highs object, changed in
// place by its update methods and solved again by resolve().
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "../binding/binding.h"

namespace kx::solve {

struct PyPersistentHighs {
  // What this object last sent to HiGHS (the minimisation HiGHS holds: a
  // maximised model's costs are negated); the matrix has no mirror.
  std::vector<double> row_lower, row_upper;
  std::vector<double> col_lower, col_upper;
  std::vector<double> col_costs;
  binding::Ref highs;
  // The cell of the signal poll set on `highs` by the first resolve, which
  // stays for the object's life (see PackageRun::run_highs_kept).
  binding::Ref poll_cell;
  uint64_t num_cols = 0;
  uint64_t num_rows = 0;
  double obj_offset = 0.0;  // already negated for a maximised model
  bool maximize = false;
  // from_model's explicit thread count, which every resolve asks for again.
  std::optional<uint32_t> threads;
  // from_model's time limit, which each resolve gets whole.
  std::optional<double> time_limit;
  bool integer = false;  // an integer column was loaded
  // This object's own header, whose borrow resolve() takes itself: a second
  // resolve() entered while one runs (from a signal handler, another
  // thread) is told so rather than "Already borrowed".
  binding::ObjectHeader* header = nullptr;
  bool resolving = false;

  static binding::ClassDef define();
};

}  // namespace kx::solve
