// A dict's table read directly: its entries in order, and a look-up by
// an exact str key.
//
// PyDict_Next costs some forty instructions per entry, more than the check
// of a scalar value, and PyDict_GetItemWithError about a hundred where the
// key is the very object the dict holds. On the interpreters this module
// knows (3.11 to 3.14, with the GIL) a dict whose keys and values share one
// table keeps an index of entry positions, probed in a fixed order, and
// behind it its entries as one array; both are read directly. The layout
// and the probing are confirmed once at start-up against PyDict_Next and
// PyDict_GetItemWithError; any other dict (split tables, other builds, a
// layout that did not confirm) goes through those calls.
//
// Included through policy.h, which says where the table may be read
// (VINTREL_DICT_TABLE_LAYOUT): never where another thread may change it.
#pragma once

#include "py_handle.h"

#include <cstddef>
#include <cstdint>

#include "reader/exact_types.h"

namespace vintrel::py {

// Confirms the table layout against PyDict_Next; called once, attached to
// the interpreter, before any dict is read. False with an error set only
// when a test dict cannot be made.
bool init_dict_table();

namespace detail {

#ifdef VINTREL_DICT_TABLE_LAYOUT
// The fixed head of a dict's key table; its index follows it, then the
// entries: {hash, key, value} for any keys, {key, value} for str keys only.
struct DictKeysHead {
  Py_ssize_t refcnt;
  uint8_t log2_size;
  uint8_t log2_index_bytes;
  uint8_t kind;  // 0: any keys; 1: str keys only; 2: split
  uint32_t version;
  Py_ssize_t usable;
  Py_ssize_t nentries;
};

extern bool g_table_layout_confirmed;

inline const DictKeysHead* keys_head(PyObject* dict) {
  return reinterpret_cast<const DictKeysHead*>(reinterpret_cast<PyDictObject*>(dict)->ma_keys);
}
inline const char* table_entries(const DictKeysHead* head) {
  return reinterpret_cast<const char*>(head + 1) + (size_t{1} << head->log2_index_bytes);
}
inline size_t entry_size(const DictKeysHead* head) { return head->kind == 0 ? 3 * sizeof(void*) : 2 * sizeof(void*); }

// The table of a dict that may be read directly, or null.
inline const DictKeysHead* readable_table(PyObject* dict) {
  if (!g_table_layout_confirmed || reinterpret_cast<PyDictObject*>(dict)->ma_values != nullptr) return nullptr;
  const DictKeysHead* head = keys_head(dict);
  return head->kind <= 1 ? head : nullptr;
}

// The entries of a dict whose table may be read directly: from the key
// and value of its first entry (`at`) to past its last (`end`), `stride`
// bytes apart; false for any other dict.
inline bool table_range(PyObject* dict, const char*& at, const char*& end, uint32_t& stride) {
  const DictKeysHead* head = readable_table(dict);
  if (!head) return false;
  stride = static_cast<uint32_t>(entry_size(head));
  // Each entry ends with its key and value.
  at = table_entries(head) + stride - 2 * sizeof(void*);
  end = at + static_cast<size_t>(head->nentries) * stride;
  return true;
}

// Slot `i` of the index: an entry position, or negative for an empty (-1)
// or a freed (-2) slot. Its width grows with the table.
inline Py_ssize_t index_slot(const DictKeysHead* head, size_t i) {
  const void* index = head + 1;
  switch (head->log2_index_bytes - head->log2_size) {
    case 0: return static_cast<const int8_t*>(index)[i];
    case 1: return static_cast<const int16_t*>(index)[i];
    case 2: return static_cast<const int32_t*>(index)[i];
    default: return static_cast<Py_ssize_t>(static_cast<const int64_t*>(index)[i]);
  }
}

// Whether the key of an entry, not the very object `key`, is equal to the
// exact str `key` of hash `hash`. Only an exact str of the same hash is
// read as text, whatever the caller knows of the keys, so that nothing else
// is taken for one. The hash is stored in the entry where the table keeps
// hashes, and in the str itself otherwise.
inline bool equal_key(const char* entry, bool hashes, PyObject* k, PyObject* key, Py_hash_t hash) {
  if (hashes && *reinterpret_cast<const Py_hash_t*>(entry) != hash) return false;
  if (!k || !PyUnicode_CheckExact(k)) return false;
  return (hashes || reinterpret_cast<PyASCIIObject*>(k)->hash == hash) && same_text(k, key);
}

// The value under the exact str `key` (hash `hash`) in the table, or null:
// the probe sequence of the dict's own look-up. A key of any other type
// never matches, so a table holding one must not be read here.
inline PyObject* table_lookup(const DictKeysHead* head, PyObject* key, Py_hash_t hash) {
  const char* entries = table_entries(head);
  const size_t stride = entry_size(head);
  const size_t mask = (size_t{1} << head->log2_size) - 1;
  size_t perturb = static_cast<size_t>(hash);
  size_t i = perturb & mask;
  for (;;) {
    Py_ssize_t ix = index_slot(head, i);
    if (ix == -1) return nullptr;
    if (ix >= 0) {
      const char* entry = entries + static_cast<size_t>(ix) * stride;
      // Each entry ends with its key and value; {hash, key, value} entries
      // are the wider ones.
      auto* kv = reinterpret_cast<PyObject* const*>(entry + stride - 2 * sizeof(void*));
      if (kv[0] == key || equal_key(entry, head->kind == 0, kv[0], key, hash)) return kv[1];
    }
    perturb >>= 5;
    i = mask & (i * 5 + perturb + 1);
  }
}
#endif

}  // namespace detail

// The entries of a dict (an exact dict or a subclass, read from its own
// storage) in order, no further than the entries it holds when this is
// made: the one way the reader lists a dict's entries. Nothing may change
// the dict while they are read: no Python code may run meanwhile, and a
// dict that another thread may change is held (policy.h).
class DictEntries {
 public:
  DictEntries() noexcept : at_(nullptr), end_(nullptr), dict_(nullptr), stride_(0) {}  // lists nothing
  explicit DictEntries(PyObject* dict) {
#ifdef VINTREL_DICT_TABLE_LAYOUT
    if (detail::table_range(dict, at_, end_, stride_)) {
      dict_ = nullptr;
      return;
    }
#endif
    pos_ = 0;
    left_ = PyDict_GET_SIZE(dict);
    dict_ = dict;
    stride_ = 0;
  }

