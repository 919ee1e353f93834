// Python data read where it lies, as a bound value of the engine.
//
// Copying every binding before an evaluation costs more than the
// evaluation itself. Data made only of exact dicts (with exact str keys),
// lists, tuples, str, int, float, bool and None converts without running
// any Python code, so once checked it may instead be read in place: the
// engine's own path walk, environment and conversion read the Python
// objects through BoundOps<PyObject>, and so give the results and errors
// that the copy would give. Anything else (subclasses, mappings, numpy
// values, a lone surrogate, an int too large even for a float, nesting too
// deep) takes the copy, which raises what it must.
//
// The read sees the containers through Checked (policy.h): the containers
// themselves where nothing else can run, or what the check took of each
// where other threads may write. Either way it reads exactly what was
// checked. Should it ever meet anything else, the read is marked changed
// and the call answered from the copy.
#pragma once

#include "py_handle.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reader/exact_types.h"
#include "reader/policy.h"
#include "py_types/jsonobj.h"
#include "vintrel/bound.h"
#include "vintrel/env.h"

namespace vintrel::py {

// One call's read in place: the containers its check met, and whether the
// read met data that the check would have refused. Reads nest (a finaliser
// run by a release may call back into the module), each in a scope of its
// own; BoundOps finds the innermost through the thread.
class ReadScope {
 public:
  ReadScope() noexcept : outer_(current_) { current_ = this; }
  ~ReadScope() {
    containers_.release();
    current_ = outer_;
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

  // The scope of the read in progress on this thread.
  static ReadScope& current() noexcept { return *current_; }

  Checked& containers() noexcept { return containers_; }
  bool changed() const noexcept { return changed_ || containers_.missed(); }
  void mark_changed() noexcept { changed_ = true; }

 private:
#if defined(__GLIBC__)
  // The initial-exec model reads it with one instruction; a pointer takes
  // little of the static TLS that a module loaded later may use.
  [[gnu::tls_model("initial-exec")]]
#endif
  static inline constinit thread_local ReadScope* current_ = nullptr;

  ReadScope* outer_;
  bool changed_ = false;
  Checked containers_;
};

// The read met data that the check would have refused. Out of line: the
// reads that may call it are hot, and it is never called.
[[gnu::cold]] void mark_changed() noexcept;

// True when `obj` may be read in place by a read that looks where `plan`
// says; takes what the read will see into the current scope. Runs no
// Python code; on false no error is set.
bool readable_in_place(PyObject* obj, const ReadPlan& plan);
// The same for every value of a bindings dict (a subclass reads its own
// storage); every key must be an exact str.
bool bindings_readable_in_place(PyObject* dict, const ReadPlan& plan);

// Text of a str that the check accepted, which CPython keeps cached.
std::string_view checked_text(PyObject* s);

}  // namespace vintrel::py

namespace vintrel {

// Checked Python data seen as the engine's bound values: a reference to a
// PyObject is the object itself; an array is an exact list or tuple, an
// object an exact dict (or the bindings dict), each seen through Checked.
template <>
struct BoundOps<PyObject> {
  using Checked = py::Checked;
  using array_type = Checked::List;
  using object_type = Checked::Dict;
  struct Cursor {
    Checked::Cursor at;
    PyObject* key;
    PyObject* value;
    bool done;
  };

