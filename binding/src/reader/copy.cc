// Conversion from Python objects into owned JSON-like values: the copy
// that is made whenever data cannot be read where it lies (Python code could
// run while it is read: subclasses, other mappings and sequences, numbers
// converted through __index__ or __float__, numpy booleans).
//
// Python code may run during a copy (that of the objects above, or a
// finaliser), and on a free-threaded build other threads write at any
// moment. So each exact list and dict is taken whole, as it stands at one
// moment, into references of the copy's own before any of its entries is
// converted (take.h): the copy of such data is that of one state of each
// container, and a key listed is never looked up again. Nesting is followed
// with an explicit stack of open containers, so that no depth of data
// deepens the native stack, whatever the thread's stack size.
#include "reader/copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "errors.h"
#include "once.h"
#include "reader/exact_types.h"
#include "reader/policy.h"
#include "vintrel/small_stack.h"

namespace vintrel::py {

namespace {

// A reported length may be a lie or too large to allocate; it only sizes
// a first reservation, and the elements themselves come from iteration.
constexpr Py_ssize_t kMaxReserve = 4096;

size_t bounded_reserve(Py_ssize_t reported) {
  return static_cast<size_t>(std::clamp<Py_ssize_t>(reported, 0, kMaxReserve));
}

bool too_deep() {
  PyErr_Format(PyExc_RecursionError, "maximum nesting depth of %u exceeded while converting a JSON-like value",
               kMaxJsonDepth);
  return false;
}

bool unsupported(PyObject* obj) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
  if (name) PyErr_Format(PyExc_TypeError, "Unsupported type for JSON value: %U", name.get());
  return false;
}

// The key of a mapping entry as UTF-8 text.
bool key_text(PyObject* key, std::string& out) {
  if (!PyUnicode_Check(key)) {
    PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(key)));
    if (name) PyErr_Format(PyExc_TypeError, "Keys must be str, not %U", name.get());
    return false;
  }
  std::string_view text;
  if (!str_text(key, text)) return false;
  out.assign(text);
  return true;
}

// A str without a UTF-8 form (a lone surrogate) raises its encoding error:
// taking it as a sequence of one-character strings instead would never end.
bool convert_str(PyObject* obj, PyJsonValue& out) {
  std::string_view text;
  if (!str_text(obj, text)) return false;
  out = PyJsonValue::String(std::string(text));
  return true;
}

// False (no error set) when the int is too large even for a float.
bool convert_exact_int(PyObject* obj, PyJsonValue& out) {
  ExactInt n = read_exact_int(obj);
  switch (n.form) {
    case ExactInt::Unsigned:
      out = PyJsonValue::UInt(n.u);
      return true;
    case ExactInt::Signed:
      out = PyJsonValue::Int(n.i);
      return true;
    case ExactInt::Double:
      out = PyJsonValue::Float(n.d);
      return true;
    case ExactInt::TooLarge:
      break;
  }
  return false;
}

// Item `i` of a list that Python code may change meanwhile: a new
// reference, or null past its current end.
PyRef list_item(PyObject* list, Py_ssize_t i) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* item = PyList_GetItemRef(list, i);
  if (!item) PyErr_Clear();  // past the end
  return PyRef::steal(item);
#else
  if (i >= PyList_GET_SIZE(list)) return PyRef();
  return PyRef::borrow(PyList_GET_ITEM(list, i));
#endif
}

// 1 with the next item in `item`, 0 at the end, -1 with an error set.
int iter_next(PyObject* it, PyRef& item) {
#if PY_VERSION_HEX >= 0x030E0000
  PyObject* p = nullptr;
  int r = PyIter_NextItem(it, &p);
  item = PyRef::steal(p);
  return r;
#else
  item = PyRef::steal(PyIter_Next(it));
  if (item) return 1;
  return PyErr_Occurred() ? -1 : 0;
#endif
}

// collections.abc.Sequence and Mapping, imported on first need and kept for
// the life of the process.
GilSafeOnce g_abc_once;
PyObject* g_abc_sequence = nullptr;
PyObject* g_abc_mapping = nullptr;

bool load_abcs() {
  return g_abc_once.run([] {
    PyRef mod = PyRef::steal(PyImport_ImportModule("collections.abc"));
    if (!mod) return false;
    PyRef seq = PyRef::steal(PyObject_GetAttrString(mod.get(), "Sequence"));
    if (!seq) return false;
    PyRef map = PyRef::steal(PyObject_GetAttrString(mod.get(), "Mapping"));
    if (!map) return false;
    g_abc_sequence = seq.release();
    g_abc_mapping = map.release();
    return true;
  });
}

