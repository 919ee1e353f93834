// The containers of checked data where other threads may write meanwhile.
//
// The check holds each container (its critical section) while it lists the
// container's entries, and tests them there; what a test may wait for (the
// UTF-8 form of a str) it does after, on a reference of its own. Where the
// read may look (the plan), it takes what the read will use, in that same
// section, into references of the call: the values under the names the
// read looks up, the items at the indexes it takes with the list's length,
// and everything inside a value it reads whole. The read then reads only
// what was taken, never a container itself again: each container as it
// stood at the moment it was checked.
//
// Included through policy.h.
#pragma once

#include "py_handle.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "reader/dict_table.h"
#include "reader/exact_types.h"
#include "reader/plan.h"
#include "reader/take.h"
#include "vintrel/small_stack.h"

namespace vintrel::py {

class TakenContainers {
  using Node = ReadPlan::Node;

 public:
  // What the check took of one container: all its entries (items, or key,
  // value pairs), or, where `plan` is set, only what the plan names (the
  // value under each of its keys, or the item at each of its indexes; null
  // where there is none).
  struct Record {
    const PyObject* container;
    PyObject* const* refs;
    size_t size;        // whole: the items or entries; else the plan's keys or indexes
    size_t length;      // a list's or tuple's length
    const Node* plan;   // null when all was taken
    bool pairs;         // a dict's entries, as key, value pairs
  };
  using List = Record;
  using Dict = Record;
  struct Cursor {
    PyObject* const* at;
    PyObject* const* end;
  };

  TakenContainers() noexcept {}
  TakenContainers(const TakenContainers&) = delete;
  TakenContainers& operator=(const TakenContainers&) = delete;
  ~TakenContainers() { release(); }  // attached to the interpreter

  // The check's walk: each container's entries are listed and met inside
  // its critical section, and the containers among them are left on the
  // walk's stacks, each with a reference of the walk's own, to be checked
  // in turn once the section has ended (a section must not be held while
  // another is begun, which may wait). Most are where the read never looks:
  // those wait as bare references, a group of them at one depth, so that a
  // container of many containers costs a pointer for each.
  class Walk {
   public:
    explicit Walk(TakenContainers& taken) noexcept : taken_(taken) {}
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() {
      while (!planned_.empty()) Py_DECREF(planned_.pop().container);
      while (!unplanned_.empty()) Py_DECREF(unplanned_.pop());
    }
    // Where the texts met inside a critical section wait for it to end.
    TakenRefs* deferred() noexcept { return &later_; }

    // Meets the entries of `container` (a dict, list or tuple, with
    // `depth` containers around it), where the read looks by `plan` (null:
    // nowhere) or reads it `whole`, and of every container inside; false
    // when one is refused. A container is refused at the depth where the
    // copy raises, so that the copy does.
    template <class Meet>
    bool enter(PyObject* container, const Node* plan, bool whole, unsigned depth, Meet& meet) {
      return list(container, plan, whole, depth, meet) && rest(meet);
    }
    // The same for the bindings dict (which may be a subclass), where the
    // read starts.
    template <class Meet>
    bool enter_bindings(PyObject* dict, const Node* plan, Meet& meet) {
      const size_t begin = unplanned_.size();
      auto visit = visitor(meet);
      if (!meet.settled(taken_.take_planned_dict(dict, plan, visit))) return false;
      close(begin, 0);
      return rest(meet);
    }

   private:
    // A container where the read looks.
    struct Planned {
      PyObject* container;
      const Node* plan;
      unsigned depth;  // the containers around it
      bool whole;
    };
    // Containers where the read never looks: unplanned_[begin..), with
    // `depth` containers around each.
    struct Group {
      size_t begin;
      unsigned depth;
    };

    template <class Meet>
    auto visitor(Meet& meet) {
      return [this, &meet](PyObject* k, PyObject* v, const Node* plan, bool whole,
                           Yield how) __attribute__((always_inline)) {
        switch (meet.test(k, v, how)) {
          case Met::Scalar: return true;
          case Met::Refused: return false;
          case Met::Container: break;
        }
        if (plan || whole)
          planned_.push_back(Planned{Py_NewRef(v), plan, depth_, whole});
        else
          unplanned_.push_back(Py_NewRef(v));
        return true;
      };
    }
    // The containers met since `begin` wait at `depth`.
    void close(size_t begin, unsigned depth) {
      if (unplanned_.size() > begin) groups_.push_back(Group{begin, depth});
    }

