// What a read may look at in the data, known from the compiled paths
// before any data is seen: from where the read starts, the names it may look
// up, the indexes it may take, and the values it may read whole (a
// variable's value, converted; a path's found value, copied; or a value
// shown in an error message).
//
// Where other threads may write, the check takes these, and only these,
// while it holds each container, so that the read sees each container as it
// stood at the moment it was checked, without taking every entry of data
// that is large but read in one place.
#pragma once

#include "py_handle.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "reader/exact_types.h"
#include "vintrel/var.h"

namespace vintrel::py {

class ReadPlan {
 public:
  // One place in the data: what the read may do with the value there.
  struct Node {
    bool whole = false;  // read whole, with everything inside it
    // Names looked up in it, as the compiled keys of the paths (one object
    // per text), and where each leads.
    std::vector<PyObject*> keys;
    std::vector<Node*> key_nodes;
    // Indexes taken of it, and where each leads.
    std::vector<uint64_t> indexes;
    std::vector<Node*> index_nodes;
    uint64_t key_lengths = 0;  // bit min(length, 63) of each key, to pass over other keys quickly

    // The position of the str `key` among `keys`, or -1.
    int key_at(PyObject* key) const {
      const Py_ssize_t n = PyUnicode_GET_LENGTH(key);
      if (!(key_lengths & (uint64_t{1} << (n < 63 ? n : 63)))) return -1;
      for (size_t j = 0; j < keys.size(); ++j)
        if (keys[j] == key || same_text(keys[j], key)) return static_cast<int>(j);
      return -1;
    }
    // The position of `index` among `indexes`, or -1.
    int index_at(uint64_t index) const {
      for (size_t j = 0; j < indexes.size(); ++j)
        if (indexes[j] == index) return static_cast<int>(j);
      return -1;
    }
    // Whether a dict here must be read whole: a path that takes an index of
    // it shows it whole in its error message.
    bool whole_if_dict() const { return whole || !indexes.empty(); }
  };

  ReadPlan() : nodes_() { nodes_.push_back(std::make_unique<Node>()); }

  // Where the read starts: the bindings dict, or the value a path reads in.
  const Node* root() const { return nodes_.front().get(); }

  // Adds the reads of one path, whose names have their keys attached: the
  // first name looked up in the root, each index taken of the value before
  // it, each further name looked up in that value, and the last value read
  // whole.
  void add(const VarAccess& var);

 private:
  Node* key_node(Node* at, PyObject* key);
  Node* index_node(Node* at, uint64_t index);

  std::vector<std::unique_ptr<Node>> nodes_;
};

}  // namespace vintrel::py
