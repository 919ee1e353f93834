// The one way in to Python data for the module's classes: every argument
// that a method reads, and every value that it gives back, passes through
// here.
//
// Each call first checks its argument (check.cc): data of the exact
// built-in types that converts without running Python code is then read in
// place through the engine's view of it (view.h). Anything else is copied
// (copy.cc) and the copy is read. Where threads write meanwhile, each
// container is read as it stood at one moment (policy.h), so a call gives
// the outcome of some state of the data, container by container.
#pragma once

#include "py_handle.h"

#include <optional>

#include "reader/copy.h"
#include "reader/keys.h"
#include "reader/to_python.h"
#include "reader/view.h"

namespace vintrel::py {

// What one call reads: the bindings dict of Exp.eval and
// VarAccess.access_from_bindings, or the value that VarAccess.access reads
// inside. Each is seen in place (an environment over the dict, the object
// itself) or as its copy.
struct BindingsArg {
  PyObject* dict;
  bool checked(const ReadPlan& plan) const { return PyDict_Check(dict) && bindings_readable_in_place(dict, plan); }
  InPlaceEnv in_place() const { return in_place_env(dict); }
  std::optional<Env<PyJsonValue>> copied() const { return env_from_bindings(dict); }
};
struct ValueArg {
  PyObject* obj;
  bool checked(const ReadPlan& plan) const { return readable_in_place(obj, plan); }
  const PyObject& in_place() const { return *obj; }
  std::optional<PyJsonValue> copied() const {
    PyJsonValue value;
    if (!extract_argument(obj, "value", value)) return std::nullopt;
    return value;
  }
};

// `read(data)` over the argument in place when it passes the check, else
// over its copy; the compiled names of `compiled` get their keys first,
// either way, so that nothing runs between the check and the read. A read
// in place that met data the check would have refused (which the design
// rules out, and would be a fault) is thrown away and the copy decides.
// Returns what `read` returns: a new reference, or null with the error set.
template <class Arg, class Compiled, class Read>
PyObject* read_arg(const Arg& arg, CompiledKeys& keys, Compiled& compiled, Read&& read) {
  if (!keys.ensure(compiled)) return nullptr;
  {
    ReadScope scope;
    if (arg.checked(keys.plan())) {
      PyObject* result = read(arg.in_place());
      if (!scope.changed()) return result;
      Py_XDECREF(result);
      PyErr_Clear();
    }
  }
  auto copy = arg.copied();
  if (!copy) return nullptr;
  return read(*copy);
}

// What a path found gives back: a new object of its own, equal to what was
// found, read before the data it was found in goes.
PyObject* copy_found(const PyObject& found);
inline PyObject* copy_found(const PyJsonValue& found) { return to_python(found); }

}  // namespace vintrel::py
