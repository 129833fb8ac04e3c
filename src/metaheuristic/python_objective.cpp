// Python callables as black-box objectives, and the `bounds` conversion.
#include "python_objective.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "../binding/signals.h"

namespace kx::metaheuristic {

using binding::PyError;
using binding::Ref;

namespace {

// Holds the interpreter lock for one callback. Under the module's entries
// it is always held already, so this only acts for callers outside one.
class LockForCall {
 public:
  LockForCall() noexcept : outside_(binding::entry_depth() == 0) {
    if (outside_) state_ = PyGILState_Ensure();
  }
  ~LockForCall() {
    if (outside_) PyGILState_Release(state_);
  }
  LockForCall(const LockForCall&) = delete;
  LockForCall& operator=(const LockForCall&) = delete;

 private:
  bool outside_;
  PyGILState_STATE state_{};
};

// A failed callback scores +inf, unless its error must end the whole call.
double failed_call() {
  binding::clear_ordinary_error();
  return INFINITY;
}

// The value of a callback's answer (a new reference, or nullptr when the
// call raised); a failure scores +inf.
double answer_value(PyObject* answer) {
  if (answer == nullptr) return failed_call();
  double v = PyFloat_AsDouble(answer);
  Py_DECREF(answer);
  if (v == -1.0 && PyErr_Occurred()) return failed_call();
  return v;
}

// NaN scores +inf, so a NaN can never pass for a best value.
double rank_score(double v) { return std::isnan(v) ? INFINITY : v; }

double score_answer(PyObject* answer) { return rank_score(answer_value(answer)); }

// A float as repr() writes it (5.0, -inf, nan, 1e+308), so that a refused
// pair reads as the caller would print it.
std::string float_repr(double v) {
  char* text = PyOS_double_to_string(v, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
  if (text == nullptr) throw PyError{};
  std::string out(text);
  PyMem_Free(text);
  return out;
}

// Refuses, as ValueError, pair i when no search can run in it.
void check_pair(uint64_t i, double lower, double upper) {
  if (const char* why = unsearchable_pair(lower, upper))
    binding::raise_value_error("bounds[" + std::to_string(i) + "] = (" + float_repr(lower) + ", " +
                               float_repr(upper) + "): " + why);
}

}  // namespace

Ref point_list(const std::vector<double>& x) { return binding::from_f64_list(x); }

double PyObjective::value(const std::vector<double>& x) const {
  LockForCall lock;
  Ref list = point_list(x);
  const double v = answer_value(PyObject_CallFunctionObjArgs(callable_.get(), list.get(), nullptr));
  // A built-in objective (sum, a ufunc) runs no bytecode, so nothing else
  // would see Ctrl-C during the run.
  binding::end_run_on_signal(check_signals_);
  return v;
}

double PyObjective::operator()(const std::vector<double>& x) const { return rank_score(value(x)); }

double PyScenarioObjective::operator()(const std::vector<double>& x) const {
  LockForCall lock;
  double sum = 0.0;
  for (const Ref& s : scenarios_) {
    Ref list = point_list(x);  // a fresh list for every term
    sum += score_answer(PyObject_CallFunctionObjArgs(func_.get(), list.get(), s.get(), nullptr));
    binding::end_run_on_signal(check_signals_);
  }
  return sum / count_;
}

BoxBounds to_box_bounds(PyObject* obj) {
  // A str is refused with the list parameters' own text.
  if (PyUnicode_Check(obj)) binding::check_sequence(obj);
  if (!PySequence_Check(obj)) binding::raise_cannot_convert(obj, "Sequence");
  // The length is only a capacity hint, and a bounded one; the items come
  // from iterating.
  Py_ssize_t hint = PySequence_Size(obj);
  if (hint < 0) {
    binding::clear_ordinary_error();  // __len__ may be Python code
    hint = 0;
  }
  const size_t capacity = std::min(static_cast<size_t>(hint), binding::kListReserveLimit);
  BoxBounds box;
  box.lower.reserve(capacity);
  box.upper.reserve(capacity);
  Ref it = Ref::steal(PyObject_GetIter(obj));
  for (uint64_t read = 0;; ++read) {
    Ref item = Ref::steal_or_null(PyIter_Next(it.get()));
    if (!item) {
      if (PyErr_Occurred()) throw PyError{};
      break;
    }
    binding::check_signals_every(read);  // an endless C iterator
    if (!PyTuple_Check(item.get())) binding::raise_cannot_convert(item.get(), "PyTuple");
    Py_ssize_t len = PyTuple_Size(item.get());
    if (len != 2)
      binding::raise_type_error("expected tuple of length 2, but got tuple of length " + std::to_string(len));
    const double lower = binding::to_f64(PyTuple_GetItem(item.get(), 0));
    const double upper = binding::to_f64(PyTuple_GetItem(item.get(), 1));
    check_pair(read, lower, upper);
    box.lower.push_back(lower);
    box.upper.push_back(upper);
  }
  return box;
}

BoxBounds bounds_argument(binding::Args& args, size_t i) { return args.convert(i, to_box_bounds); }

}  // namespace kx::metaheuristic
