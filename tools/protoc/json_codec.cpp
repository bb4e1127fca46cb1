// JSON to wire bytes and back: JSON fills a host record by the description,
// the codec packs it; the codec unpacks wire bytes, and the host record is
// read back into JSON. Field names come from the description's name bytes.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cn/package.h"
#include "codec/net_msg.h"
#include "codec/walk.h"
#include "tools/common/numbers.h"
#include "tools/protoc/inspect.h"

namespace cn::tool::protoc {

namespace {

using json = nlohmann::ordered_json;
// Room for a host record: that of the record RecvMsg hands out.
const int kHostCap = sizeof(tagCSSvrPkg::abyBody);

std::string FieldName(const codec::SFieldDesc& f) { return std::string(f.szName, strnlen(f.szName, sizeof f.szName)); }

// True for codes 2, 4, 6, 10 and 12 to 15. PutNumber takes its range from this and GetNumber its
// sign extension, so a change here alters both directions together.
bool IsSigned(int code) { return code == 2 || code == 4 || code == 6 || (code >= 10 && code <= 15 && code != 11); }

struct Host {
  std::vector<char> buf = std::vector<char>(kHostCap, 0);
  int64_t used = 0;
  std::string* error;
  // Every field must be given, those of versions up to cut (JsonHostCodec).
  bool every = false;
  int cut = 0;
  // Starts the record of message type t: the whole record is handed to the
  // codec, so it must lie inside the room (a description may give any size).
  bool Begin(const codec::STypeDesc* t) {
    if (t->nHostSize < 0 || t->nHostSize > kHostCap) {
      *error = "the message's host record of " + std::to_string(t->nHostSize) + " bytes is larger than the " +
               std::to_string(kHostCap) + " bytes a received message can have";
      return false;
    }
    used = t->nHostSize;
    return true;
  }
  bool Fits(int64_t pos, int64_t n, const std::string& what) {
    if (pos < 0 || n < 0 || pos + n > kHostCap) {
      *error = what + " lies outside the host record";
      return false;
    }
    if (pos + n > used) used = pos + n;
    return true;
  }
};

bool PutNumber(Host& h, int64_t pos, const codec::SFieldDesc& f, const json& v) {
  const std::string name = FieldName(f);
  if (!v.is_number()) {
    *h.error = "field '" + name + "' needs a number";
    return false;
  }
  if (!h.Fits(pos, f.nElemSize, name)) return false;
  char* p = h.buf.data() + pos;
  if (f.nTypeCode == 16) {
    const float x = v.get<float>();
    std::memcpy(p, &x, 4);
  } else if (f.nTypeCode == 17) {
    const double x = v.get<double>();
    std::memcpy(p, &x, 8);
  } else {
    if (v.is_number_float()) {
      *h.error = "field '" + name + "' needs a whole number, not " + v.dump();
      return false;
    }
    // A number that does not fit its field is refused, never cut: 300 in a
    // byte would travel as 44.
    const int bits = 8 * f.nElemSize;
    const bool isSigned = IsSigned(f.nTypeCode);
    if (bits < 64) {
      const long long lo = isSigned ? -(1LL << (bits - 1)) : 0;
      const long long hi = isSigned ? (1LL << (bits - 1)) - 1 : static_cast<long long>((1ULL << bits) - 1);
      const bool tooBig = v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(hi);
      const long long x = tooBig ? 0 : v.get<int64_t>();
      if (tooBig || x < lo || x > hi) {
        *h.error = cn::tool::RangeError("field '" + name + "'", v.dump(), std::to_string(lo), std::to_string(hi));
        return false;
      }
    } else if (isSigned ? v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX
                        : v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0) {
      *h.error = isSigned ? cn::tool::RangeError("field '" + name + "'", v.dump(), std::to_string(INT64_MIN),
                                                 std::to_string(INT64_MAX))
                          : cn::tool::RangeError("field '" + name + "'", v.dump(), "0", std::to_string(UINT64_MAX));
      return false;
    }
    const uint64_t x = v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>());
    std::memcpy(p, &x, static_cast<size_t>(f.nElemSize));  // little-endian host
  }
  return true;
}

json GetNumber(const char* p, const codec::SFieldDesc& f) {
  if (f.nTypeCode == 16) {
    float x;
    std::memcpy(&x, p, 4);
    return x;
  }
  if (f.nTypeCode == 17) {
    double x;
    std::memcpy(&x, p, 8);
    return x;
  }
  uint64_t u = 0;
  std::memcpy(&u, p, static_cast<size_t>(f.nElemSize));
  if (IsSigned(f.nTypeCode) && f.nElemSize < 8) {
    const int shift = 64 - 8 * f.nElemSize;
    return static_cast<int64_t>(u << shift) >> shift;
  }
  if (IsSigned(f.nTypeCode)) return static_cast<int64_t>(u);
  return u;
}

const codec::STypeDesc* Child(const codec::STypeDesc* t, const codec::SFieldDesc& f) {
  const char* data = reinterpret_cast<const char*>(t) - t->nOwnOffset;
  return reinterpret_cast<const codec::STypeDesc*>(data + f.nTypeOffset);
}

bool ToHost(Host& h, const codec::STypeDesc* t, int64_t base, const json& obj, int depth);

bool FieldToHost(Host& h, const codec::STypeDesc* t, const codec::SFieldDesc& f, int64_t base, const json& v,
                 int depth) {
  const std::string name = FieldName(f);
  const int64_t pos = base + f.nHostOffset;
  if (f.nTypeCode == codec::TYPE_CODE_STRING) {
    if (!v.is_string()) {
      *h.error = "field '" + name + "' needs a string";
      return false;
    }
    const std::string s = v.get<std::string>();
    const int64_t room = f.nCount ? f.nCount : kHostCap - pos;
    if (static_cast<int64_t>(s.size()) >= room) {
      *h.error = "text of '" + name + "' does not fit its array of " + std::to_string(room);
      return false;
    }
    if (!h.Fits(pos, static_cast<int64_t>(s.size()) + 1, name)) return false;
    std::memcpy(h.buf.data() + pos, s.c_str(), s.size() + 1);
    return true;
  }
  const bool composite = f.nTypeCode == codec::TYPE_CODE_STRUCT || f.nTypeCode == codec::TYPE_CODE_UNION;
  const int64_t step = f.nElemSize;
  auto one = [&](int64_t at, const json& e) -> bool {
    if (!composite) return PutNumber(h, at, f, e);
    const codec::STypeDesc* c = Child(t, f);
    if (!h.Fits(at, c->nHostSize, name)) return false;
    return ToHost(h, c, at, e, depth + 1);
  };
  if (v.is_array()) {
    if (f.nCount && static_cast<int64_t>(v.size()) > f.nCount) {
      *h.error = "field '" + name + "' holds at most " + std::to_string(f.nCount) + " elements";
      return false;
    }
    for (size_t i = 0; i < v.size(); ++i)
      if (!one(pos + static_cast<int64_t>(i) * step, v[i])) return false;
    return true;
  }
  return one(pos, v);
}

bool ToHost(Host& h, const codec::STypeDesc* t, int64_t base, const json& obj, int depth) {
  if (depth > codec::DESC_MAX_DEPTH || !obj.is_object()) {
    *h.error = depth > codec::DESC_MAX_DEPTH ? "nesting too deep" : "a structure or union needs a JSON object";
    return false;
  }
  const codec::SFieldDesc* f = codec::DescFields(t);
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    int k = 0;
    while (k < t->nFieldCount && FieldName(f[k]) != it.key()) ++k;
    if (k == t->nFieldCount) {
      *h.error = "'" + it.key() + "' is not a field of " + std::string(t->szName, strnlen(t->szName, 24));
      return false;
    }
    if (!FieldToHost(h, t, f[k], base, it.value(), depth)) return false;
  }
  if (h.every) {
    // Every field must be given (in a union, one case), so a field left out
    // is named rather than sent as zeros.
    const std::string type(t->szName, strnlen(t->szName, 24));
    if (t->nKind == codec::TYPE_CODE_UNION) {
      if (obj.size() != 1) {
        std::string cases;
        for (int k = 0; k < t->nFieldCount; ++k)
          if (f[k].nVersion <= h.cut) cases += (cases.empty() ? "'" : ", '") + FieldName(f[k]) + "'";
        *h.error = "union " + type + " takes exactly one of its cases (" + cases + "), not " +
                   std::to_string(obj.size());
        return false;
      }
    } else {
      for (int k = 0; k < t->nFieldCount; ++k) {
        if (f[k].nVersion > h.cut || obj.contains(FieldName(f[k]))) continue;
        *h.error = "field '" + FieldName(f[k]) + "' of " + type + " is missing";
        return false;
      }
    }
  }
  // An array with a count field travels as many elements as the count says:
  // a count that does not match the elements given would send zeros for
  // the missing ones, or leave given ones out, without a word.
  for (int k = 0; k < t->nFieldCount; ++k) {
    if (f[k].nCountWidth <= 0 || f[k].nTypeCode == codec::TYPE_CODE_STRING) continue;
    const int64_t cp = base + f[k].nCountOffset;
    if (cp < 0 || cp + 4 > kHostCap) continue;
    const int64_t count = codec::ReadHostValue(h.buf.data() + cp, f[k].nCountWidth);
    const auto given = obj.find(FieldName(f[k]));
    const int64_t n = given == obj.end() ? 0 : given->is_array() ? static_cast<int64_t>(given->size()) : 1;
    std::string counter = "its count field";
    for (int c = 0; c < t->nFieldCount; ++c)
      if (c != k && f[c].nHostOffset == f[k].nCountOffset) counter = "its count field '" + FieldName(f[c]) + "'";
    if (f[k].nCount && count > f[k].nCount) {
      *h.error = "field '" + FieldName(f[k]) + "': " + counter + " is " + std::to_string(count) +
                 ", over the field's maximum of " + std::to_string(f[k].nCount);
      return false;
    }
    if (count != n) {
      *h.error = "field '" + FieldName(f[k]) + "' is given " + std::to_string(n) + (n == 1 ? " element" : " elements") +
                 " but " + counter + " is " + std::to_string(count) + "; give as many elements as the count";
      return false;
    }
  }
  return true;
}

