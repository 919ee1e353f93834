// The check before a read in place, and the copy of what a read found.
#include "reader/read.h"

#include <cstring>

#include "vintrel/small_stack.h"

namespace vintrel::py {

namespace {

// A new str equal to `s`. Text of more than one character is new; shorter
// text is the interpreter's shared object, as for any str it makes.
PyObject* copy_str(PyObject* s) {
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  if (n <= 1 || !PyUnicode_IS_COMPACT_ASCII(s)) return PyUnicode_FromKindAndData(PyUnicode_KIND(s), PyUnicode_DATA(s), n);
  // ASCII needs no scan for its widest character.
  PyObject* copy = PyUnicode_New(n, 127);
  if (copy) std::memcpy(PyUnicode_DATA(copy), PyUnicode_DATA(s), static_cast<size_t>(n));
  return copy;
}

// The rare scalars whose test needs a call, out of line, so that the test
// of the common ones stays a leaf inlined into each loop.
//
// A str whose UTF-8 form exists (CPython then keeps it). Making it may
// wait for another thread making the same text.
[[gnu::noinline]] bool has_utf8(PyObject* s) {
  std::string_view text;
  if (str_text(s, text)) return true;
  PyErr_Clear();
  return false;
}
[[gnu::noinline]] bool wide_int_readable(PyObject* i) { return read_wide_int(i).form != ExactInt::TooLarge; }

// The tests of the check, entry by entry: every value of an exact type
// that converts without running Python code, every key an exact str.
class Meet {
 public:
  // `later` keeps the texts met inside a critical section until it ends;
  // null where no entry is met inside one.
  explicit Meet(TakenRefs* later) noexcept : later_(later) {}

  // An entry, by its exact types; the most common kinds are tested first.
  Met operator()(PyObject* key, PyObject* value, Yield how) { return test(key, value, how); }
  // The same, inlined where the entries come one call each already.
  [[gnu::always_inline]] Met test(PyObject* key, PyObject* value, Yield how) {
    if (key && !(is_exact_str(key) && text(key, how))) return Met::Refused;
    switch (exact_type(value)) {
      case ExactType::Str: return text(value, how) ? Met::Scalar : Met::Refused;
      case ExactType::Int: return is_small_int(value) || wide_int_readable(value) ? Met::Scalar : Met::Refused;
      case ExactType::Float:
      case ExactType::Bool:
      case ExactType::None: return Met::Scalar;
      case ExactType::List:
      case ExactType::Tuple:
      case ExactType::Dict: return Met::Container;
      case ExactType::Other: break;
    }
    return Met::Refused;
  }

  // The texts left for later, once the critical section that yielded them
  // has ended; `ok` is what the entries met there gave.
  bool settled(bool ok) {
    if (!later_ || later_->size() == 0) return ok;
    return settle_later(ok);
  }

 private:
  // ASCII text is its own UTF-8. Other text may need its UTF-8 form made,
  // which may wait: inside a critical section it is tested once the
  // section ends, on a reference of its own.
  bool text(PyObject* s, Yield how) {
    if (PyUnicode_IS_COMPACT_ASCII(s)) return true;
    if (how != Yield::Borrowed) return has_utf8(s);
    *later_->room(1) = Py_NewRef(s);
    return true;
  }
  [[gnu::noinline]] bool settle_later(bool ok) {
    for (size_t i = 0; ok && i < later_->size(); ++i) ok = has_utf8((*later_)[i]);
    later_->release(0);
    return ok;
  }

  TakenRefs* later_;
};

}  // namespace

bool readable_in_place(PyObject* obj, const ReadPlan& plan) {
  Checked::Walk walk(ReadScope::current().containers());
  Meet meet(walk.deferred());
  switch (meet(nullptr, obj, Yield::Kept)) {
    case Met::Scalar: return true;
    case Met::Refused: return false;
    case Met::Container: break;
  }
  const ReadPlan::Node* root = plan.root();
  const bool whole = root->whole || (!root->indexes.empty() && is_exact_dict(obj));
  return walk.enter(obj, root, whole, 0, meet);
}

bool bindings_readable_in_place(PyObject* dict, const ReadPlan& plan) {
  Checked::Walk walk(ReadScope::current().containers());
  Meet meet(walk.deferred());
  return walk.enter_bindings(dict, plan.root(), meet);
}

void mark_changed() noexcept { ReadScope::current().mark_changed(); }

std::string_view checked_text(PyObject* s) {
  std::string_view text;
  // The check asked for this text already, and CPython keeps it.
  if (!str_text(s, text)) {
    PyErr_Clear();
    mark_changed();
    return {};
  }
  return text;
}

// Containers are filled from an explicit stack of open ones, as the
// conversion into a Value does.
PyJsonValue copy_checked(const PyObject& root) {
  using Ops = BoundOps<PyObject>;
  struct Open {
    const Ops::array_type* array;  // null for an object
    size_t next;
    Ops::Cursor at;
    PyJsonValue* out;
  };
  SmallStack<Open, 8> open;
  PyJsonValue result;
  const PyObject* cur = &root;
  PyJsonValue* slot = &result;
  for (;;) {
    const PyObject& v = *cur;
    if (auto s = Ops::as_str(v)) {
      *slot = PyJsonValue::String(std::string(*s));
    } else if (auto u = Ops::as_u64(v)) {
      *slot = PyJsonValue::UInt(*u);
    } else if (auto i = Ops::as_i64(v)) {
      *slot = PyJsonValue::Int(*i);
    } else if (auto f = Ops::as_f64(v)) {
      *slot = PyJsonValue::Float(*f);
    } else if (auto b = Ops::as_bool(v)) {
      *slot = PyJsonValue::Bool(*b);
    } else if (const auto* a = Ops::as_array(v)) {
      *slot = PyJsonValue::Array({});
      slot->as_array_mut()->reserve(Ops::array_size(*a));
      open.push_back(Open{a, 0, {}, slot});
    } else if (const auto* o = Ops::as_object(v)) {
      *slot = PyJsonValue::Object({});
      slot->as_object_mut()->reserve(Ops::object_size(*o));
      open.push_back(Open{nullptr, 0, Ops::first_entry(*o), slot});
    } else {
      *slot = PyJsonValue::Null();
    }
    // The next child of the innermost open container; the containers were
    // reserved to their size, so the addresses of their entries stay put.
    cur = nullptr;
    while (!open.empty()) {
      Open& top = open.back();
      if (top.array) {
        if (top.next < Ops::array_size(*top.array)) {
          cur = &Ops::element(*top.array, top.next++);
          slot = &top.out->as_array_mut()->emplace_back();
          break;
        }
      } else if (!Ops::at_end(top.at)) {
        cur = &Ops::entry_value(top.at);
        slot = &(*top.out->as_object_mut())[Ops::entry_key(top.at)];
        Ops::next_entry(top.at);
        break;
      }
      open.drop(1);
    }
    if (!cur) return result;
  }
}

// New objects, made from a copy: making them may run Python code (the
// cyclic collector) that could change data read in place meanwhile. A str
// or a machine-word int, which cannot hold anything, is made straight from
// the object found.
PyObject* copy_found(const PyObject& found) {
  PyObject* obj = const_cast<PyObject*>(&found);
  if (is_exact_str(obj)) return copy_str(obj);
  if (is_exact_int(obj) && is_small_int(obj)) {
    ExactInt n = read_exact_int(obj);
    return n.form == ExactInt::Unsigned ? PyLong_FromUnsignedLongLong(n.u) : PyLong_FromLongLong(n.i);
  }
  return to_python(copy_checked(found));
}

}  // namespace vintrel::py