// An instance test that raises counts as failed; its error goes to the
// unraisable-exception hook instead of ending the conversion. `abc` refers
// to one of the globals above, read only once load_abcs has filled it.
bool is_abc_instance(PyObject* obj, PyObject* const& abc) {
  if (!load_abcs()) {
    PyErr_WriteUnraisable(obj);
    return false;
  }
  int r = PyObject_IsInstance(obj, abc);
  if (r < 0) {
    PyErr_WriteUnraisable(obj);
    return false;
  }
  return r == 1;
}

// numpy's boolean scalar, recognised by the type's module and name so
// that numpy need not be imported.
bool is_numpy_bool_type(PyTypeObject* t) {
  if (!(t->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
    // A static type's module and name are the two parts of tp_name.
    return std::strcmp(t->tp_name, "numpy.bool_") == 0 || std::strcmp(t->tp_name, "numpy.bool") == 0;
  }
  // The name first: it costs no allocation for a heap type, and it rules
  // out nearly every type before its module is looked up.
  PyRef name = PyRef::steal(PyType_GetName(t));
  if (!name) {
    PyErr_Clear();
    return false;
  }
  if (PyUnicode_CompareWithASCIIString(name.get(), "bool_") != 0 &&
      PyUnicode_CompareWithASCIIString(name.get(), "bool") != 0)
    return false;
  PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(t), "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0;
}

// The scalar rules, in order, for an object that no exact-type fast path
// settled: true when one of them converted it. Their errors are discarded.
bool convert_general_scalar(PyObject* obj, PyJsonValue& out) {
  PyTypeObject* t = Py_TYPE(obj);
  if (obj == Py_None) {
    out = PyJsonValue::Null();
    return true;
  }
  if (t == &PyBool_Type) {
    out = PyJsonValue::Bool(obj == Py_True);
    return true;
  }
  // The type is held while it is asked for its name and module, which may
  // run Python code that gives the object another class.
  if (PyRef type = PyRef::borrow(reinterpret_cast<PyObject*>(t)); is_numpy_bool_type(t)) {
    inquiry truth = t->tp_as_number ? t->tp_as_number->nb_bool : nullptr;
    if (truth) {
      int r = truth(obj);
      if (r >= 0) {
        out = PyJsonValue::Bool(r != 0);
        return true;
      }
      PyErr_Clear();
    }
  }
  {
    unsigned long long u = static_cast<unsigned long long>(-1);
    bool failed = true;
    if (PyLong_Check(obj)) {
      u = PyLong_AsUnsignedLongLong(obj);
      failed = u == static_cast<unsigned long long>(-1) && PyErr_Occurred();
    } else if (PyRef index = PyRef::steal(PyNumber_Index(obj))) {
      u = PyLong_AsUnsignedLongLong(index.get());
      failed = u == static_cast<unsigned long long>(-1) && PyErr_Occurred();
    }
    if (!failed) {
      out = PyJsonValue::UInt(u);
      return true;
    }
    PyErr_Clear();
  }
  {
    long long i = PyLong_AsLongLong(obj);
    if (!(i == -1 && PyErr_Occurred())) {
      out = PyJsonValue::Int(i);
      return true;
    }
    PyErr_Clear();
  }
  {
    double d = PyFloat_CheckExact(obj) ? PyFloat_AS_DOUBLE(obj) : PyFloat_AsDouble(obj);
    if (!(d == -1.0 && PyErr_Occurred())) {
      out = PyJsonValue::Float(d);
      return true;
    }
    PyErr_Clear();
  }
  return false;
}

// One conversion: a value, with every container inside it filled from an
// explicit stack of open ones. A container's children are converted in
// order, depth first, as a recursive conversion would: the Python code that
// the general rules call runs in the same order.
class Copier {
 public:
  Copier() = default;
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  // Converts `obj` into `out`; `depth` counts the lists and dicts around
  // it. False with the error set; `out` is then unspecified.
  bool run(PyObject* obj, PyJsonValue& out, unsigned depth) {
    if (!open(obj, out, depth)) return false;
    while (!open_.empty())
      if (!step()) return false;
    return true;
  }

 private:
  enum class Source : uint8_t { Taken, Tuple, Iterator, Keys };
  // A container being filled. `out` is its array or object, whose parent
  // does not change while it is open.
  struct Open {
    Source source;
    unsigned depth;    // of its children
    PyJsonValue* out;
    size_t begin;      // Taken: its first reference in taken_
    size_t next;       // Taken: the next reference; Tuple, Keys: the next position
    size_t end;        // Taken: one past its last reference; Tuple: the size
    PyRef obj;         // Tuple: the tuple; Keys: the mapping
    PyRef helper;      // Iterator: the iterator; Keys: the list of keys
  };

  // Converts a scalar into `out`, or opens the container `obj` as `out`.
  bool open(PyObject* obj, PyJsonValue& out, unsigned depth) {
    switch (exact_type(obj)) {
      case ExactType::Str: return convert_str(obj, out);
      case ExactType::Int:
        if (convert_exact_int(obj, out)) return true;
        return open_general(obj, out, depth);  // too large: the general rules decide
      case ExactType::Float: out = PyJsonValue::Float(PyFloat_AS_DOUBLE(obj)); return true;
      case ExactType::Bool: out = PyJsonValue::Bool(obj == Py_True); return true;
      case ExactType::None: out = PyJsonValue::Null(); return true;
      case ExactType::List: return open_list(obj, out, depth);
      case ExactType::Tuple: return open_tuple(obj, out, depth);
      case ExactType::Dict: return open_dict(obj, out, depth);
      case ExactType::Other: break;
    }
    return open_general(obj, out, depth);
  }

  PyObject** room(size_t n) { return taken_.room(n); }

  [[gnu::noinline]] bool open_list(PyObject* list, PyJsonValue& out, unsigned depth) {
    if (depth >= kMaxJsonDepth) return too_deep();
    out = PyJsonValue::Array({});
    const size_t begin = taken_.size();
    const size_t n = take_list_items(list, [this](size_t k) { return room(k); });
    out.as_array_mut()->reserve(n);
    open_.push_back(Open{Source::Taken, depth + 1, &out, begin, begin, begin + n, {}, {}});
    return true;
  }

  [[gnu::noinline]] bool open_dict(PyObject* dict, PyJsonValue& out, unsigned depth) {
    if (depth >= kMaxJsonDepth) return too_deep();
    out = PyJsonValue::Object({});
    const size_t begin = taken_.size();
    const size_t n = take_dict_entries(dict, [this](size_t k) { return room(k); });
    out.as_object_mut()->reserve(n);
    open_.push_back(Open{Source::Taken, depth + 1, &out, begin, begin, begin + 2 * n, {}, {}});
    return true;
  }

  [[gnu::noinline]] bool open_tuple(PyObject* tuple, PyJsonValue& out, unsigned depth) {
    if (depth >= kMaxJsonDepth) return too_deep();
    out = PyJsonValue::Array({});
    const size_t n = static_cast<size_t>(PyTuple_GET_SIZE(tuple));
    out.as_array_mut()->reserve(n);
    // Never changes; held, it holds its items.
    open_.push_back(Open{Source::Tuple, depth + 1, &out, 0, 0, n, PyRef::borrow(tuple), {}});
    return true;
  }

  // Any sequence but an exact list or tuple: by iteration.
  [[gnu::noinline]] bool open_iteration(PyObject* obj, PyJsonValue& out, unsigned depth) {
    if (depth >= kMaxJsonDepth) return too_deep();
    out = PyJsonValue::Array({});
    Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) PyErr_Clear();
    PyRef it = PyRef::steal(PyObject_GetIter(obj));
    if (!it) return false;
    out.as_array_mut()->reserve(bounded_reserve(n));
    open_.push_back(Open{Source::Iterator, depth + 1, &out, 0, 0, 0, {}, std::move(it)});
    return true;
  }

  // Any mapping but an exact dict: its keys are listed once, and each
  // value is fetched by item access. Python code run by a value's conversion
  // may change the mapping: then a deleted key fails as its item access
  // does, a key added meanwhile is not taken, and the conversion always
  // ends. An equal key text keeps its first place and takes the new value.
  [[gnu::noinline]] bool open_mapping(PyObject* obj, PyJsonValue& out, unsigned depth) {
    if (depth >= kMaxJsonDepth) return too_deep();
    out = PyJsonValue::Object({});
    PyRef keys = PyRef::steal(PyMapping_Keys(obj));
    if (!keys) return false;
    if (!PyList_Check(keys.get())) {
      keys = PyRef::steal(PySequence_List(keys.get()));
      if (!keys) return false;
    }
    out.as_object_mut()->reserve(bounded_reserve(PyList_GET_SIZE(keys.get())));
    open_.push_back(Open{Source::Keys, depth + 1, &out, 0, 0, 0, PyRef::borrow(obj), std::move(keys)});
    return true;
  }

  // The full rule list, in order, for objects that no exact-type fast path
  // settled. Errors of the scalar tests are discarded.
  [[gnu::noinline]] bool open_general(PyObject* obj, PyJsonValue& out, unsigned depth) {
    if (convert_general_scalar(obj, out)) return true;
    if (PyUnicode_Check(obj)) return convert_str(obj, out);
    if (PyList_Check(obj) || PyTuple_Check(obj) || is_abc_instance(obj, g_abc_sequence))
      return open_iteration(obj, out, depth);
    if (PyDict_Check(obj) || is_abc_instance(obj, g_abc_mapping)) return open_mapping(obj, out, depth);
    return unsupported(obj);
  }

  // Converts the next child of the innermost open container, or closes it.
  bool step() {
    Open& top = open_.back();
    PyJsonValue* out = top.out;
    const unsigned depth = top.depth;
    switch (top.source) {
      case Source::Taken: {
        if (top.next == top.end) return close();
        if (PyJsonValue::array_type* items = out->as_array_mut())
          return open(taken_[top.next++], items->emplace_back(), depth);
        PyObject* k = taken_[top.next];
        PyObject* v = taken_[top.next + 1];
        top.next += 2;
        if (!key_text(k, key_)) return false;
        return open(v, (*out->as_object_mut())[key_], depth);
      }
      case Source::Tuple: {
        if (top.next == top.end) return close();
        PyObject* item = PyTuple_GET_ITEM(top.obj.get(), static_cast<Py_ssize_t>(top.next++));
        return open(item, out->as_array_mut()->emplace_back(), depth);
      }
      case Source::Iterator: {
        PyRef item;
        int r = iter_next(top.helper.get(), item);
        if (r < 0) return false;
        if (r == 0) return close();
        // A container opened from it holds it itself.
        return open(item.get(), out->as_array_mut()->emplace_back(), depth);
      }
      case Source::Keys: {
        // The list may be the mapping's own, changed as it is read.
        PyRef k = list_item(top.helper.get(), static_cast<Py_ssize_t>(top.next++));
        if (!k) return close();
        if (!key_text(k.get(), key_)) return false;
        PyRef v = PyRef::steal(PyObject_GetItem(top.obj.get(), k.get()));
        if (!v) return false;
        return open(v.get(), (*out->as_object_mut())[key_], depth);
      }
    }
    return true;
  }

  // Closes the innermost container and gives back what it held. A release
  // may run Python code (a finaliser); the stack is whole by then.
  bool close() {
    Open top = open_.pop();
    if (top.source == Source::Taken) taken_.release(top.begin);
    return true;
  }

  SmallStack<Open, 8> open_;
  TakenRefs taken_;  // of the open Taken containers, innermost last
  std::string key_;
};

}  // namespace

