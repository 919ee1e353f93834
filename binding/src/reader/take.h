// A container's entries taken as they stand at one moment: new references
// to all of them, made while the container is held and before anything runs
// that could let another thread, or a finaliser, change it. Reading what was
// taken is then safe whatever happens to the container.
//
// Included through policy.h, which defines Hold.
#pragma once

#include "py_handle.h"

#include <cstddef>
#include <vector>

#include "reader/dict_table.h"

namespace vintrel::py {

// Fills room(n) with new references to the n items of the exact list `list`;
// returns n. `room` may allocate, but must run no Python code.
template <class Room>
size_t take_list_items(PyObject* list, Room&& room) {
  Hold hold(list);
  const size_t n = static_cast<size_t>(PyList_GET_SIZE(list));
  PyObject** out = room(n);
  for (size_t i = 0; i < n; ++i) out[i] = Py_NewRef(PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i)));
  return n;
}

// Fills room(2 * n) with new references to the n entries of `dict` (a dict
// or a subclass, read from its own storage), as key, value pairs; returns
// the number of entries taken, n unless the table lists fewer.
template <class Room>
size_t take_dict_entries(PyObject* dict, Room&& room) {
  Hold hold(dict);
  const size_t n = static_cast<size_t>(PyDict_GET_SIZE(dict));
  PyObject** out = room(2 * n);
  size_t filled = 0;
  DictEntries(dict).for_each([&](PyObject* k, PyObject* v) {
    out[filled++] = Py_NewRef(k);
    out[filled++] = Py_NewRef(v);
    return filled < 2 * n;
  });
  return filled / 2;
}

// New references taken of containers, given back when this goes, the
// last taken first.
class TakenRefs {
 public:
  TakenRefs() = default;
  TakenRefs(const TakenRefs&) = delete;
  TakenRefs& operator=(const TakenRefs&) = delete;
  ~TakenRefs() { release(0); }  // attached to the interpreter

  // Room for n references at the end; a place left unfilled stays null.
  PyObject** room(size_t n) {
    const size_t at = refs_.size();
    refs_.resize(at + n);
    return refs_.data() + at;
  }
  size_t size() const noexcept { return refs_.size(); }
  PyObject* operator[](size_t i) const noexcept { return refs_[i]; }

  // Gives back the references from position `from` on. A release may run
  // Python code (a finaliser).
  void release(size_t from) {
    while (refs_.size() > from) {
      PyObject* obj = refs_.back();
      refs_.pop_back();
      Py_XDECREF(obj);
    }
  }

 private:
  std::vector<PyObject*> refs_;
};

}  // namespace vintrel::py
