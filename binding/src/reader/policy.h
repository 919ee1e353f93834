// How the reader of Python data holds a container while it lists the
// container's entries, and how long it keeps what it finds: the one thing in
// which an interpreter with a global lock and a free-threaded one differ.
// Everything else in this folder is the same for both.
//
// With the GIL, no Python code runs from the check of the data to the end of
// its read: the reader runs none and makes no Python object meanwhile (on
// 3.11 making one may start the cyclic collector, and so any finaliser).
// Nothing can change the data, so a container is read where it lies, holding
// it costs nothing, and what is found is borrowed from it (live.h).
//
// Free-threaded, another thread may change any container at any moment. The
// check takes each container's entries, inside the container's critical
// section, into references of the call, and the read reads only what was
// taken (taken.h): every container is read as it stood at the one moment
// that was checked, and what is found lives until the call ends.
//
// The copy (copy.cc) runs Python code on either build, so it always takes a
// container's entries into references of its own before it converts them.
#pragma once

#include "py_handle.h"

#ifdef Py_GIL_DISABLED

namespace vintrel::py {

// Holds `obj`'s critical section for its lifetime. The section is suspended
// whenever the thread blocks (another object's section, a lock, the
// collector): what is read inside is referenced before any such call.
class Hold {
 public:
  explicit Hold(PyObject* obj) { PyCriticalSection_Begin(&cs_, obj); }
  ~Hold() { PyCriticalSection_End(&cs_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  PyCriticalSection cs_;
};

// A lock for a table of the module's own, shared by the threads; a thread
// waits for it detached from the interpreter, so it never holds up the
// collector's stop of the world.
class TableMutex {
 public:
  void lock() { PyMutex_Lock(&mu_); }
  void unlock() { PyMutex_Unlock(&mu_); }

 private:
  PyMutex mu_{};
};

// Interned text is immortal on this build: interning the name of every
// compiled path would keep each for good.
inline constexpr bool kInternKeys = false;

}  // namespace vintrel::py

#else  // the GIL orders every thread

// CPython's own table of a dict is read directly on the interpreters whose
// layout dict_table.h knows, confirmed at start-up.
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030F0000
#define VINTREL_DICT_TABLE_LAYOUT 1
#endif

namespace vintrel::py {

class Hold {
 public:
  explicit Hold(PyObject*) noexcept {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

// The GIL orders the threads; the table's users release it nowhere.
class TableMutex {
 public:
  void lock() noexcept {}
  void unlock() noexcept {}
};

// Interned text that nobody holds any more is let go again, except on 3.12,
// which keeps it for good.
inline constexpr bool kInternKeys = PY_VERSION_HEX < 0x030C0000 || PY_VERSION_HEX >= 0x030D0000;

}  // namespace vintrel::py

#endif

// What a dict's entries are listed with, and how a container's entries are
// taken at one moment: the same on both builds, given the above.
#include "reader/dict_table.h"
#include "reader/plan.h"
#include "reader/take.h"

namespace vintrel::py {

// How the check may use an entry that a container yields to it.
enum class Yield : uint8_t {
  // Referenced for the rest of the call: it may be tested by calls that
  // wait, and what it holds stays too.
  Kept,
  // Alive while the check holds its container: it may be tested by calls
  // that wait; a container in it needs a reference of its own.
  Lent,
  // Read inside its container's critical section: nothing that may wait
  // until the section ends; a container in it needs a reference of its own.
  Borrowed,
};

// What the check finds an entry to be: a scalar it accepts, a container to
// check next, or something it refuses.
enum class Met : uint8_t { Scalar, Container, Refused };

}  // namespace vintrel::py

// How the read sees the containers that the check met.
#ifdef Py_GIL_DISABLED
#include "reader/taken.h"
namespace vintrel::py {
using Checked = TakenContainers;
}  // namespace vintrel::py
#else
#include "reader/live.h"
namespace vintrel::py {
using Checked = LiveContainers;
}  // namespace vintrel::py
#endif
