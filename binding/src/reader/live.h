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
#include "reader/exact_types.h"
#include "reader/plan.h"
#include "vintrel/small_stack.h"

namespace vintrel::py {

class LiveContainers {
 public:
  using List = PyObject;  // an exact list or tuple
  using Dict = PyObject;  // an exact dict, or the bindings' dict subclass
  using Cursor = DictEntries;

  // The check's walk, depth first: the entries of the innermost open
  // container are met in a loop of their own kind, and a container met
  // among them is opened at once, the place reached around it left on the
  // walk's stack and taken up again when it is done, as a recursive walk
  // would, without deepening the native stack. Nothing changes the data
  // meanwhile.
  class Walk {
   public:
    explicit Walk(LiveContainers&) noexcept {}
    // No entry is met inside a critical section here.
    static constexpr TakenRefs* deferred() noexcept { return nullptr; }

    // Meets the entries of `container` (a dict, list or tuple, with
    // `depth` containers around it), or of the bindings dict (which may be
    // a subclass), and of every container inside; false when one is
    // refused. A container is refused at the depth where the copy raises,
    // so that the copy does.
    template <class Meet>
    bool enter(PyObject* container, const ReadPlan::Node*, bool, unsigned depth, Meet& meet) {
      return depth < kMaxJsonDepth && start(Place(container, is_exact_dict(container)), depth + 1, meet);
    }
    template <class Meet>
    bool enter_bindings(PyObject* dict, const ReadPlan::Node*, Meet& meet) {
      return start(Place(dict, true), 0, meet);
    }

   private:
    // A place among a container's entries: among a list's or tuple's items,
    // or in a dict's table, the entries from `at` to `end`, `stride` bytes
    // apart; or in a dict read through PyDict_Next, at `pos` with `left`
    // entries to read.
    struct Place {
      enum Kind : uint8_t { kItems, kTable, kNext };
      Place(PyObject* container, bool is_dict) {
        if (!is_dict) {
          at = reinterpret_cast<const char*>(PySequence_Fast_ITEMS(container));
          end = at + PySequence_Fast_GET_SIZE(container) * sizeof(PyObject*);
          kind = kItems;
          return;
        }
#ifdef VINTREL_DICT_TABLE_LAYOUT
        if (detail::table_range(container, at, end, stride)) {
          kind = kTable;
          return;
        }
#endif
        this->dict = container;
        left = PyDict_GET_SIZE(container);
        pos = 0;
        kind = kNext;
      }
      union {
        const char* at;
        PyObject* dict;
      };
      union {
        const char* end;
        Py_ssize_t left;
      };
      Py_ssize_t pos = 0;
      uint32_t stride = 0;
      Kind kind;
    };

    enum class Found : uint8_t { End, Container, Refused };

    // Meets the entries of `place` from where it is, up to the next
    // container (left in `inner`, `place` then behind it) or the end.
    template <class Meet>
    [[gnu::always_inline]] static Found scan(Place& place, PyObject*& inner, Meet& meet) {
      switch (place.kind) {
        case Place::kItems: {
          auto* at = reinterpret_cast<PyObject* const*>(place.at);
          auto* const end = reinterpret_cast<PyObject* const*>(place.end);
          while (at != end) {
            PyObject* v = *at++;
            switch (meet(nullptr, v, Yield::Kept)) {
              case Met::Scalar: continue;
              case Met::Container: break;
              case Met::Refused: return Found::Refused;
            }
            place.at = reinterpret_cast<const char*>(at);
            inner = v;
            return Found::Container;
          }
          return Found::End;
        }
        case Place::kTable: {
          const char* at = place.at;
          const char* const end = place.end;
          const size_t stride = place.stride;
          while (at != end) {
            auto* kv = reinterpret_cast<PyObject* const*>(at);
            at += stride;
            // Removed entries stay in the table with a null value.
            if (!kv[1]) continue;
            switch (meet(kv[0], kv[1], Yield::Kept)) {
              case Met::Scalar: continue;
              case Met::Container: break;
              case Met::Refused: return Found::Refused;
            }
            place.at = at;
            inner = kv[1];
            return Found::Container;
          }
          return Found::End;
        }
        case Place::kNext: {
          PyObject *k, *v;
          while (place.left > 0) {
            --place.left;
            Py_ssize_t pos = place.pos;
            if (!PyDict_Next(place.dict, &pos, &k, &v)) break;
            place.pos = pos;
            switch (meet(k, v, Yield::Kept)) {
              case Met::Scalar: continue;
              case Met::Container: break;
              case Met::Refused: return Found::Refused;
            }
            inner = v;
            return Found::Container;
          }
          return Found::End;
        }
      }
      return Found::End;
    }

    // Much data holds no container among the entries it starts with: the
    // search for the first one is made here, and the walk entered only
    // once there is one.
    template <class Meet>
    [[gnu::always_inline]] bool start(Place place, unsigned depth, Meet& meet) {
      PyObject* inner;
      switch (scan(place, inner, meet)) {
        case Found::End: return true;
        case Found::Refused: return false;
        case Found::Container: break;
      }
      return walk(place, inner, depth, meet);
    }

    // `inner` is a container met among the entries of `place`, and `depth`
    // counts the containers around those entries. A container met, and a
    // container met inside that one, are checked on the spot while they
    // nest no deeper, as most data does; only deeper containers leave the
    // places around them on the walk's stack.
    template <class Meet>
    bool walk(Place place, PyObject* inner, unsigned depth, Meet& meet) {
      for (;;) {
        if (depth >= kMaxJsonDepth) return false;
        Place at(inner, is_exact_dict(inner));
        for (;;) {
          PyObject* next;
          switch (scan(at, next, meet)) {
            case Found::Container: break;
            case Found::Refused: return false;
            case Found::End: goto next_in_place;
          }
          if (depth + 1 >= kMaxJsonDepth) return false;
          Place in(next, is_exact_dict(next));
          PyObject* deeper;
          switch (scan(in, deeper, meet)) {
            case Found::End: continue;
            case Found::Container: break;
            case Found::Refused: return false;
          }
          if (depth + 2 >= kMaxJsonDepth) return false;
          open_.push_back(place);
          open_.push_back(at);
          open_.push_back(in);
          place = Place(deeper, is_exact_dict(deeper));
          depth += 3;
          break;
        }
      next_in_place:
        // The next container of the innermost open place, going back out
        // to the places around it as each is done.
        for (;;) {
          Found found = scan(place, inner, meet);
          if (found == Found::Container) break;
          if (found == Found::Refused) return false;
          if (open_.empty()) return true;
          place = open_.pop();
          --depth;
        }
      }
    }

    SmallStack<Place, 16> open_;
  };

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
