/*
 * Grows the plan's tree from one compiled path at a time: each name steps to the child node under
 * its key, each index to the child under that index, and the last node reached is marked whole;
 * every node lives in nodes_, the root first.
 */
#include "reader/plan.h"

namespace vintrel::py {

ReadPlan::Node* ReadPlan::key_node(Node* at, PyObject* key) {
  // Equal names share one key object.
  for (size_t j = 0; j < at->keys.size(); ++j)
    if (at->keys[j] == key) return at->key_nodes[j];
  nodes_.push_back(std::make_unique<Node>());
  Node* next = nodes_.back().get();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(key);
  // A key of length 5 sets bit 5; every length of 63 or more shares bit 63.
  at->key_lengths |= uint64_t{1} << (n < 63 ? n : 63);
  at->keys.push_back(key);
  at->key_nodes.push_back(next);
  return next;
}

ReadPlan::Node* ReadPlan::index_node(Node* at, uint64_t index) {
  if (int j = at->index_at(index); j >= 0) return at->index_nodes[static_cast<size_t>(j)];
  nodes_.push_back(std::make_unique<Node>());
  Node* next = nodes_.back().get();
  at->indexes.push_back(index);
  at->index_nodes.push_back(next);
  return next;
}

void ReadPlan::add(const VarAccess& var) {
  Node* at = nodes_.front().get();
  for (const VarName& name : var.names) {
    // Requires the key already attached to the name.
    at = key_node(at, static_cast<PyObject*>(const_cast<void*>(name.host_key.get())));
    if (name.index) at = index_node(at, *name.index);
  }
  at->whole = true;
}

}  // namespace vintrel::py
