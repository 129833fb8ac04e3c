// Type objects from class tables, borrow counters and function objects.
#include "object.h"

namespace kx::binding {

// Shared borrows count up from 0, and a negative count marks an exclusive holder. Two readers give
// borrow 2, while a writer in progress makes any reader raise.
void acquire_shared(ObjectHeader* h) {
  if (h->borrow < 0) raise_runtime_error("Already mutably borrowed");
  ++h->borrow;
}

// Only a free object (borrow 0) can be taken exclusively. On success it is marked -1, which
// release_exclusive sets back to 0.
void acquire_exclusive(ObjectHeader* h) {
  if (h->borrow != 0) raise_runtime_error("Already borrowed");
  h->borrow = -1;
}

namespace detail {

VectorCall::VectorCall(PyObject* args, PyObject* kwargs) {
  nargs = args ? PyTuple_Size(args) : 0;
  // PyTuple_GetItem returns borrowed references, so items stays valid only while args lives.
  for (Py_ssize_t i = 0; i < nargs; ++i) items.push_back(PyTuple_GetItem(args, i));
  if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
    // Values follow the positionals in the dict's order, so item nargs+k pairs with kwnames[k], as
    // vectorcall expects.
    kwnames = Ref::steal(PyTuple_New(PyDict_Size(kwargs)));
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      // PyTuple_SetItem steals a reference, so the key gets one first; values stay borrowed.
      Py_INCREF(key);
      PyTuple_SetItem(kwnames.get(), k++, key);
      items.push_back(value);
    }
  }
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  return guarded("constructor", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    Ref name = Ref::steal(PyType_GetName(type));
    raise_type_error("No constructor defined for " + to_str(name.get()));
  });
}

}  // namespace detail

void ClassDef::add_method(const char* name, const char* sig, const char* doc, PyCFunction fn, int flags) {
  std::string text = std::string(name) + sig + "\n--\n\n" + (doc ? doc : "");
  methods_.push_back(PyMethodDef{store(name), fn, flags, store(std::move(text))});
}

PyTypeObject* ClassDef::build(int basicsize, void (*dealloc)(PyObject*)) && {
  // The definition must outlive the type: tables and texts are referenced.
  auto* def = new ClassDef(std::move(*this));
  // A zero-filled entry ends each table, so a size above 1 below means at least one real entry.
  def->methods_.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  def->getsets_.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
  std::vector<PyType_Slot>& slots = def->slots_;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
  // With no constructor declared, calling the class raises TypeError through no_constructor.
  slots.push_back({Py_tp_new, def->new_ ? def->new_ : reinterpret_cast<void*>(&detail::no_constructor)});
  if (!def->doc_.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(def->store(def->doc_))});
  if (def->methods_.size() > 1) slots.push_back({Py_tp_methods, def->methods_.data()});
  if (def->getsets_.size() > 1) slots.push_back({Py_tp_getset, def->getsets_.data()});
  slots.push_back({0, nullptr});
  // Texts live in a deque, whose elements never move on growth, so the stored pointers stay valid.
  const char* qualified = def->store("kerno_opt." + def->name_);
  auto* spec = new PyType_Spec{qualified, basicsize, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots.data()};
  // Null here means a Python error is set; PyClass::type throws it and retries at the next need.
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(spec));
}

const Signature* function_signature(const char* name, const char* sig) {
  return new Signature(Signature::parse(std::string(name) + "()", sig));
}

PyMethodDef* make_function_def(const char* name, const char* sig, const char* doc, void* thunk) {
  // Function definitions live for the process, as the module does.
  auto* text = new std::string(std::string(name) + sig + "\n--\n\n" + doc);
  // The fastcall thunk is cast through a generic function pointer to the PyCFunction type the
  // table holds; the flags tell the interpreter its real shape.
  return new PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(thunk)),
                         METH_FASTCALL | METH_KEYWORDS, text->c_str()};
}

}  // namespace kx::binding
