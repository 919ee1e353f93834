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

}  // namespace vintrel::py