bool PyJsonValue::extract(PyObject* obj, PyJsonValue& out) { return Copier().run(obj, out, 0); }

bool extract_argument(PyObject* obj, const char* arg_name, PyJsonValue& out) {
  if (Copier().run(obj, out, 0)) return true;
  prefix_argument_type_error(arg_name);
  return false;
}

bool extract_bindings(PyObject* dict, NameMap<Cow<PyJsonValue>>& out) {
  if (!PyDict_Check(dict)) {
    raise_argument_type("bindings", "dict", dict);
    return false;
  }
  // Straight from the dict's own storage, as it stands at one moment: a
  // subclass's item access and iteration are not used, and Python code run
  // by a conversion changes nothing that is read here.
  TakenRefs entries;
  const size_t n = take_dict_entries(dict, [&entries](size_t k) { return entries.room(k); });
  if (n > 0) out.reserve(n);
  Copier copier;
  std::string key;
  for (size_t i = 0; i < n; ++i) {
    bool ok = key_text(entries[2 * i], key);
    if (ok) {
      auto [entry, fresh] = out.emplace(key, Cow<PyJsonValue>::Owned(PyJsonValue()));
      PyJsonValue& slot = *entry->second.owned_mut();
      if (!fresh) slot = PyJsonValue();  // a later value for the same name wins
      ok = copier.run(entries[2 * i + 1], slot, 0);
    }
    if (!ok) {
      prefix_argument_type_error("bindings");
      return false;
    }
  }
  return true;
}

}  // namespace vintrel::py