json ToJson(const char* host, const codec::STypeDesc* t, int64_t base, int cut, int depth);

json FieldToJson(const char* host, const codec::STypeDesc* t, const codec::SFieldDesc& f, int64_t base, int cut,
                 int depth) {
  const int64_t pos = base + f.nHostOffset;
  if (f.nTypeCode == codec::TYPE_CODE_STRING) {
    const int64_t room = f.nCount ? f.nCount : kHostCap - pos;
    if (pos < 0 || pos >= kHostCap) return nullptr;
    return std::string(host + pos, strnlen(host + pos, static_cast<size_t>(std::min<int64_t>(room, kHostCap - pos))));
  }
  int64_t n = f.nCount;
  if (f.nCountWidth > 0) {
    const int64_t cp = base + f.nCountOffset;
    if (cp < 0 || cp + 4 > kHostCap) return nullptr;
    n = codec::ReadHostValue(host + cp, f.nCountWidth);
  }
  const bool composite = f.nTypeCode == codec::TYPE_CODE_STRUCT || f.nTypeCode == codec::TYPE_CODE_UNION;
  auto one = [&](int64_t at) -> json {
    if (at < 0 || at + f.nElemSize > kHostCap) return nullptr;
    if (!composite) return GetNumber(host + at, f);
    const codec::STypeDesc* c = Child(t, f);
    if (f.nTypeCode == codec::TYPE_CODE_UNION) {
      const int64_t sp = base + f.nSelectorOffset;
      if (sp < 0 || sp + 4 > kHostCap) return nullptr;
      const int k = codec::ChooseCase(c, codec::ReadHostValue(host + sp, f.nSelectorWidth));
      if (k < 0 || codec::DescFields(c)[k].nVersion > cut) return nullptr;
      json u = json::object();
      u[FieldName(codec::DescFields(c)[k])] = FieldToJson(host, c, codec::DescFields(c)[k], at, cut, depth + 1);
      return u;
    }
    return ToJson(host, c, at, cut, depth + 1);
  };
  if (f.nCount == 1 && f.nCountWidth <= 0) return one(pos);
  json arr = json::array();
  for (int64_t i = 0; i < n && i < kHostCap; ++i) arr.push_back(one(pos + i * f.nElemSize));
  return arr;
}