    template <class Meet>
    bool list(PyObject* container, const Node* plan, bool whole, unsigned depth, Meet& meet) {
      if (depth >= kMaxJsonDepth) return false;
      const size_t begin = unplanned_.size();
      depth_ = depth + 1;
      auto visit = visitor(meet);
      if (!meet.settled(taken_.list_container(container, plan, whole, visit))) return false;
      close(begin, depth + 1);
      return true;
    }

    // Every container left on the stacks, and those inside them. A release
    // may run Python code (a finaliser); the walk is whole by then.
    template <class Meet>
    bool rest(Meet& meet) {
      for (;;) {
        if (!planned_.empty()) {
          const Planned p = planned_.pop();
          const bool ok = list(p.container, p.plan, p.whole, p.depth, meet);
          Py_DECREF(p.container);
          if (!ok) return false;
          continue;
        }
        if (groups_.empty()) return true;
        const Group g = groups_.back();
        if (unplanned_.size() == g.begin) {
          groups_.drop(1);
          continue;
        }
        PyObject* container = unplanned_.pop();
        const bool ok = list(container, nullptr, false, g.depth, meet);
        Py_DECREF(container);
        if (!ok) return false;
      }
    }

    TakenContainers& taken_;
    unsigned depth_ = 0;  // of the containers met by the listing in progress
    SmallStack<Planned, 8> planned_;
    SmallStack<PyObject*, 64> unplanned_;
    SmallStack<Group, 16> groups_;
    TakenRefs later_;
  };

  // Calls visit(key or null, value, plan, whole, how) for each entry of
  // `container`, met where the read looks by `plan` (or nowhere, null), or
  // read whole; stops at the first visit that returns false, and returns
  // false.
  template <class Visit>
  bool list_container(PyObject* container, const Node* plan, bool whole, Visit& visit) {
    if (whole) return visit_record(take_all(container), nullptr, true, visit);
    if (plan) {
      // Met again: the read will see one record of it, so that record is
      // what is checked here too, all of it.
      if (const Record* r = record_of(container))
        return visit_record(r->plan ? take_all(container) : *r, plan, false, visit);
      if (PyTuple_CheckExact(container)) return visit_record(take_all(container), plan, false, visit);
      return is_exact_list(container) ? take_planned_list(container, plan, visit)
                                      : take_planned_dict(container, plan, visit);
    }
    return visit_in_place(container, visit);
  }

  // For the read: what the check took of `container`. The read asks for
  // nothing else; were it to, it gets nothing, and missed() tells the call
  // to answer from the copy instead.
  const List* list(const PyObject* container) const { return found(container); }
  const Dict* dict(const PyObject* container) const { return found(container); }
  bool missed() const noexcept { return missed_; }

  size_t items_size(const List& l) const { return all_taken(l) ? l.size : 0; }
  PyObject* item(const List& l, size_t i) const { return l.refs[i]; }
  // Element `i`, or null past the end; `size` is the list's length.
  PyObject* element(const List& l, size_t i, size_t& size) const {
    size = l.length;
    if (!l.plan) return i < size ? l.refs[i] : nullptr;
    const int j = l.plan->index_at(i);
    if (j < 0) return miss();
    return l.refs[j];
  }
  size_t entries_size(const Dict& d) const { return all_taken(d) ? d.size : 0; }
  // The value under the exact str `key`, or null. All keys taken are exact
  // strs (the check saw to it), so equal text is an equal key.
  PyObject* lookup(const Dict& d, PyObject* key) const {
    if (d.plan) {
      // The plan's keys are the very objects the read looks up with.
      for (size_t j = 0; j < d.size; ++j)
        if (d.plan->keys[j] == key) return d.refs[j];
      return miss();
    }
    for (size_t i = 0; i < d.size; ++i) {
      PyObject* k = d.refs[2 * i];
      if (k == key || same_text(k, key)) return d.refs[2 * i + 1];
    }
    return nullptr;
  }
  // The same by text, for a name that has no key of its own.
  PyObject* lookup_text(const Dict& d, std::string_view text) const {
    if (!all_taken(d)) return nullptr;
    for (size_t i = 0; i < d.size; ++i) {
      std::string_view k;
      if (str_text(d.refs[2 * i], k) && k == text) return d.refs[2 * i + 1];
      PyErr_Clear();
    }
    return nullptr;
  }
  Cursor first(const Dict& d) const {
    if (!all_taken(d)) return Cursor{nullptr, nullptr};
    return Cursor{d.refs, d.refs + 2 * d.size};
  }
  static bool next(Cursor& c, PyObject*& key, PyObject*& value) {
    if (c.at == c.end) return false;
    key = c.at[0];
    value = c.at[1];
    c.at += 2;
    return true;
  }

