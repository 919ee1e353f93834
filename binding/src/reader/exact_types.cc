/*
 * Classifies a Python int by the narrowest form that holds it: Unsigned when non-negative below
 * 2^64, Signed when negative within long long, else a double, or TooLarge; every error met along
 * the way is cleared.
 */
#include "reader/exact_types.h"

namespace vintrel::py {

ExactInt read_wide_int(PyObject* obj) {
  int overflow = 0;
  long long i = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (overflow == 0) {
    if (i == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return {ExactInt::TooLarge};
    }
    if (i >= 0) return {ExactInt::Unsigned, static_cast<uint64_t>(i)};
    return {ExactInt::Signed, 0, i};
  }
  // 2^63, for one, overflows long long yet still fits unsigned.
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(obj);
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return {ExactInt::Unsigned, u};
    PyErr_Clear();
  }
  double d = PyLong_AsDouble(obj);
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return {ExactInt::TooLarge};
  }
  return {ExactInt::Double, 0, 0, d};
}

}  // namespace vintrel::py