  // The next live entry, or false at the end.
  bool next(PyObject*& key, PyObject*& value) {
    if (!dict_) {
      // Removed entries stay in the table with a null value.
      while (at_ != end_) {
        auto* kv = reinterpret_cast<PyObject* const*>(at_);
        at_ += stride_;
        if (kv[1]) {
          key = kv[0];
          value = kv[1];
          return true;
        }
      }
      return false;
    }
    if (left_ <= 0) return false;
    --left_;
    // Through a copy, so that the reader's own state never escapes to a call.
    Py_ssize_t pos = pos_;
    bool more = PyDict_Next(dict_, &pos, &key, &value);
    pos_ = pos;
    return more;
  }

  // Calls f(key, value) for each entry left, until one returns false: that
  // entry is then behind the cursor, and false is returned. True at the
  // end.
  template <class F>
  [[gnu::always_inline]] bool resume(F&& f) {
    if (!dict_) {
      // In locals, so that what f writes cannot be taken to change them.
      const char* at = at_;
      const char* const end = end_;
      const size_t stride = stride_;
      while (at != end) {
        auto* kv = reinterpret_cast<PyObject* const*>(at);
        at += stride;
        if (kv[1] && !f(kv[0], kv[1])) {
          at_ = at;
          return false;
        }
      }
      at_ = at;
      return true;
    }
    PyObject *k, *v;
    while (next(k, v))
      if (!f(k, v)) return false;
    return true;
  }

  // Calls f(key, value) for each entry left; stops at the first f that
  // returns false, and then returns false.
  template <class F>
  [[gnu::always_inline]] bool for_each(F&& f) {
    return resume(f);
  }

 private:
  // Reading the table: the next entry's key and the end. Else, through
  // PyDict_Next: the position and the entries left to read.
  union {
    const char* at_;
    Py_ssize_t pos_;
  };
  union {
    const char* end_;
    Py_ssize_t left_;
  };
  PyObject* dict_;  // read through PyDict_Next; null where its table is read
  uint32_t stride_;
};

// The value under `key`, an exact str that has its hash, in a dict whose
// keys are all exact strs: borrowed, or null (no error is set, since
// comparing such keys runs no Python code).
inline PyObject* dict_get_str(PyObject* dict, PyObject* key) {
#ifdef VINTREL_DICT_TABLE_LAYOUT
  if (PyUnicode_CheckExact(key))
    if (Py_hash_t hash = reinterpret_cast<PyASCIIObject*>(key)->hash; hash != -1)
      if (const detail::DictKeysHead* head = detail::readable_table(dict)) return detail::table_lookup(head, key, hash);
#endif
  return PyDict_GetItemWithError(dict, key);
}

// Calls f(key, value) for each entry of `dict`, as DictEntries::for_each.
template <class F>
inline bool for_each_dict_entry(PyObject* dict, F&& f) {
  return DictEntries(dict).for_each(f);
}

}  // namespace vintrel::py
