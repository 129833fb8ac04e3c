// The Python edge shared by the black-box entries: callables adapted to
// Objective, the `bounds` argument, and the limit errors raised as ValueError.
#pragma once
#include <vector>

#include "../binding/binding.h"
#include "search.h"

namespace kx::metaheuristic {

// Calls a Python objective with each point as a new list of floats. A call
// that raises an Exception, answers something that is not a number, or
// answers NaN scores +inf. An error that must end the whole call (the
// internal fault, KeyboardInterrupt, SystemExit, any non-Exception) is left
// set and thrown as binding::PyError.
class PyObjective {
 public:
  explicit PyObjective(PyObject* callable)
      : callable_(binding::Ref::borrow(callable)), check_signals_(!binding::is_python_function(callable)) {}
  double operator()(const std::vector<double>& x) const;
  // The answer at x as it is reported rather than ranked: a failure scores
  // +inf as above, but a NaN stays NaN.
  double value(const std::vector<double>& x) const;
  // An Objective for the kernels; it refers to this wrapper, which must
  // outlive the run.
  Objective objective() const {
    return [this](const std::vector<double>& x) { return (*this)(x); };
  }

 private:
  binding::Ref callable_;
  // Checked after each call unless the callable's own bytecode does it (the
  // check costs as much as a fast call's overhead).
  bool check_signals_;
};

// The mean of a scenario function over a fixed list of scenarios: each term
// is a call (new list of floats, scenario object) scored as PyObjective
// scores an answer; failing terms count as +inf and the others are still
// called. The list must not be empty (callers refuse that first).
class PyScenarioObjective {
 public:
  PyScenarioObjective(PyObject* scenario_func, std::vector<binding::Ref> scenarios)
      : func_(binding::Ref::borrow(scenario_func)),
        scenarios_(std::move(scenarios)),
        count_(static_cast<double>(scenarios_.size())),
        check_signals_(!binding::is_python_function(scenario_func)) {}
  double operator()(const std::vector<double>& x) const;
  Objective objective() const {
    return [this](const std::vector<double>& x) { return (*this)(x); };
  }

 private:
  binding::Ref func_;
  std::vector<binding::Ref> scenarios_;
  double count_;
  bool check_signals_;
};

// Converts parameter i as a `bounds` list of (lower, upper) tuples, with the
// "argument 'bounds': ..." prefix on a TypeError.
BoxBounds bounds_argument(binding::Args& args, size_t i);
// The same conversion of one object, without the prefix.
BoxBounds to_box_bounds(PyObject* obj);

// A Python list of floats holding x (a new list).
binding::Ref point_list(const std::vector<double>& x);

}  // namespace kx::metaheuristic