json ToJson(const char* host, const codec::STypeDesc* t, int64_t base, int cut, int depth) {
  json obj = json::object();
  if (depth > codec::DESC_MAX_DEPTH) return obj;
  const codec::SFieldDesc* f = codec::DescFields(t);
  for (int k = 0; k < t->nFieldCount; ++k) {
    if (f[k].nVersion > cut) continue;
    obj[FieldName(f[k])] = FieldToJson(host, t, f[k], base, cut, depth);
  }
  return obj;
}

bool Load(CNetMsg& codec, const std::vector<char>& desc, int libId, int msgId, int version, std::string* error) {
  if (!codec.InitFromMemory(desc.data(), static_cast<int>(desc.size()), version, libId)) {
    *error = "the description does not load with library " + std::to_string(libId);
    return false;
  }
  if (!codec.FindMessage(msgId)) {
    *error = "library " + std::to_string(libId) + " has no body for message " + std::to_string(msgId);
    return false;
  }
  return true;
}

}  // namespace

JsonHostCodec::JsonHostCodec() = default;
JsonHostCodec::~JsonHostCodec() = default;

bool JsonHostCodec::Load(const std::vector<char>& desc, int libId, int version, std::string* error) {
  codec_.reset(new CNetMsg);
  cut_ = version == 0 ? codec::DESC_VERSION_ALL : version;
  if (!codec_->InitFromMemory(desc.data(), static_cast<int>(desc.size()), version, libId)) {
    *error = "the description does not load with library " + std::to_string(libId);
    codec_.reset();
    return false;
  }
  return true;
}

