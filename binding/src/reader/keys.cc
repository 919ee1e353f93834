#include "reader/keys.h"

#include "reader/exact_types.h"
#include "reader/policy.h"

#include <bit>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vintrel::py {

namespace {

// The keys made last, by the hash of their text, one per slot, each held
// by a reference of the table's own: objects compiled again and again (a
// new Exp per call, say) find their keys here instead of making (and
// interning) them anew.
constexpr size_t kRecentKeys = 1024;
PyObject* g_recent_keys[kRecentKeys];
TableMutex g_recent_keys_mutex;

// A new reference to the key of `text`, whose std::hash is `h`; null with
// the error set.
PyObject* key_for(const std::string& text, size_t h) {
  std::lock_guard<TableMutex> lock(g_recent_keys_mutex);
  PyObject*& slot = g_recent_keys[h % kRecentKeys];
  if (slot) {
    std::string_view cached;
    if (str_text(slot, cached) && cached == text) return Py_NewRef(slot);
    PyErr_Clear();  // a key made here has its text; only memory can fail
  }
  PyObject* key = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!key) return nullptr;
  // The keys of dicts written in source are interned, and a dict compares
  // an identical key without reading its text.
  if constexpr (kInternKeys) PyUnicode_InternInPlace(&key);
  // Hashed now, so that no look-up hashes it again.
  if (PyObject_Hash(key) == -1) {
    Py_DECREF(key);
    return nullptr;
  }
  Py_XSETREF(slot, Py_NewRef(key));
  return key;
}

}  // namespace

CompiledKeys::~CompiledKeys() {
  for (PyObject* k : keys_) Py_DECREF(k);
}

bool CompiledKeys::attach(std::vector<VarName*>& names) {
  // Equal names share one key, found through a small open-addressed table
  // of the texts seen so far.
  struct Slot {
    const std::string* text = nullptr;
    PyObject* key = nullptr;
  };
  std::vector<Slot> table(std::bit_ceil(2 * names.size() + 1));
  const size_t mask = table.size() - 1;
  for (VarName* name : names) {
    const std::string& text = name->name;
    const size_t h = std::hash<std::string_view>{}(text);
    size_t i = h & mask;
    while (table[i].text && *table[i].text != text) i = (i + 1) & mask;
    if (!table[i].text) {
      PyObject* key = key_for(text, h);
      if (!key) return false;
      keys_.push_back(key);
      table[i] = {&text, key};
    }
    name->host_key.attach(table[i].key);
  }
  return true;
}

bool CompiledKeys::add(VarAccess& var) {
  std::vector<VarName*> names;
  names.reserve(var.names.size());
  for (VarName& n : var.names) names.push_back(&n);
  if (!attach(names)) return false;
  plan_.add(var);
  return true;
}

bool CompiledKeys::add_all(Exp& tree) {
  std::vector<VarName*> names;
  for_each_variable(tree, [&](VarAccess& var) {
    for (VarName& n : var.names) names.push_back(&n);
  });
  if (!attach(names)) return false;
  for_each_variable(tree, [&](VarAccess& var) { plan_.add(var); });
  return true;
}

}  // namespace vintrel::py