  // Gives back every reference taken, the last taken first: the end of the
  // read. A release may run Python code (a finaliser), whose reads take
  // their own.
  void release() {
    while (!chunks_.empty()) {
      Chunk c = chunks_.back();
      chunks_.pop_back();
      while (c.used > 0) Py_XDECREF(c.refs[--c.used]);
      delete[] c.refs;
    }
    while (inline_used_ > 0) Py_XDECREF(inline_refs_[--inline_used_]);
    at_ = end_ = nullptr;
  }

 private:
  static constexpr size_t kInlineRefs = 64;
  static constexpr size_t kScanRecords = 8;  // records found by a scan; more through an index

  // References in chunks that never move, so that a Record may point into
  // them; `used` counts those to give back.
  struct Chunk {
    PyObject** refs;
    size_t used;
  };

  // Whether a dict here is read whole: a path that takes an index of it
  // shows it whole in its error message.
  static bool read_whole(const Node* plan, PyObject* value) {
    return plan && (plan->whole || (!plan->indexes.empty() && is_exact_dict(value)));
  }

  bool all_taken(const Record& r) const {
    if (!r.plan) return true;
    missed_ = true;
    return false;
  }
  PyObject* miss() const {
    missed_ = true;
    return nullptr;
  }

  // The entries of a record whose every entry was taken, each kept for the
  // call; what `plan` names is met where the read looks, or all whole.
  template <class Visit>
  bool visit_record(const Record& r, const Node* plan, bool whole, Visit& visit) {
    const bool is_dict = r.pairs;
    for (size_t i = 0; i < r.size; ++i) {
      PyObject* k = is_dict ? r.refs[2 * i] : nullptr;
      PyObject* v = is_dict ? r.refs[2 * i + 1] : r.refs[i];
      const Node* at = nullptr;
      if (plan) {
        const int j = is_dict ? (is_exact_str(k) ? plan->key_at(k) : -1) : plan->index_at(i);
        if (j >= 0) at = is_dict ? plan->key_nodes[static_cast<size_t>(j)] : plan->index_nodes[static_cast<size_t>(j)];
      }
      if (!visit(k, v, at, whole || read_whole(at, v), Yield::Kept)) return false;
    }
    return true;
  }

