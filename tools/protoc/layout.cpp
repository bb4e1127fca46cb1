// Host layout by the C rules: each field at the next multiple of its
// alignment (natural, or at most the pack value), a structure's size rounded
// up to its largest alignment, a union as large as its largest case.
#include "tools/protoc/schema.h"

namespace cn::tool::protoc {

namespace {

int AlignUp(int v, int a) { return (v + a - 1) / a * a; }

struct Layouter {
  Schema* s;
  std::string* error;
  std::vector<int> state;  // 0 new, 1 in progress, 2 done, 3 failed (reported)
  std::vector<bool> open;  // last field without a size limit

  bool Fail(const SchemaPlace& at, const std::string& msg) {
    AddError(s, at, msg);
    return false;
  }

  bool Type(int index) {
    if (Lay(index)) return true;
    state[index] = 3;
    return false;
  }

  bool Lay(int index) {
    SchemaType& t = s->types[index];
    if (state[index] == 2) return true;
    if (state[index] == 3) return false;
    if (state[index] == 1) return Fail(t, "type '" + t.name + "' contains itself");
    state[index] = 1;
    int cur = 0, maxAlign = 1;
    for (SchemaField& f : t.fields) {
      int align = 1;
      if (f.typeIndex >= 0) {
        if (!Type(f.typeIndex)) return false;
        const SchemaType& c = s->types[f.typeIndex];
        if (open[f.typeIndex])
          return Fail(f, "type '" + c.name + "' ends in a field without a size limit and can only be a message body");
        f.elemSize = c.hostSize;
        align = c.align;
      } else {
        f.elemSize = f.info->nHostSize;
        align = f.info->nCode == codec::TYPE_CODE_STRING ? 1 : f.elemSize;
      }
      if (s->pack && align > s->pack) align = s->pack;
      if (t.isUnion && f.flexible) return Fail(f, "a union case needs a size limit");
      const long long bytes = f.flexible ? 0 : static_cast<long long>(f.elemSize) * f.count;
      f.hostOffset = t.isUnion ? 0 : AlignUp(cur, align);
      const long long end = static_cast<long long>(f.hostOffset) + bytes;
      if (end > 0x40000000) return Fail(f, "type '" + t.name + "' grows beyond 1 GiB");
      cur = t.isUnion ? (static_cast<int>(end) > cur ? static_cast<int>(end) : cur) : static_cast<int>(end);
      if (align > maxAlign) maxAlign = align;
    }
    open[index] = !t.fields.empty() && t.fields.back().flexible;
    t.align = maxAlign;
    // An empty structure still occupies a byte in C and C++.
    t.hostSize = t.fields.empty() ? 1 : AlignUp(cur, maxAlign);
    state[index] = 2;
    return true;
  }
};

}  // namespace

bool Layout(Schema* schema, std::string* error) {
  Layouter l{schema, error, std::vector<int>(schema->types.size(), 0), std::vector<bool>(schema->types.size(), false)};
  bool ok = true;
  for (size_t i = 0; i < schema->types.size(); ++i) ok = l.Type(static_cast<int>(i)) && ok;
  if (!ok) *error = FormatErrors(*schema);
  return ok;
}

}  // namespace cn::tool::protoc
