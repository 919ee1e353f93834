#include "py_handle.h"

#include "py_types/jsonobj.h"

namespace vintrel::py {

std::optional<std::string_view> PyJsonValue::as_str() const noexcept {
  if (const auto* s = std::get_if<std::string>(&v_)) return std::string_view(*s);
  return std::nullopt;
}

std::optional<std::string> PyJsonValue::into_string() && {
  if (auto* s = std::get_if<std::string>(&v_)) return std::move(*s);
  return std::nullopt;
}

std::optional<PyJsonValue::array_type> PyJsonValue::into_array() && {
  if (auto* a = std::get_if<array_type>(&v_)) return std::move(*a);
  return std::nullopt;
}

std::optional<PyJsonValue::object_type> PyJsonValue::into_object() && {
  if (auto* o = std::get_if<object_type>(&v_)) return std::move(*o);
  return std::nullopt;
}

// A container that holds another non-empty container.
bool PyJsonValue::holds_nested() const noexcept {
  auto nested = [](const PyJsonValue& v) {
    if (const auto* a = v.as_array()) return !a->empty();
    if (const auto* o = v.as_object()) return o->begin() != o->end();
    return false;
  };
  if (const auto* a = as_array()) {
    for (const auto& e : *a)
      if (nested(e)) return true;
  } else if (const auto* o = as_object()) {
    for (const auto& [k, e] : *o)
      if (nested(e)) return true;
  }
  return false;
}

void PyJsonValue::release_nested() noexcept {
  if (!holds_nested()) return;
  // Each value taken out here has its containers moved into `pending` before
  // it is destroyed, so no destructor below this one finds nested data.
  std::vector<PyJsonValue> pending;
  auto take = [&pending](PyJsonValue& v) {
    auto keep = [&pending](PyJsonValue& e) {
      if (e.kind() >= Kind::Array) pending.push_back(std::move(e));
    };
    if (auto* a = v.as_array_mut()) {
      for (auto& e : *a) keep(e);
    } else if (auto* o = v.as_object_mut()) {
      for (auto& [k, e] : *o) keep(e);
    }
  };
  try {
    take(*this);
    while (!pending.empty()) {
      PyJsonValue v = std::move(pending.back());
      pending.pop_back();
      take(v);
    }
  } catch (...) {
    // Out of memory for the list: what is left is freed the ordinary way.
  }
}

}  // namespace vintrel::py
