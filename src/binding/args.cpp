// Argument parsing with the interpreter's error texts.
#include "args.h"

#include "object.h"

namespace kx::binding {

namespace {

// Only spaces are stripped, not tabs.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// One name gives 'a', two give 'a' and 'b', and three give 'a', 'b', and 'c'.
std::string quoted_names(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2)
        out += " and ";
      else if (i + 1 == names.size())
        out += ", and ";
      else
        out += ", ";
    }
    out += "'" + names[i] + "'";
  }
  return out;
}

}  // namespace

// The text between the first '(' and the last ')' is split at commas; $self, / and * are skipped,
// a part starting with ** only sets var_keywords, and any other part is a name, with a default
// when it holds '='. "($self, name, lower=..., upper=...)" gives the names name, lower and upper,
// with 1 required.
Signature Signature::parse(std::string description, std::string_view text) {
  Signature sig;
  sig.description = std::move(description);
  auto open = text.find('(');
  auto close = text.rfind(')');
  std::string_view inner = text.substr(open + 1, close - open - 1);
  while (!inner.empty()) {
    auto comma = inner.find(',');
    std::string_view part = trim(inner.substr(0, comma));
    // Without a further comma the last part has been taken, so the loop ends.
    inner = comma == std::string_view::npos ? std::string_view{} : inner.substr(comma + 1);
    if (part.empty() || part == "$self" || part == "/" || part == "*") continue;
    if (part.substr(0, 2) == "**") {
      sig.var_keywords = true;
      continue;
    }
    auto eq = part.find('=');
    sig.names.emplace_back(trim(part.substr(0, eq)));
    sig.has_default.push_back(eq != std::string_view::npos);
    if (eq == std::string_view::npos) ++sig.required;
  }
  return sig;
}

// values_ holds borrowed pointers, one slot per declared name; positional arguments fill the first
// slots, then keywords fill theirs by name.
Args::Args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
    : sig_(sig), values_(sig.names.size(), nullptr) {
  const size_t n = sig.names.size();
  const size_t given_pos = static_cast<size_t>(nargs);
  // With 1 required of 3 names and 4 given, the text reads "takes from 1 to 3 positional arguments
  // but 4 were given".
  if (given_pos > n) {
    const char* verb = given_pos == 1 ? "was" : "were";
    std::string msg;
    if (sig.required == n)
      msg = sig.description + " takes " + std::to_string(n) + " positional arguments but " + std::to_string(given_pos) +
            " " + verb + " given";
    else
      msg = sig.description + " takes from " + std::to_string(sig.required) + " to " + std::to_string(n) +
            " positional arguments but " + std::to_string(given_pos) + " " + verb + " given";
    raise_type_error(msg);
  }
  for (size_t i = 0; i < given_pos; ++i) values_[i] = args[i];
  if (kwnames != nullptr) {
    Py_ssize_t nkw = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GetItem(kwnames, k);
      // In the vectorcall layout the keyword values follow the positional ones in args.
      PyObject* value = args[nargs + k];
      size_t found = n;
      for (size_t i = 0; i < n; ++i) {
        if (PyUnicode_CompareWithASCIIString(key, sig.names[i].c_str()) == 0) {
          found = i;
          break;
        }
      }
      if (found < n) {
        // A slot already filled, by position or by an earlier keyword, makes a duplicate.
        if (values_[found] != nullptr)
          raise_type_error(sig.description + " got multiple values for argument '" + sig.names[found] + "'");
        values_[found] = value;
      } else if (sig.var_keywords) {
        // The dict is made only when an unknown keyword arrives, so kwargs() stays null when there
        // is none.
        if (!kwargs_) kwargs_ = Ref::steal(PyDict_New());
        check(PyDict_SetItem(kwargs_.get(), key, value));
      } else {
        raise_type_error(sig.description + " got an unexpected keyword argument '" + to_str(key) + "'");
      }
    }
  }
  // Missing names are gathered only after every keyword is placed, so one error names them all, in
  // declaration order.
  std::vector<std::string> missing;
  for (size_t i = 0; i < n; ++i)
    if (values_[i] == nullptr && !sig.has_default[i]) missing.push_back(sig.names[i]);
  if (!missing.empty()) {
    raise_type_error(sig.description + " missing " + std::to_string(missing.size()) + " required positional " +
                     (missing.size() == 1 ? "argument" : "arguments") + ": " + quoted_names(missing));
  }
}

// Each shared borrow taken through hold_shared is released once.
Args::~Args() {
  for (ObjectHeader* h : held_) release_shared(h);
}

void Args::hold_shared(ObjectHeader* h) {
  acquire_shared(h);
  held_.push_back(h);
}

// Only an error whose type is exactly TypeError is rewrapped; subclasses and other errors are
// restored untouched.
void Args::rename_type_error(size_t i) {
  if (!PyErr_Occurred()) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (type != PyExc_TypeError) {
    PyErr_Restore(type, value, tb);
    return;
  }
  PyErr_NormalizeException(&type, &value, &tb);
  // Attaching the traceback to the value keeps it on the original, which becomes the new error's
  // cause.
  if (tb != nullptr) PyException_SetTraceback(value, tb);
  // str() of the message may run the argument's own __str__: an error that
  // must end the call replaces the TypeError, any other leaves the text empty.
  std::string text;
  if (PyObject* s = PyObject_Str(value)) {
    if (const char* u = PyUnicode_AsUTF8AndSize(s, nullptr)) text = u;
    Py_DECREF(s);
  }
  // An error from str() that must end the call stays set, and the original TypeError is dropped.
  if (PyErr_Occurred() && pending_error_ends_call()) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return;
  }
  // Any other failure of str() is cleared, which leaves the text empty, giving "argument 'x': ".
  PyErr_Clear();
  std::string msg = "argument '" + sig_.names[i] + "': " + text;
  // If the new TypeError cannot be made, the error from that attempt stays set in place of the
  // original.
  PyObject* new_value = PyObject_CallFunction(PyExc_TypeError, "s", msg.c_str());
  if (new_value != nullptr) {
    PyException_SetCause(new_value, value);  // steals value
    value = nullptr;
    PyErr_SetObject(PyExc_TypeError, new_value);
    Py_DECREF(new_value);
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
}

// The result is borrowed from the dict; with no dict every key is absent.
PyObject* Options::get(const char* key) const {
  if (kwargs_ == nullptr) return nullptr;
  PyObject* v = PyDict_GetItemString(kwargs_, key);
  return v;
}

}  // namespace kx::binding