  static bool is_null(const PyObject& v) { return py::is_none(&v); }
  static std::optional<bool> as_bool(const PyObject& v) {
    if (py::is_exact_bool(&v)) return &v == Py_True;
    return std::nullopt;
  }
  static std::optional<uint64_t> as_u64(const PyObject& v) {
    if (!py::is_exact_int(&v)) return std::nullopt;
    py::ExactInt n = py::read_exact_int(obj(v));
    if (n.form == py::ExactInt::Unsigned) return n.u;
    return std::nullopt;
  }
  static std::optional<int64_t> as_i64(const PyObject& v) {
    if (!py::is_exact_int(&v)) return std::nullopt;
    py::ExactInt n = py::read_exact_int(obj(v));
    if (n.form == py::ExactInt::Signed) return n.i;
    return std::nullopt;
  }
  // A float, or an int beyond both 64-bit ranges, held as the nearest float.
  static std::optional<double> as_f64(const PyObject& v) {
    if (py::is_exact_float(&v)) return PyFloat_AS_DOUBLE(obj(v));
    if (!py::is_exact_int(&v)) return std::nullopt;
    py::ExactInt n = py::read_exact_int(obj(v));
    if (n.form == py::ExactInt::Double) return n.d;
    if (n.form == py::ExactInt::TooLarge) py::mark_changed();  // the last number test: the check refuses it
    return std::nullopt;
  }
  static bool is_string(const PyObject& v) { return py::is_exact_str(&v); }
  static std::optional<std::string_view> as_str(const PyObject& v) {
    if (!is_string(v)) return std::nullopt;
    return py::checked_text(obj(v));
  }
  static bool is_array(const PyObject& v) { return py::is_exact_list(&v) || py::is_exact_tuple(&v); }
  static const array_type* as_array(const PyObject& v) { return is_array(v) ? checked().list(&v) : nullptr; }
  static size_t array_size(const array_type& a) { return checked().items_size(a); }
  static const PyObject& element(const array_type& a, size_t i) { return *checked().item(a, i); }
  // One element, without the conversion of a whole array.
  static const PyObject* element_at(const PyObject& v, size_t i, size_t& size) {
    const Checked& c = checked();
    return c.element(*c.list(&v), i, size);
  }
  // The last kind test of a conversion and of a path step: where it fails,
  // the value is of a type that the check refuses.
  static bool is_object(const PyObject& v) {
    if (py::is_exact_dict(&v)) return true;
    if (py::exact_type(&v) == py::ExactType::Other) py::mark_changed();
    return false;
  }
  static const object_type* as_object(const PyObject& v) { return is_object(v) ? checked().dict(&v) : nullptr; }
  static size_t object_size(const object_type& o) { return checked().entries_size(o); }
  // By the name's compiled key, which every name of a checked read has.
  static const PyObject* find(const object_type& o, const VarName& name) {
    if (const void* key = name.host_key.get())
      return checked().lookup(o, static_cast<PyObject*>(const_cast<void*>(key)));
    return checked().lookup_text(o, name.name);
  }
  static Cursor first_entry(const object_type& o) {
    Cursor c{checked().first(o), nullptr, nullptr, false};
    next_entry(c);
    return c;
  }
  static bool at_end(const Cursor& c) { return c.done; }
  static void next_entry(Cursor& c) { c.done = !Checked::next(c.at, c.key, c.value); }
  // The check took only dicts of exact str keys.
  static std::string_view entry_key(const Cursor& c) {
    if (py::is_exact_str(c.key)) return py::checked_text(c.key);
    py::mark_changed();
    return {};
  }
  static const PyObject& entry_value(const Cursor& c) { return *c.value; }
  static void debug_fmt(const PyObject& v, std::string& out) { json_debug_fmt(v, out); }
  // Checked data nests less deeply than this.
  static bool too_deep(size_t depth) {
    if (depth < py::kMaxJsonDepth) return false;
    py::mark_changed();
    return true;
  }

 private:
  // The C API takes objects as mutable; reading them changes nothing.
  static PyObject* obj(const PyObject& v) { return const_cast<PyObject*>(&v); }
  static Checked& checked() { return py::ReadScope::current().containers(); }
};

static_assert(BoundValue<PyObject>);

}  // namespace vintrel

namespace vintrel::py {

// An environment that reads the bindings dict in place; `dict` must have
// passed bindings_readable_in_place in the current scope.
using InPlaceEnv = Env<PyObject, BoundObject<PyObject>>;
inline InPlaceEnv in_place_env(PyObject* dict) {
  return InPlaceEnv{BoundObject<PyObject>{ReadScope::current().containers().dict(dict)},
                    Cow<FunctionTable>::Borrowed(DEFAULT_VTABLE())};
}

// A copy of a checked value, as owned data. Runs no Python code.
PyJsonValue copy_checked(const PyObject& v);

}  // namespace vintrel::py
