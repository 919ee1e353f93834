// The containers of checked data where nothing else can run meanwhile: the
// check lists each where it lies, and the read reads the containers
// themselves. What a read may look at (the plan) needs no taking here.
//
// Included through policy.h.
#pragma once

#include "py_handle.h"

#include <cstddef>
#include <new>
#include <string_view>

#include "reader/dict_table.h"
#include "reader/plan.h"

namespace vintrel::py {

class LiveContainers {
 public:
  using List = PyObject;  // an exact list or tuple
  using Dict = PyObject;  // an exact dict, or the bindings' dict subclass
  using Cursor = DictEntries;

  // For the check: calls visit(key or null, value, plan, whole, how) for
  // each entry of `container`; stops at the first visit that returns false,
  // and returns false.
  template <class Visit>
  bool check_container(PyObject* container, const ReadPlan::Node*, bool, Visit&& visit) {
    if (is_exact_dict(container))
      return DictEntries(container).for_each(
          [&visit](PyObject* k, PyObject* v) { return visit(k, v, nullptr, false, Yield::Kept); });
    PyObject** items = PySequence_Fast_ITEMS(container);
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(container);
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!visit(nullptr, items[i], nullptr, false, Yield::Kept)) return false;
    return true;
  }
  // The same for the bindings dict (which may be a subclass).
  template <class Visit>
  bool check_bindings(PyObject* dict, const ReadPlan::Node*, Visit&& visit) {
    return DictEntries(dict).for_each(
        [&visit](PyObject* k, PyObject* v) { return visit(k, v, nullptr, false, Yield::Kept); });
  }

  // For the read: the container the check met, as it still is.
  const List* list(const PyObject* container) const noexcept { return container; }
  const Dict* dict(const PyObject* container) const noexcept { return container; }
  bool missed() const noexcept { return false; }

  size_t items_size(const List& l) const { return static_cast<size_t>(PySequence_Fast_GET_SIZE(obj(l))); }
  PyObject* item(const List& l, size_t i) const { return PySequence_Fast_ITEMS(obj(l))[i]; }
  // Element `i`, or null past the end; `size` is the list's size.
  PyObject* element(const List& l, size_t i, size_t& size) const {
    size = items_size(l);
    return i < size ? item(l, i) : nullptr;
  }
  size_t entries_size(const Dict& d) const { return static_cast<size_t>(PyDict_GET_SIZE(obj(d))); }
  // The value under the exact str `key`, or null; borrowed.
  PyObject* lookup(const Dict& d, PyObject* key) const { return dict_get_str(obj(d), key); }
  // The same by text, for a name that has no key of its own.
  PyObject* lookup_text(const Dict& d, std::string_view text) const {
    PyRef key = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!key) {
      PyErr_Clear();
      throw std::bad_alloc();
    }
    return dict_get_str(obj(d), key.get());
  }
  Cursor first(const Dict& d) const { return DictEntries(obj(d)); }
  static bool next(Cursor& c, PyObject*& key, PyObject*& value) { return c.next(key, value); }

  void release() noexcept {}

 private:
  // The C API takes objects as mutable; reading them changes nothing.
  static PyObject* obj(const PyObject& o) { return const_cast<PyObject*>(&o); }
};

}  // namespace vintrel::py
