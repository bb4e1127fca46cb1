#pragma once
// A protocol description for Python: loaded from an XML schema (compiled
// here by the schema compiler's library) or from a compiled description,
// with both libraries' messages by id and name, and host records to and
// from dicts by the description's JSON codec.
#include <pybind11/pybind11.h>

#include <map>
#include <string>
#include <vector>

#include "tools/protoc/inspect.h"

namespace cn::python {

class Schema {
 public:
  // Library indices: what the server sends (library 1) and what the client
  // sends (library 2).
  enum { kToClient = 0, kToServer = 1 };
  struct Entry {
    int id = 0;
    std::string name;
    bool hasBody = false;
    int library = 0;  // kToClient or kToServer
  };

  explicit Schema(const std::string& path);

  const std::vector<char>& Description() const { return desc_; }
  const std::string& Path() const { return path_; }
  // {id: name} of both libraries (a name of library 2 where both have the id).
  pybind11::dict Messages() const;

  // The message a name or id means, looked up first in the library
  // `prefer` and then in the other; library (1 or 2, 0: either) narrows it.
  // Raises KeyError naming what was asked for.
  const Entry& Find(const pybind11::handle& nameOrId, int prefer, int library = 0) const;
  int MessageId(const pybind11::handle& nameOrId, int library) const { return Find(nameOrId, kToServer, library).id; }

  // The host record of a message from a dict: every field of the record
  // (those of the module's version) must be given. Raises naming the field.
  std::string HostRecord(const Entry& m, const pybind11::handle& fields) const;
  // The fields of a received host record of message id (the name into
  // *name), or None when the description has no body for it; the id is
  // looked up in the library `prefer` first.
  pybind11::object Fields(int id, const std::string& raw, std::string* name, int prefer = kToClient) const;

  // Python's Schema.encode and Schema.decode: library 2 first for encode
  // (what a bot sends), library 1 first for decode (what it receives).
  pybind11::bytes Encode(const pybind11::handle& nameOrId, const pybind11::handle& fields, int library) const;
  pybind11::object Decode(const pybind11::handle& nameOrId, const pybind11::bytes& data, int library) const;

 private:
  std::string path_;
  std::vector<char> desc_;
  cn::tool::protoc::JsonHostCodec codec_[2];
  std::map<int, Entry> byId_[2];
  std::map<std::string, int> byName_[2];
};

}  // namespace cn::python
