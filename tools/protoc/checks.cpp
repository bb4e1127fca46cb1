// Checks of a laid-out schema against what the connection needs: records
// within the module's buffers, and the messages the connection handles
// itself (the game key and the ping).
#include <algorithm>
#include <string>

#include "cn/package.h"
#include "codec/protocol_facts.h"
#include "tools/protoc/schema.h"

namespace cn::tool::protoc {

namespace {

using codec::kClientLibrary;
using codec::kServerLibrary;
// A decoded record of the server's fits the record RecvMsg hands out; a body
// either way fits the framing's limit. An encrypted body is longer than its
// encoding: the encoded length plus 10, rounded up to a multiple of 8.
const long long kReceivedRecordMax = sizeof(tagCSSvrPkg::abyBody);
const long long kReceivedBodyMax = CS_SVR_MAX_BODY_LEN;
const long long kSentBodyMax = CS_CLT_MAX_BODY_LEN;
const long long kCipherGrowth = 10;

// Whether the connection encrypts (client) or decrypts (server) a message
// of this id on the wire; the ids in clear travel as they are.
bool Ciphered(int library, int id) {
  const int16_t wire = static_cast<int16_t>(id);
  return library == kClientLibrary ? codec::EncryptedToServer(wire) : codec::EncryptedToClient(wire);
}

// The fewest body bytes a record of type index can encode to (a lower
// bound): counted arrays and fields of a later version may be empty, a
// string takes its 4-byte length and the NUL at least, and a union may have
// no case, which leaves out the rest of its instance as well.
long long FewestWireBytes(const Schema& s, int index, int depth = 0) {
  const SchemaType& t = s.types[index];
  if (depth > 64 || t.isUnion) return 0;
  long long total = 0;
  for (const SchemaField& f : t.fields) {
    if (f.version > 0 || !f.countField.empty() || f.flexible) continue;
    if (f.typeIndex >= 0) {
      const long long reserved = f.sizePlace < 0 ? -f.sizePlace : 0;
      if (s.types[f.typeIndex].isUnion) return total;
      total += f.count * (FewestWireBytes(s, f.typeIndex, depth + 1) + reserved);
    } else if (f.info && f.info->nCode == codec::TYPE_CODE_STRING) {
      total += 5;
    } else if (f.info) {
      total += static_cast<long long>(f.count) * f.info->nHostSize;
    }
  }
  return total;
}

std::string Thousands(long long v) {
  std::string digits = std::to_string(v), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string MessageName(const SchemaLibrary& lib, const SchemaMessage& m) {
  return "message " + std::to_string(m.id) + (m.name.empty() ? "" : " '" + m.name + "'") + " of library " +
         std::to_string(lib.id);
}

const SchemaLibrary* FindLibrary(const Schema& s, int id) {
  for (const SchemaLibrary& lib : s.libraries)
    if (lib.id == id) return &lib;
  return nullptr;
}

const SchemaMessage* FindMessage(const SchemaLibrary* lib, int id) {
  if (!lib) return nullptr;
  for (const SchemaMessage& m : lib->messages)
    if (m.id == id) return &m;
  return nullptr;
}

// The time-stamped id: on arrival the connection writes its millisecond
// timer over body bytes 8 to 11.
const int kStampedId = CS_MSG_TIME_STAMP;
// The connection's own messages, declared on purpose: never warned about.
const int kPingId = CS_MSG_PING;
const int kGameKeyId = CS_MSG_GAME_KEY;

bool Names(const SchemaMessage& m, const char* word) {
  return std::find(m.special.begin(), m.special.end(), word) != m.special.end();
}

}  // namespace

bool CheckSpecialIds(Schema* schema, std::string* error) {
  const size_t before = schema->errors.size();
  for (const SchemaLibrary& lib : schema->libraries) {
    if (lib.id != kServerLibrary && lib.id != kClientLibrary) {
      for (const SchemaMessage& m : lib.messages)
        if (!m.special.empty())
          AddError(schema, m.specialPlace,
                   "special= of " + MessageName(lib, m) +
                       ": only libraries 1 and 2 travel on the connection, which treats no id of them specially");
      continue;
    }
    for (const SchemaMessage& m : lib.messages) {
      if (m.id == kPingId || m.id == kGameKeyId) continue;
      const bool clear = !Ciphered(lib.id, m.id);
      const bool stamped = lib.id == kServerLibrary && m.id == kStampedId;
      // A word for what is not done is a mistake of its own.
      if (Names(m, "clear") && !clear)
        AddError(schema, m.specialPlace,
                 "special=\"clear\" on " + MessageName(lib, m) + ", which the connection encrypts like any other id");
      if (Names(m, "stamped") && !stamped)
        AddError(schema, m.specialPlace,
                 "special=\"stamped\" on " + MessageName(lib, m) +
                     "; only message 1059 of library 1 is time-stamped by the connection");
      std::string what;
      if (clear && !Names(m, "clear")) {
        what = lib.id == kClientLibrary
                   ? "is sent in clear: the connection does not encrypt what the client sends on id " +
                         std::to_string(m.id) + ", so anyone on the way reads its body"
                   : "is taken in clear: the connection does not decrypt what it receives on id " +
                         std::to_string(m.id) + ", so the server must send it unencrypted";
      }
      if (stamped && !Names(m, "stamped")) {
        what += std::string(what.empty() ? "is" : "; it is") +
                " time-stamped: on arrival the connection overwrites body bytes 8 to 11 with its millisecond timer "
                "(big-endian)";
      }
      if (what.empty()) continue;
      std::string all;
      if (clear) all = "clear";
      if (stamped) all += all.empty() ? "stamped" : " stamped";
      SchemaError w;
      static_cast<SchemaPlace&>(w) = m;
      w.message = MessageName(lib, m) + " " + what + "; give it another id, or mark it special=\"" + all +
                  "\" if that is meant";
      schema->warnings.push_back(w);
    }
  }
  if (schema->errors.size() == before) return true;
  *error = FormatErrors(*schema);
  return false;
}

bool CheckRecordLimits(Schema* schema, std::string* error) {
  const size_t before = schema->errors.size();
  for (const SchemaLibrary& lib : schema->libraries) {
    if (lib.id != kServerLibrary && lib.id != kClientLibrary) continue;
    for (const SchemaMessage& m : lib.messages) {
      if (m.typeIndex < 0) continue;
      const SchemaType& t = schema->types[m.typeIndex];
      if (lib.id == kServerLibrary && t.hostSize > kReceivedRecordMax) {
        AddError(schema, m,
                 MessageName(lib, m) + " has a host record of " + Thousands(t.hostSize) + " bytes ('" + t.name +
                     "'); the connection decodes a received record into at most " + Thousands(kReceivedRecordMax) +
                     " bytes");
        continue;
      }
      const long long max = lib.id == kServerLibrary ? kReceivedBodyMax : kSentBodyMax;
      const bool ciphered = Ciphered(lib.id, m.id);
      // The largest encoding whose encrypted form still fits.
      const long long room = ciphered ? max - kCipherGrowth : max;
      const long long fewest = FewestWireBytes(*schema, m.typeIndex);
      if (fewest > room)
        AddError(schema, m,
                 MessageName(lib, m) + " encodes to at least " + Thousands(fewest) + " bytes; a body " +
                     (lib.id == kServerLibrary ? "from the server" : "to the server") + " holds at most " +
                     Thousands(max) + " bytes" +
                     (ciphered ? ", " + Thousands(room) + " before the cipher's padding" : std::string()));
    }
  }
  if (schema->errors.size() == before) return true;
  *error = FormatErrors(*schema);
  return false;
}

bool CheckConnectionMessages(Schema* schema, std::string* error) {
  const size_t before = schema->errors.size();
  struct Need {
    int library, id;
    long long bytes;  // the record holds at least this many
    const char* what;
  } needs[] = {
      {kServerLibrary, kGameKeyId, CS_GAME_KEY_OFFSET + CS_GAME_KEY_LEN,
       "the game key message 1028 (the server's key for the cipher, record bytes 8 to 23)"},
      {kServerLibrary, kPingId, 8, "the ping answer 1 (the client's tick returned at record bytes 4 to 7)"},
      {kClientLibrary, kPingId, 8, "the ping 1 (two 4-byte numbers: 0 and the client's tick)"},
  };
  SchemaPlace top;
  top.line = 1;
  top.column = 1;
  for (const Need& n : needs) {
    const SchemaLibrary* lib = FindLibrary(*schema, n.library);
    const SchemaMessage* m = FindMessage(lib, n.id);
    if (!m) {
      AddError(schema, lib ? static_cast<const SchemaPlace&>(*lib) : top,
               "library " + std::to_string(n.library) + " lacks " + n.what +
                   "; include base.xml (<include file=\"base.xml\"/>) or declare it (or compile with "
                   "--allow-missing-connection-messages)");
      continue;
    }
    const long long size = m->typeIndex >= 0 ? schema->types[m->typeIndex].hostSize : 0;
    if (size < n.bytes)
      AddError(schema, *m,
               MessageName(*lib, *m) + " is " + n.what + " and needs a record of at least " + std::to_string(n.bytes) +
                   " bytes; " +
                   (m->typeIndex >= 0 ? "'" + schema->types[m->typeIndex].name + "' has " + std::to_string(size)
                                      : std::string("it has no body")));
  }
  if (schema->errors.size() == before) return true;
  *error = FormatErrors(*schema);
  return false;
}

}  // namespace cn::tool::protoc
