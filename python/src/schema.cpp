#include "schema.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "codec/protocol_facts.h"
#include "fields.h"
#include "tools/protoc/protoc_cli.h"

namespace py = pybind11;

namespace cn::python {

namespace {

// The version cut-off of the module's codecs.
const int kVersionCutOff = 16;
// The description's library of each codec (kToClient, kToServer).
const int kLibraryIds[2] = {cn::codec::kServerLibrary, cn::codec::kClientLibrary};

bool LooksLikeXml(const std::vector<char>& bytes) {
  for (char c : bytes) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c == '<' || c == '\xef';  // an element or a UTF-8 byte-order mark
  }
  return false;
}

}  // namespace

Schema::Schema(const std::string& path) : path_(path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string err;
  {
    py::gil_scoped_release free;
    if (LooksLikeXml(bytes)) {
      if (!cn::tool::protoc::CompileSchemaText(std::string(bytes.begin(), bytes.end()), path, -1, &desc_, nullptr,
                                               &err) &&
          err.empty())
        err = "the schema does not compile";
    } else {
      desc_ = std::move(bytes);
    }
  }
  if (!err.empty()) throw py::value_error(path + ": " + err);
  for (int lib = 0; lib < 2; ++lib) {
    if (!codec_[lib].Load(desc_, kLibraryIds[lib], kVersionCutOff, &err))
      throw py::value_error(path + ": not a usable description: " + err);
    for (const auto& msg : codec_[lib].Messages()) {
      Entry e;
      e.id = msg.id;
      e.name = msg.name.empty() ? std::to_string(msg.id) : msg.name;
      e.hasBody = msg.hasBody;
      e.library = lib;
      byId_[lib][e.id] = e;
      byName_[lib].emplace(e.name, e.id);
    }
  }
}

py::dict Schema::Messages() const {
  std::map<int, std::string> all;
  for (int lib = 0; lib < 2; ++lib)
    for (const auto& kv : byId_[lib]) all[kv.first] = kv.second.name;
  py::dict d;
  for (const auto& kv : all) d[py::int_(kv.first)] = py::str(kv.second);
  return d;
}

const Schema::Entry& Schema::Find(const py::handle& nameOrId, int prefer, int library) const {
  if (library < 0 || library > 2)
    throw py::value_error("library: 1 (what the server sends), 2 (what the client sends) or 0");
  const int order[2] = {library ? library - 1 : prefer, library ? library - 1 : 1 - prefer};
  const int tries = library ? 1 : 2;
  if (py::isinstance<py::int_>(nameOrId) && !py::isinstance<py::bool_>(nameOrId)) {
    const long long id = nameOrId.cast<long long>();
    for (int k = 0; k < tries; ++k) {
      auto it = byId_[order[k]].find(static_cast<int>(id));
      if (id >= -32768 && id <= 32767 && it != byId_[order[k]].end()) return it->second;
    }
    throw py::key_error("message " + std::to_string(id) + " is in no library of " + path_);
  }
  if (py::isinstance<py::str>(nameOrId)) {
    const std::string name = nameOrId.cast<std::string>();
    for (int k = 0; k < tries; ++k) {
      auto it = byName_[order[k]].find(name);
      if (it != byName_[order[k]].end()) return byId_[order[k]].at(it->second);
    }
    throw py::key_error("no message named '" + name + "' in " + path_);
  }
  throw py::type_error("a message is named by its name (str) or id (int), not " +
                       py::str(py::type::of(nameOrId).attr("__name__")).cast<std::string>());
}

std::string Schema::HostRecord(const Entry& m, const py::handle& fields) const {
  if (!m.hasBody) {
    if (fields.is_none() || (py::isinstance<py::dict>(fields) && py::len(fields) == 0)) return std::string();
    throw py::value_error("message " + m.name + " (" + std::to_string(m.id) + ") has no body: give no fields");
  }
  if (!py::isinstance<py::dict>(fields))
    throw py::type_error("fields of " + m.name + ": a dict, not " +
                         py::str(py::type::of(fields).attr("__name__")).cast<std::string>());
  const nlohmann::ordered_json obj = ToJson(fields, m.name);
  std::vector<char> host;
  std::string err;
  if (!codec_[m.library].ToHost(m.id, obj, true, &host, &err)) RaiseFieldError("message " + m.name, err);
  return std::string(host.begin(), host.end());
}

py::object Schema::Fields(int id, const std::string& raw, std::string* name, int prefer) const {
  const Entry* e = nullptr;
  for (int lib : {prefer, 1 - prefer}) {
    auto it = byId_[lib].find(id);
    if (it != byId_[lib].end()) {
      e = &it->second;
      break;
    }
  }
  if (!e) {
    *name = std::to_string(id);
    return py::none();
  }
  *name = e->name;
  if (!e->hasBody) return py::dict();
  nlohmann::ordered_json out;
  std::string err;
  if (!codec_[e->library].ToJson(id, raw.data(), static_cast<int>(raw.size()), &out, &err)) return py::none();
  return FromJson(out);
}

py::bytes Schema::Encode(const py::handle& nameOrId, const py::handle& fields, int library) const {
  const Entry& m = Find(nameOrId, kToServer, library);
  return py::bytes(HostRecord(m, fields));
}

py::object Schema::Decode(const py::handle& nameOrId, const py::bytes& data, int library) const {
  const Entry& m = Find(nameOrId, kToClient, library);
  if (!m.hasBody) return py::dict();
  const std::string raw = data;
  nlohmann::ordered_json out;
  std::string err;
  if (!codec_[m.library].ToJson(m.id, raw.data(), static_cast<int>(raw.size()), &out, &err))
    throw py::value_error("message " + m.name + ": " + err);
  return FromJson(out);
}

}  // namespace cn::python
