/*
 * Converts values recursively between Python and ordered JSON, and turns a codec refusal into a
 * Python exception. On the way in, a path grows with each level of nesting, so an error can name
 * the exact field. Both directions create or read Python objects and set or clear Python's error
 * state, so the caller must hold the GIL.
 */
#include "fields.h"

namespace py = pybind11;
using json = nlohmann::ordered_json;

namespace cn::python {

json ToJson(py::handle value, const std::string& where) {
  // Python's bool is a subclass of int, so this test must precede the int test or True would pass
  // as 1.
  if (py::isinstance<py::bool_>(value)) throw py::type_error(where + ": a bool is not a field value (give 0 or 1)");
  if (py::isinstance<py::int_>(value)) {
    // Whole numbers keep their sign and all 64 bits; the codec checks the
    // field's range.
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow == 0) return json(static_cast<int64_t>(v));
    // A positive overflow may still fit unsigned: 9223372036854775808 (2^63) does, while 2^64
    // fails there too. That failure leaves a Python error set, which is cleared before the
    // ValueError below replaces it.
    if (overflow > 0) {
      const unsigned long long u = PyLong_AsUnsignedLongLong(value.ptr());
      if (!PyErr_Occurred()) return json(static_cast<uint64_t>(u));
      PyErr_Clear();
    }
    throw py::value_error(where + ": " + py::str(value).cast<std::string>() + " does not fit in 64 bits");
  }
  if (py::isinstance<py::float_>(value)) return json(value.cast<double>());
  if (py::isinstance<py::str>(value)) return json(value.cast<std::string>());
  // The bytes go into the JSON string unchecked, so it may hold invalid UTF-8; FromJson hands such
  // a string back as bytes.
  if (py::isinstance<py::bytes>(value)) return json(std::string(value.cast<py::bytes>()));
  if (py::isinstance<py::dict>(value)) {
    json obj = json::object();
    for (auto item : value.cast<py::dict>()) {
      if (!py::isinstance<py::str>(item.first))
        throw py::type_error(where + ": field names are texts, not " +
                             py::str(py::type::of(item.first).attr("__name__")).cast<std::string>());
      const std::string key = item.first.cast<std::string>();
      obj[key] = ToJson(item.second, where + "." + key);
    }
    return obj;
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    json arr = json::array();
    size_t k = 0;
    for (auto item : value) arr.push_back(ToJson(item, where + "[" + std::to_string(k++) + "]"));
    return arr;
  }
  throw py::type_error(where + ": " + py::str(py::type::of(value).attr("__name__")).cast<std::string>() +
                       " is not a field value (dict, list, str, bytes, int or float)");
}

py::object FromJson(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      py::dict d;
      for (auto it = value.begin(); it != value.end(); ++it) d[py::str(it.key())] = FromJson(it.value());
      return std::move(d);
    }
    case json::value_t::array: {
      py::list l(value.size());
      for (size_t k = 0; k < value.size(); ++k) l[k] = FromJson(value[k]);
      return std::move(l);
    }
    case json::value_t::string: {
      const std::string& s = value.get_ref<const std::string&>();
      PyObject* text = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
      if (text) return py::reinterpret_steal<py::object>(text);
      // The failed strict decode left a UnicodeDecodeError pending; it must be cleared before a
      // normal value is returned.
      PyErr_Clear();
      return py::bytes(s);
    }
    case json::value_t::number_unsigned:
      return py::int_(value.get<uint64_t>());
    case json::value_t::number_integer:
      return py::int_(value.get<int64_t>());
    case json::value_t::number_float:
      return py::float_(value.get<double>());
    case json::value_t::boolean:
      return py::bool_(value.get<bool>());
    default:
      return py::none();
  }
}

void RaiseFieldError(const std::string& message, const std::string& reason) {
  const std::string text = message + ": " + reason;
  // The exception type hangs on the wording of the reason: rewording these phrases in the codec
  // would turn a TypeError into a ValueError.
  if (reason.find(" needs a ") != std::string::npos || reason.find("needs a JSON object") != std::string::npos)
    throw py::type_error(text);
  throw py::value_error(text);
}

}  // namespace cn::python