  // What the plan names of a list, taken while it is held, and then its
  // items checked there.
  template <class Visit>
  bool take_planned_list(PyObject* list, const Node* plan, Visit& visit) {
    Hold hold(list);
    const size_t n = static_cast<size_t>(PyList_GET_SIZE(list));
    PyObject** refs = nulls(plan->indexes.size());
    for (size_t j = 0; j < plan->indexes.size(); ++j)
      if (plan->indexes[j] < n) refs[j] = Py_NewRef(PyList_GET_ITEM(list, static_cast<Py_ssize_t>(plan->indexes[j])));
    add_record(Record{list, refs, plan->indexes.size(), n, plan, false});
    for (size_t i = 0; i < n; ++i) {
      PyObject* v = PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i));
      const int j = plan->index_at(i);
      const Node* at = j >= 0 ? plan->index_nodes[static_cast<size_t>(j)] : nullptr;
      if (!visit(nullptr, v, at, read_whole(at, v), Yield::Borrowed)) return false;
    }
    return true;
  }

  // The same for a dict (or the bindings' subclass): the values under the
  // plan's keys.
  template <class Visit>
  bool take_planned_dict(PyObject* dict, const Node* plan, Visit& visit) {
    Hold hold(dict);
    PyObject** refs = nulls(plan->keys.size());
    add_record(Record{dict, refs, plan->keys.size(), 0, plan, true});
    return DictEntries(dict).for_each([&](PyObject* k, PyObject* v) {
      const Node* at = nullptr;
      if (is_exact_str(k)) {
        if (const int j = plan->key_at(k); j >= 0) {
          refs[j] = Py_NewRef(v);
          at = plan->key_nodes[static_cast<size_t>(j)];
        }
      }
      return visit(k, v, at, read_whole(at, v), Yield::Borrowed);
    });
  }

  // A container where the read never looks: its entries checked while it
  // is held, nothing taken.
  template <class Visit>
  bool visit_in_place(PyObject* container, Visit& visit) {
    if (PyTuple_CheckExact(container)) {
      // Never changes; the check holds it meanwhile.
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(container); ++i)
        if (!visit(nullptr, PyTuple_GET_ITEM(container, i), nullptr, false, Yield::Lent)) return false;
      return true;
    }
    Hold hold(container);
    if (is_exact_list(container)) {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(container); ++i)
        if (!visit(nullptr, PyList_GET_ITEM(container, i), nullptr, false, Yield::Borrowed)) return false;
      return true;
    }
    return DictEntries(container).for_each(
        [&visit](PyObject* k, PyObject* v) { return visit(k, v, nullptr, false, Yield::Borrowed); });
  }

  // Every entry of `container`, taken now unless all were taken already.
  Record take_all(PyObject* container) {
    const Record* had = record_of(container);
    if (had && !had->plan) return *had;
    const size_t replaces = had ? static_cast<size_t>(had - records_.data()) : records_.size();
    auto room = [this](size_t n) { return this->room(n); };
    Record r{container, nullptr, 0, 0, nullptr, false};
    if (PyTuple_CheckExact(container)) {
      // Never changes, and holds its items as long as it lives: it is the
      // one kept.
      *room(1) = Py_NewRef(container);
      r.refs = PySequence_Fast_ITEMS(container);
      r.size = r.length = static_cast<size_t>(PyTuple_GET_SIZE(container));
    } else if (is_exact_list(container)) {
      r.size = r.length = take_list_items(container, room);
      r.refs = at_ - r.size;
    } else {
      r.pairs = true;
      r.size = take_dict_entries(container, room);
      give_back(room_asked_ - 2 * r.size);
      r.refs = at_ - 2 * r.size;
    }
    if (replaces < records_.size())
      records_[replaces] = r;
    else
      add_record(r);
    return r;
  }

  // The record of `container`, or null.
  const Record* record_of(const PyObject* container) const {
    if (index_.empty()) {
      for (size_t i = 0; i < records_.size(); ++i)
        if (records_[i].container == container) return &records_[i];
      return nullptr;
    }
    for (size_t i = hash(container) & (index_.size() - 1);; i = (i + 1) & (index_.size() - 1)) {
      const uint32_t at = index_[i];
      if (!at) return nullptr;
      if (records_[at - 1].container == container) return &records_[at - 1];
    }
  }
  const Record* found(const PyObject* container) const {
    if (const Record* r = record_of(container)) return r;
    missed_ = true;
    return &kNothing;
  }

  // Adds `r`, of a container that has no record yet.
  void add_record(const Record& r) {
    records_.push_back(r);
    if (records_.size() > kScanRecords) {
      if (2 * records_.size() > index_.size()) {
        index_.assign(std::bit_ceil(std::max<size_t>(64, 4 * records_.size())), 0);
        for (size_t i = 0; i < records_.size(); ++i) index(i);
      } else {
        index(records_.size() - 1);
      }
    }
  }
  void index(size_t record) {
    size_t i = hash(records_[record].container) & (index_.size() - 1);
    while (index_[i]) i = (i + 1) & (index_.size() - 1);
    index_[i] = static_cast<uint32_t>(record + 1);
  }
  static size_t hash(const PyObject* p) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull);
  }

  // Room for n references, null until filled.
  PyObject** nulls(size_t n) {
    PyObject** refs = room(n);
    std::fill(refs, refs + n, nullptr);
    return refs;
  }
  // Room for n references at the end of the last chunk, or in a new one:
  // the one inside this object first, then ones of growing size.
  PyObject** room(size_t n) {
    room_asked_ = n;
    if (static_cast<size_t>(end_ - at_) < n) {
      if (!at_ && n <= kInlineRefs) {
        at_ = inline_refs_;
        end_ = inline_refs_ + kInlineRefs;
      } else {
        const size_t cap = std::max(n, 2 * last_cap_);
        std::unique_ptr<PyObject*[]> fresh(new PyObject*[cap]);
        chunks_.push_back(Chunk{fresh.get(), 0});
        at_ = fresh.release();
        end_ = at_ + cap;
        last_cap_ = cap;
      }
    }
    PyObject** out = at_;
    at_ += n;
    used() += n;
    return out;
  }
  // How many references of the last chunk are to be given back.
  size_t& used() { return chunks_.empty() ? inline_used_ : chunks_.back().used; }
  void give_back(size_t n) {
    at_ -= n;
    used() -= n;
  }

  static inline const Record kNothing{nullptr, nullptr, 0, 0, nullptr, false};

  SmallStack<Record, 8> records_;
  std::vector<uint32_t> index_;  // record + 1 by the container's hash, once there are many
  mutable bool missed_ = false;

  PyObject* inline_refs_[kInlineRefs];
  size_t inline_used_ = 0;
  std::vector<Chunk> chunks_;  // after the inline one
  PyObject** at_ = nullptr;
  PyObject** end_ = nullptr;
  size_t last_cap_ = kInlineRefs;
  size_t room_asked_ = 0;
};

}  // namespace vintrel::py
