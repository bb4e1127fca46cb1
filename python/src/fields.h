#pragma once
// Python values and the JSON values of the description's JSON codec, both
// ways: a dict of fields becomes the object the codec turns into a host
// record, and the object the codec reads out of a record becomes a dict.
#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>
#include <string>

namespace cn::python {

// A Python value as JSON: dict (str keys), list or tuple, str, bytes (their
// bytes as a text), int, float, bool refused. Raises TypeError naming the
// field path (where: "fields", "fields.stTo.fX", ...).
nlohmann::ordered_json ToJson(pybind11::handle value, const std::string& where);

// A JSON value as Python: objects as dicts, arrays as lists, texts as str
// (bytes when a text is not UTF-8), numbers as int or float.
pybind11::object FromJson(const nlohmann::ordered_json& value);

// Raises the codec's reason for refusing a record as a Python exception:
// TypeError for a value of the wrong kind, KeyError-free ValueError for the
// rest (a missing or unknown field, a value out of range, a text too long),
// the message naming the message and the field.
[[noreturn]] void RaiseFieldError(const std::string& message, const std::string& reason);

}  // namespace cn::python