std::vector<JsonHostCodec::Message> JsonHostCodec::Messages() const {
  std::vector<Message> out;
  const codec::STypeDesc* lib = codec_ ? codec_->GetLibrary() : nullptr;
  if (!lib) return out;
  const codec::SFieldDesc* f = codec::DescFields(lib);
  for (int k = 0; k < lib->nFieldCount; ++k)
    out.push_back({f[k].nId, FieldName(f[k]), f[k].nTypeOffset != codec::DESC_NO_TYPE});
  return out;
}

bool JsonHostCodec::ToHost(int msgId, const json& fields, bool every, std::vector<char>* host,
                           std::string* error) const {
  const codec::STypeDesc* t = codec_ ? codec_->FindMessage(msgId) : nullptr;
  if (!t) {
    *error = "message " + std::to_string(msgId) + " has no body in this library";
    return false;
  }
  Host h;
  h.error = error;
  h.every = every;
  h.cut = cut_;
  if (!h.Begin(t)) return false;
  if (!::cn::tool::protoc::ToHost(h, t, 0, fields, 1)) return false;
  host->assign(h.buf.begin(), h.buf.begin() + t->nHostSize);
  return true;
}

bool JsonHostCodec::ToJson(int msgId, const char* host, int len, json* out, std::string* error) const {
  const codec::STypeDesc* t = codec_ ? codec_->FindMessage(msgId) : nullptr;
  if (!t) {
    *error = "message " + std::to_string(msgId) + " has no body in this library";
    return false;
  }
  // The walk reads within the largest host record; what the record did not
  // carry reads as zero.
  if (len > t->nHostSize) {
    *error = std::to_string(len) + " bytes, more than the record's " + std::to_string(t->nHostSize);
    return false;
  }
  // One buffer per thread, cleared for each record.
  thread_local std::vector<char> whole(kHostCap, 0);
  const size_t n = static_cast<size_t>(std::min(std::max(len, 0), kHostCap));
  std::memcpy(whole.data(), host, n);
  std::memset(whole.data() + n, 0, kHostCap - n);
  // Texts are the record's bytes as they stand (JSON text needs UTF-8 only
  // once it is written out).
  *out = ::cn::tool::protoc::ToJson(whole.data(), t, 0, cut_, 1);
  return true;
}

// Runs the loading step that the encoder and decoder start with, then drops the codec.
bool CanCode(const std::vector<char>& desc, int libId, int msgId, int version, std::string* error) {
  CNetMsg codec;
  return Load(codec, desc, libId, msgId, version, error);
}

bool EncodeJson(const std::vector<char>& desc, int libId, int msgId, int version, const std::string& text,
                std::vector<char>* wire, std::string* error) {
  CNetMsg codec;
  if (!Load(codec, desc, libId, msgId, version, error)) return false;
  const json body = json::parse(text, nullptr, false);
  if (body.is_discarded()) {
    *error = "the input is not JSON";
    return false;
  }
  Host h;
  h.error = error;
  const codec::STypeDesc* t = codec.FindMessage(msgId);
  if (!h.Begin(t)) return false;
  if (!ToHost(h, t, 0, body, 1)) return false;
  wire->assign(0x10000, 0);
  int n = static_cast<int>(wire->size());
  if (!codec.Pack(msgId, h.buf.data(), static_cast<int>(h.used), wire->data(), n)) {
    char why[512];
    codec.ExplainPack(msgId, h.buf.data(), static_cast<int>(h.used), wire->data(), static_cast<int>(wire->size()), why,
                      sizeof why);
    *error = std::string("the codec cannot encode this record (a count, selector, text or size does not fit): ") + why;
    return false;
  }
  wire->resize(n);
  return true;
}

bool DecodeToJson(const std::vector<char>& desc, int libId, int msgId, int version, const std::vector<char>& wire,
                  std::string* out, std::string* error) {
  CNetMsg codec;
  if (!Load(codec, desc, libId, msgId, version, error)) return false;
  std::vector<char> host(kHostCap, 0);
  int n = kHostCap;
  if (!codec.Unpack(msgId, wire.data(), static_cast<int>(wire.size()), host.data(), n)) {
    char why[512];
    codec.ExplainUnpack(msgId, wire.data(), static_cast<int>(wire.size()), host.data(), kHostCap, why, sizeof why);
    *error = std::string("the body does not decode by this description: ") + why;
    return false;
  }
  const int cut = version == 0 ? codec::DESC_VERSION_ALL : version;
  try {
    *out = ToJson(host.data(), codec.FindMessage(msgId), 0, cut, 1).dump(2);
  } catch (const json::exception&) {
    // JSON text is UTF-8 only: a text field holding other bytes has no form.
    *error = "a text field of the body is not UTF-8";
    return false;
  }
  return true;
}

}  // namespace cn::tool::protoc
