#pragma once
// The protocol's fixed facts that are not framing: the libraries of a
// description and the message ids whose bodies travel in clear. Everything
// that speaks or checks the protocol reads them from here: the connection,
// the schema compiler's checks, the dissector it writes, the demo and the
// fuzz targets. They sit at the codec's layer, the lowest one that both the
// connection and the tools build on. The framing's size limits and the ids the
// connection treats itself stand in the exported cn/package.h.
//
// The reference server keeps its own copy of these facts on purpose: it is
// the independent peer the module is tested against. A test holds the two
// copies equal.
#include <cstdint>

namespace cn::codec {

// The libraries of a description: what the server sends (the connection's
// receive codec decodes by it) and what the client sends (its send codec
// encodes by it). No other library travels on the connection.
constexpr int kServerLibrary = 1;
constexpr int kClientLibrary = 2;

// A message id whose body is not encrypted in one direction or in both. Every
// id not listed is encrypted both ways, under the game key in force.
struct ClearId {
  int16_t id;
  bool encryptedToServer;  // the client encrypts what it sends on this id
  bool encryptedToClient;  // the server encrypts what it sends on this id, and the client decrypts it
};

inline constexpr ClearId kClearIds[] = {
    {1, false, false},     // the ping and its answer
    {1001, true, false},   // in clear from the server only
    {1006, false, true},   // in clear to the server only
    {1022, false, false},  //
    {1023, false, false},  //
    {1059, false, false},  // the time-stamped message
    {1064, false, true},   // in clear to the server only
    {1612, false, false},  //
};

constexpr const ClearId* FindClearId(int16_t id) {
  for (const ClearId& c : kClearIds)
    if (c.id == id) return &c;
  return nullptr;
}

// Whether the client encrypts what it sends on id.
constexpr bool EncryptedToServer(int16_t id) {
  const ClearId* c = FindClearId(id);
  return c ? c->encryptedToServer : true;
}

// Whether the server encrypts what it sends on id (and so the client
// decrypts it).
constexpr bool EncryptedToClient(int16_t id) {
  const ClearId* c = FindClearId(id);
  return c ? c->encryptedToClient : true;
}

}  // namespace cn::codec
