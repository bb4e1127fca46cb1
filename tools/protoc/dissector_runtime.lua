-- The dissector's fixed part, shared by every generated file: the package
-- head and its reassembly, the cipher and the session's keys, the body walk
-- over the description tables above (the walk of the module's decoder), the
-- login exchange of the account service, and the preferences. The protocol's
-- facts it reads (HEAD_LEN, MAX_BODY, HOST_ROOM, SERVER_LIB, CLIENT_LIB,
-- GAME_KEY_ID, GAME_KEY_OFFSET, GAME_KEY_LEN, PING_ID, STAMP_ID, EXEMPT) are
-- written above it by cn-protoc from the module's own headers.
-- Wireshark's Lua is 5.2: 32-bit word arithmetic goes through bit32.

local band, bor, bxor, lshift, rshift = bit32.band, bit32.bor, bit32.bxor, bit32.lshift, bit32.rshift
local W = 4294967296

local ZERO_KEY = string.rep("\0", GAME_KEY_LEN)

local function encrypted(id, to_server)
  local e = EXEMPT[id]
  if not e then return true end
  if to_server then return e[1] end
  return e[2]
end

---------------------------------------------------------------------------
-- Cipher: 16-cycle TEA on big-endian words, in the module's padded chaining.

local function be32(s, i)  -- i: 1-based
  local a, b, c, d = s:byte(i, i + 3)
  return ((a * 256 + b) * 256 + c) * 256 + d
end
local function put32(v)
  return string.char(band(rshift(v, 24), 255), band(rshift(v, 16), 255), band(rshift(v, 8), 255), band(v, 255))
end
local function key_words(key)
  return {be32(key, 1), be32(key, 5), be32(key, 9), be32(key, 13)}
end

local DELTA = 0x9E3779B9
local function encrypt_words(y, z, k)
  local sum = 0
  for _ = 1, 16 do
    sum = (sum + DELTA) % W
    y = (y + bxor((lshift(z, 4) + k[1]) % W, (z + sum) % W, (rshift(z, 5) + k[2]) % W)) % W
    z = (z + bxor((lshift(y, 4) + k[3]) % W, (y + sum) % W, (rshift(y, 5) + k[4]) % W)) % W
  end
  return y, z
end
local function decrypt_words(y, z, k)
  local sum = 0xE3779B90
  for _ = 1, 16 do
    z = (z - bxor((lshift(y, 4) + k[3]) % W, (y + sum) % W, (rshift(y, 5) + k[4]) % W)) % W
    y = (y - bxor((lshift(z, 4) + k[1]) % W, (z + sum) % W, (rshift(z, 5) + k[2]) % W)) % W
    sum = (sum - DELTA) % W
  end
  return y, z
end

-- One 8-byte block (a Lua string) under a 16-byte key.
local function encrypt_block(block, key)
  local y, z = encrypt_words(be32(block, 1), be32(block, 5), key_words(key))
  return put32(y) .. put32(z)
end
local function decrypt_block(block, key)
  local y, z = decrypt_words(be32(block, 1), be32(block, 5), key_words(key))
  return put32(y) .. put32(z)
end

local function xor8(a, b)
  local t = {}
  for i = 1, 8 do t[i] = string.char(bxor(a:byte(i), b:byte(i))) end
  return table.concat(t)
end

-- The padded mode's decryption: the data, or nil and why.
local function padded_decrypt(c, key, room)
  local n = #c
  if n % 8 ~= 0 or n < 16 then return nil, "length " .. n .. " is not a multiple of 8 of at least 16" end
  local k = key_words(key)
  local prevc, prevx = string.rep("\0", 8), string.rep("\0", 8)
  local plain = {}
  for i = 1, n, 8 do
    local ci = c:sub(i, i + 7)
    local xin = xor8(ci, prevx)
    local y, z = decrypt_words(be32(xin, 1), be32(xin, 5), k)
    local xi = put32(y) .. put32(z)
    plain[#plain + 1] = xor8(xi, prevc)
    prevc, prevx = ci, xi
    if i == 1 then
      local p = band(xi:byte(1), 7)
      local count = n - p - 10
      if count < 0 or count > (room or MAX_BODY) then
        return nil, "the header's fill count gives " .. count .. " data bytes"
      end
    end
  end
  local frame = table.concat(plain)
  local p = band(frame:byte(1), 7)
  local count = n - p - 10
  if frame:sub(n - 6) ~= string.rep("\0", 7) then return nil, "the seven closing bytes are not zero" end
  return frame:sub(p + 4, p + 3 + count)
end

-- Loaded with the argument "cn-cipher" (loadfile(path)("cn-cipher")), the
-- file gives its cipher and registers nothing: the tests hold it to the
-- module's vectors that way.
if ... == "cn-cipher" then
  return {encrypt_block = encrypt_block, decrypt_block = decrypt_block, padded_decrypt = padded_decrypt}
end

---------------------------------------------------------------------------
-- Protocols, fields and preferences.

local game = Proto("cn", "ClientNetwork game package")
local login = Proto("cnlogin", "ClientNetwork account login")

local F = {
  head = ProtoField.none("cn.head", "Package head (numbers big-endian)", "16 bytes; the four numbers big-endian on the wire"),
  head_len = ProtoField.uint16("cn.head_len", "Head length", base.DEC, nil, nil, "big-endian; always 16"),
  body_len = ProtoField.uint16("cn.body_len", "Body length", base.DEC, nil, nil, "big-endian"),
  id = ProtoField.int16("cn.id", "Message id", base.DEC, nil, nil, "big-endian, signed"),
  reserved = ProtoField.bytes("cn.reserved", "Reserved", base.SPACE, "zero from the client; never interpreted"),
  checksum = ProtoField.uint16("cn.checksum", "Checksum", base.HEX, nil, nil,
                               "big-endian; exclusive-or of the head's words, never checked by the receiver"),
  msg = ProtoField.string("cn.msg", "Message", base.ASCII),
  direction = ProtoField.string("cn.direction", "Direction", base.ASCII),
  library = ProtoField.uint8("cn.library", "Library", base.DEC, nil, nil, "1: messages of the server, 2: of the client"),
  body = ProtoField.bytes("cn.body", "Body", base.SPACE),
  encrypted = ProtoField.bool("cn.encrypted", "Encrypted"),
  key = ProtoField.string("cn.key", "Key in force", base.ASCII, "hex"),
  key_frame = ProtoField.framenum("cn.key_frame", "Key installed in frame", base.NONE),
  plain_len = ProtoField.uint32("cn.plain_len", "Decrypted length", base.DEC),
  game_key = ProtoField.string("cn.game_key", "Game key installed", base.ASCII, "hex of record bytes 8 to 23"),
  ping_frame = ProtoField.framenum("cn.ping_frame", "Ping in frame", base.NONE, frametype.REQUEST),
  answer_frame = ProtoField.framenum("cn.answer_frame", "Answered in frame", base.NONE, frametype.RESPONSE),
  delay = ProtoField.double("cn.delay", "Delay (ms)", "time between the ping and its answer in this capture"),
  size = ProtoField.uint32("cn.size", "Size field", base.DEC, nil, nil, "encoded bytes of the instance"),
  strlen = ProtoField.uint32("cn.string_len", "String length", base.DEC, nil, nil,
                             "big-endian; characters + 1 (the NUL)"),
  note = ProtoField.string("cn.note", "Note", base.ASCII),
}

local E = {
  bad_head = ProtoExpert.new("cn.bad_head", "Package head out of range", expert.group.MALFORMED, expert.severity.ERROR),
  checksum = ProtoExpert.new("cn.bad_checksum", "Checksum does not match the head", expert.group.CHECKSUM,
                             expert.severity.NOTE),
  no_decrypt = ProtoExpert.new("cn.decrypt_failed", "Body does not decrypt", expert.group.DECRYPTION,
                               expert.severity.WARN),
  no_decode = ProtoExpert.new("cn.decode_failed", "Body does not decode by the description", expert.group.MALFORMED,
                              expert.severity.WARN),
  unknown = ProtoExpert.new("cn.unknown_id", "Message id not in the description", expert.group.UNDECODED,
                            expert.severity.WARN),
  trailing = ProtoExpert.new("cn.trailing", "Bytes after the described record", expert.group.UNDECODED,
                             expert.severity.NOTE),
  old_key = ProtoExpert.new("cn.old_key", "Decrypted with the key before the latest game key", expert.group.SEQUENCE,
                            expert.severity.NOTE),
  key = ProtoExpert.new("cn.key_change", "Game key installed", expert.group.SECURITY, expert.severity.CHAT),
  limited = ProtoExpert.new("cn.limited", "Package limited during capture", expert.group.UNDECODED,
                            expert.severity.NOTE),
}

game.prefs.port = Pref.uint("Game server TCP port", 0, "Port of the game server (0: found by the head heuristic)")
game.prefs.initial_key = Pref.string("Initial key (hex)", string.rep("00", 16),
                                     "Key before the first game key message (the module's default: all zero)")
game.prefs.version = Pref.uint("Protocol version cut-off", 16, "Fields newer than this are not on the wire (0: all)")
login.prefs.port = Pref.uint("Account service TCP port", 0, "Port of the account service")
login.prefs.password_keys = Pref.string("Password keys", "",
  "ACCOUNT:HEX,... the 16-byte password key (MD5 of MD5 of the password) that reads the replies; " ..
  "it is a login secret that logs in by itself: prefer the key file, and never give it on a command line")
login.prefs.password_key_file = Pref.string("Password key file", "",
  "A file (readable by you alone) of ACCOUNT:HEX lines, the password keys that read the replies")

---------------------------------------------------------------------------
-- The description tables: ProtoFields for every field of every type.

local function field_abbr(tname, fname)
  return "cn." .. (tname:gsub("[^%w_]", "_")) .. "." .. (fname:gsub("[^%w_]", "_"))
end

local NUMBER_FIELDS = {
  [1] = {[2] = ProtoField.int8},
  [2] = {[4] = ProtoField.int16},
  [4] = {[6] = ProtoField.int32, [12] = ProtoField.int32, [13] = ProtoField.int32, [14] = ProtoField.int32,
         [15] = ProtoField.int32, [16] = ProtoField.float},
  [8] = {[10] = ProtoField.int64, [17] = ProtoField.double},
}
local UNSIGNED = {[1] = ProtoField.uint8, [2] = ProtoField.uint16, [4] = ProtoField.uint32, [8] = ProtoField.uint64}

for _, t in pairs(CN_DESC.types) do
  for _, f in ipairs(t.fields) do
    local abbr = field_abbr(t.name, f.name)
    local label = f.name
    if f.code == 0 or f.code == 1 then
      f.pf = ProtoField.none(abbr, label, f.tname)
    elseif f.code == 18 then
      f.pf = ProtoField.string(abbr, label, base.ASCII, "string")
    else
      local make = (NUMBER_FIELDS[f.elem] or {})[f.code] or UNSIGNED[f.elem]
      local desc = f.tname .. (f.elem == 8 and ", little-endian on the wire" or "")
      if make == ProtoField.float or make == ProtoField.double then
        f.pf = make(abbr, label, desc)
      elseif make then
        f.pf = make(abbr, label, base.DEC, nil, nil, desc)
      end
      if f.elem == 1 and (f.count ~= 1 or f.cntw > 0) then
        f.pfa = ProtoField.bytes(abbr .. "_bytes", label, base.SPACE, desc .. " array")
      end
    end
    if (f.count ~= 1 or f.cntw > 0) and not f.pfa and f.code ~= 18 then
      f.pfa = ProtoField.none(abbr .. "_array", label, f.tname .. " array")
    end
    F[#F + 1] = f.pf
    if f.pfa then F[#F + 1] = f.pfa end
  end
end

local fields = {}
for _, v in pairs(F) do fields[#fields + 1] = v end
game.fields = fields
game.experts = {E.bad_head, E.checksum, E.no_decrypt, E.no_decode, E.unknown, E.trailing, E.old_key, E.key,
                E.limited}

---------------------------------------------------------------------------
-- The body walk: the decoder's walk over a message type, filling a sparse
-- host record (counts and selectors are read from it, as the decoder reads
-- them) and the tree. It is made of the decoder's steps: frames, one per
-- level of nesting; the reads of counts and selectors from the host record
-- and the choice of a union case; one step per kind of field (a structure
-- or union, a string, numbers, a field left out by version) and one for an
-- instance's size. A step gives true, or false and why; the walk gives
-- true, or false and why and where.

-- Reads a count or selector of width w from the host record at p: width 2
-- unsigned 16-bit, 4 signed 32-bit, any other unsigned 8-bit; bytes never
-- filled read as zero.
local function host_value(host, p, w)
  if w == 2 then return (host[p] or 0) + 256 * (host[p + 1] or 0) end
  if w == 4 then
    local v = (host[p] or 0) + 256 * (host[p + 1] or 0) + 65536 * (host[p + 2] or 0) + 16777216 * (host[p + 3] or 0)
    if v >= 2147483648 then v = v - W end
    return v
  end
  return host[p] or 0
end

local function size_bytes(w)
  if w == 2 then return 2 end
  if w == 4 then return 4 end
  return 1
end

-- The case of union type t for selector sel (0-based); -1 when none.
local function choose_case(t, sel)
  local f = t.fields
  local n = #f
  if n == 0 then return -1 end
  local default = f[1].id == -1 and 0 or -1
  local k = sel - f[1].id
  if k >= 0 and k < n and f[k + 1].id == sel then return k end
  for i = 1, n do
    if f[i].id == sel then return i - 1 end
  end
  return default
end

-- One walk (w) holds the body (tvb, raw, in_end), its tree (root), the
-- version cut-off (cut), the sparse host record (host: offset -> byte) and
-- its room (host_end), the wire and host positions (ip, hp), the size width
-- of an instance just ended (pending, 0: none), the steps left before the
-- walk is taken not to end (allowance) and the frame stack (st, depth).
--
-- A frame walks count instances of a type (t, fields, nf; kind 0: a union,
-- whose instance holds one case): width and place of its instances' size,
-- field (0-based) being walked, remaining instances, base (host offset of
-- the current instance) and step (host size of one), start and sizepos
-- (wire offsets of the current instance and of its size); for the tree,
-- item (the field's, from item_start), array, tree (of the current
-- instance, from inst_start), index (of the next instance) and size_item.

-- Zero-length marks and lengths stay inside the body even where a size
-- field has moved the position past its end (the walk fails there next).
local function mark(w, p)
  if p > w.in_end - 1 then p = w.in_end - 1 end
  return w.tvb(p < 0 and 0 or p, 0)
end
local function upto(w, from) return math.max(0, math.min(w.ip, w.in_end) - from) end
-- A size field of nb bytes at wire offset pos (big-endian; 4: signed).
local function read_size(w, pos, nb)
  local raw = w.raw
  if nb == 4 then
    local v = be32(raw, pos + 1)
    return v >= 2147483648 and v - W or v
  elseif nb == 2 then
    return raw:byte(pos + 1) * 256 + raw:byte(pos + 2)
  end
  return raw:byte(pos + 1)
end

---- Frames.

-- The tree of a new instance of fr (an element of an array gets one of its
-- own). Its size is shown first; the walk checks it when the instance ends,
-- as the decoder does.
local function open_instance(w, fr)
  if fr.item and fr.array then
    fr.tree = fr.item:add(mark(w, w.ip), string.format("[%d]", fr.index))
  elseif fr.item then
    fr.tree = fr.item
  end
  fr.inst_start = (fr.width ~= 0 and fr.place < 0) and fr.sizepos or w.ip
  fr.index = fr.index + 1
  fr.size_item = nil
  local nb = size_bytes(fr.width)
  if fr.width ~= 0 and fr.sizepos >= 0 and fr.sizepos + nb <= w.in_end then
    fr.size_item = (fr.tree or w.root):add(F.size, w.tvb(fr.sizepos, nb), read_size(w, fr.sizepos, nb))
  end
end

-- The tree of an element of an array ends where the element did.
local function close_instance(w, fr)
  if fr.item and fr.array and fr.tree then fr.tree:set_len(upto(w, fr.inst_start)) end
end

-- A new instance of fr begins at ip: it steps over a size placed before it
-- (place < 0); otherwise its size lies at place in the parent's instance.
local function begin_instance(w, fr, parent)
  if fr.width ~= 0 and fr.place < 0 then
    fr.sizepos = w.ip
    w.ip = w.ip + (-fr.place)
    fr.start = w.ip
  else
    fr.start = w.ip
    fr.sizepos = (fr.width ~= 0 and parent) and (parent.start + fr.place) or 0
  end
end

-- One instance of fr is done: without a size the next starts here, with one
-- once its size has been read (pending).
local function instance_done(w, fr)
  fr.remaining = fr.remaining - 1
  fr.base = fr.base + fr.step
  w.pending = fr.width
  if fr.width == 0 then
    fr.start = w.ip
    close_instance(w, fr)
    if fr.remaining > 0 then open_instance(w, fr) end
  end
end

-- The current field of fr is done; a union instance holds one.
local function field_done(w, fr)
  if fr.kind == 0 then
    instance_done(w, fr)
    return
  end
  fr.field = fr.field + 1
  if fr.field >= fr.nf then
    fr.field = 0
    instance_done(w, fr)
  end
end

-- The current instance of fr ends early (a union field without a usable
-- case): a structure's next instance starts from its first field again, a
-- union frame keeps its chosen case.
local function instance_cut(w, fr)
  instance_done(w, fr)
  if fr.kind ~= 0 then fr.field = 0 end
end

-- The outermost frame: one instance of the message type at the start of
-- the body and the record, without a size.
local function frame_outer(mtype, root)
  return {t = mtype, fields = mtype.fields, nf = #mtype.fields, kind = mtype.kind, width = 0, place = 0,
          field = 0, remaining = 1, base = 0, start = 0, sizepos = 0, step = mtype.host, tree = root,
          inst_start = 0, index = 0}
end

-- Pushes the frame of structure or union field f over fr: count instances
-- of type child from host offset hp, walked from field first, shown under
-- item.
local function frame_push(w, fr, f, child, first, count, item, array)
  local c = {t = child, fields = child.fields, nf = #child.fields, kind = child.kind, width = f.width,
             place = f.place, field = first, remaining = count, base = w.hp, start = 0, sizepos = 0,
             step = child.host, item = item, item_start = w.ip, array = array, index = 0}
  w.st[w.depth + 1] = c
  begin_instance(w, c, fr)
  open_instance(w, c)
  w.depth = w.depth + 1
end

-- fr has no instance left: its item ends where the walk is, and the field
-- of the frame below that entered it is done. False when fr was the
-- outermost frame.
local function frame_pop(w, fr)
  if fr.item then fr.item:set_len(upto(w, fr.item_start)) end
  w.depth = w.depth - 1
  if w.depth == 0 then return false end
  field_done(w, w.st[w.depth])
  return true
end

---- Counts and cases, read from the host record.

-- The element count of field f in fr's instance: from its count field where
-- it has one, else its fixed count. Nil and why when the count field lies
-- outside the record, or the count is negative or above its maximum.
local function field_count(w, fr, f)
  local count = f.count
  if f.cntw > 0 then
    local cp = fr.base + f.cntoff
    if cp + size_bytes(f.cntw) > w.host_end then return nil, "the count of " .. f.name .. " lies outside the record" end
    count = host_value(w.host, cp, f.cntw)
    if count < 0 then return nil, "negative count " .. count .. " for " .. f.name end
  end
  if f.count ~= 0 and count > f.count then
    return nil, string.format("count %d of %s is above its limit %d", count, f.name, f.count)
  end
  return count
end

-- The case of union field f (over type child) in fr's instance, chosen by
-- its selector: the case (0-based) and the selector; -1 and the selector
-- when no case matches or the one that does is newer than the cut-off; nil,
-- nil and why when the selector lies outside the record.
local function field_case(w, fr, f, child)
  local sp = fr.base + f.seloff
  if sp + size_bytes(f.selw) > w.host_end then
    return nil, nil, "the selector of " .. f.name .. " lies outside the record"
  end
  local sel = host_value(w.host, sp, f.selw)
  local k = choose_case(child, sel)
  if k < 0 or child.fields[k + 1].version > w.cut then return -1, sel end
  return k, sel
end

---- The steps.

-- The size of fr's instance that just ended: read, held against the bytes
-- read and the body, and followed (bytes it covers past the fields are
-- skipped); then fr's next instance begins.
local function step_size(w, fr)
  local nb = size_bytes(w.pending)
  if fr.sizepos < 0 or fr.sizepos + nb > w.ip or fr.sizepos + nb > w.in_end then
    return false, "a size field lies outside the bytes read"
  end
  local size = read_size(w, fr.sizepos, nb)
  if size < 0 or fr.start + size > w.in_end then return false, "a size field of " .. size .. " points past the body" end
  if fr.size_item and fr.start + size > w.ip then
    fr.size_item:append_text(string.format(" (%d bytes not described, skipped)", fr.start + size - w.ip))
  end
  w.ip = fr.start + size
  w.pending = 0
  close_instance(w, fr)
  if fr.remaining > 0 then
    begin_instance(w, fr, w.depth > 1 and w.st[w.depth - 1] or nil)
    open_instance(w, fr)
  end
  return true
end

-- A field newer than the cut-off is not on the wire: cleared in the record
-- and noted in the tree.
local function step_left_out(w, fr, f, count, tree)
  local hp, host = w.hp, w.host
  local n = f.elem * count
  if n <= 1 then
    if hp >= w.host_end then return false, "record too long" end
    host[hp] = nil
  else
    if hp + n > w.host_end then return false, "record too long" end
    for i = hp, hp + n - 1 do host[i] = nil end
  end
  tree:add(F.note, mark(w, w.ip), f.name .. ": not on the wire (version " .. f.version .. ")"):set_generated()
  field_done(w, fr)
  return true
end

-- A structure or union field: the frame of its instances is pushed. A count
-- of 0 walks nothing; a union without a usable case is left out and ends
-- the instance it stands in.
local function step_nested(w, fr, f, count, tree)
  if w.depth == 32 then return false, "nesting deeper than 32" end
  if count <= 0 then
    field_done(w, fr)
    return true
  end
  local child = CN_DESC.types[f.type]
  local first = 0
  if f.code == 0 then
    local k, sel, why = field_case(w, fr, f, child)
    if why then return false, why end
    if k < 0 then
      tree:add(F.note, mark(w, w.ip), string.format("%s: no case for selector %d; the rest of this instance is left out",
                                                   f.name, sel)):set_generated()
      instance_cut(w, fr)
      return true
    end
    first = k
  end
  -- Every instance must start inside the host record.
  if w.hp + (count - 1) * child.host > w.host_end then return false, "record too long" end
  local array = count ~= 1 or f.cntw > 0
  local label = array and string.format("%s (%s[%d])", f.name, child.name, count)
                       or string.format("%s (%s)", f.name, child.name)
  local item = tree:add(f.pf, mark(w, w.ip)):set_text(label)
  if f.code == 0 then item:append_text(": case " .. child.fields[first + 1].name) end
  frame_push(w, fr, f, child, first, count, item, array)
  return true
end

-- A string: a big-endian length (its characters and the NUL), the
-- characters and the NUL. It takes its array's room in the record (all that
-- is left for a string without a size).
local function step_string(w, fr, f, tree)
  local hp, ip, in_end, raw = w.hp, w.ip, w.in_end, w.raw
  local room = f.count ~= 0 and f.count or (w.host_end - hp)
  if hp > w.host_end or room > w.host_end - hp then return false, "record too long" end
  if ip + 4 >= in_end then return false, "string " .. f.name .. " has no length and text" end
  local n = be32(raw, ip + 1)
  if n >= 2147483648 then n = n - W end
  if n < 1 or n > in_end - ip - 4 or n > room then
    return false, string.format("string %s has length %d (room %d)", f.name, n, room)
  end
  if raw:byte(ip + 4 + n) ~= 0 then return false, "string " .. f.name .. " does not end with NUL" end
  for i = 0, n - 1 do w.host[hp + i] = raw:byte(ip + 5 + i) end
  local item = tree:add(f.pf, w.tvb(ip, 4 + n), raw:sub(ip + 5, ip + 3 + n))
  item:add(F.strlen, w.tvb(ip, 4))
  w.ip = ip + 4 + n
  w.hp = hp + room
  field_done(w, fr)
  return true
end

-- count numbers of f's element size: into the record in host
-- (little-endian) order, as the decoder stores them, and into the tree one
-- by one (an array of bytes as one item).
local function step_numbers(w, fr, f, count, tree)
  local hp, ip, raw, host, tvb = w.hp, w.ip, w.raw, w.host, w.tvb
  local total = f.elem * count
  if hp + total > w.host_end or ip + total > w.in_end then
    return false, string.format("%s needs %d bytes, %d left", f.name, total, w.in_end - ip)
  end
  for e = 0, count - 1 do
    local wp, hq = ip + e * f.elem, hp + e * f.elem
    if f.elem == 2 or f.elem == 4 then
      for b = 0, f.elem - 1 do host[hq + b] = raw:byte(wp + f.elem - b) end
    else
      for b = 0, f.elem - 1 do host[hq + b] = raw:byte(wp + 1 + b) end
    end
  end
  local array = count ~= 1 or f.cntw > 0
  if not array then
    if f.elem == 8 then tree:add_le(f.pf, tvb(ip, 8)) else tree:add(f.pf, tvb(ip, f.elem)) end
  elseif f.elem == 1 then
    tree:add(f.pfa, tvb(ip, total)):append_text(string.format(" [%d]", count))
  else
    local at = tree:add(f.pfa, tvb(ip, total)):set_text(string.format("%s (%s[%d])", f.name, f.tname, count))
    for e = 0, count - 1 do
      local r = tvb(ip + e * f.elem, f.elem)
      local it = f.elem == 8 and at:add_le(f.pf, r) or at:add(f.pf, r)
      it:prepend_text(string.format("[%d] ", e))
    end
  end
  w.ip = ip + total
  w.hp = hp + total
  field_done(w, fr)
  return true
end

-- The current field of fr: its count first (read from the record being
-- filled, as the decoder reads it before the field's version), then the
-- step of its kind.
local function step_field(w, fr)
  local f = fr.fields[fr.field + 1]
  local tree = fr.tree or w.root
  w.hp = fr.base + f.host
  local count, why = field_count(w, fr, f)
  if not count then return false, why end
  if f.version > w.cut then return step_left_out(w, fr, f, count, tree) end
  if f.code == 0 or f.code == 1 then return step_nested(w, fr, f, count, tree) end
  if f.code == 18 then return step_string(w, fr, f, tree) end
  return step_numbers(w, fr, f, count, tree)
end

---- The walk loop: one step a turn, each turn one of the allowance.

local function walk(mtype, tvb, root, cut)
  cut = (cut == 0) and 2147483647 or cut
  if mtype.version > cut then return false, "the message type is newer than the version cut-off", 0 end
  local raw = tvb:raw()
  local w = {tvb = tvb, raw = raw, in_end = #raw, root = root, cut = cut, host = {}, host_end = HOST_ROOM,
             ip = 0, hp = 0, pending = 0, st = {frame_outer(mtype, root)}, depth = 1}
  w.allowance = 4096 + 16 * (w.host_end + w.in_end)

  while true do
    w.allowance = w.allowance - 1
    if w.allowance < 0 then return false, "the walk does not end", w.ip end
    local fr = w.st[w.depth]
    if w.pending ~= 0 then
      local ok, why = step_size(w, fr)
      if not ok then return false, why, w.ip end
    end
    if fr.remaining <= 0 then
      if not frame_pop(w, fr) then break end
    elseif fr.field >= fr.nf then
      instance_done(w, fr)  -- a type without fields moves nothing
    else
      local ok, why = step_field(w, fr)
      if not ok then return false, why, w.ip end
    end
  end
  return true, nil, w.ip, w.host
end

---------------------------------------------------------------------------
-- Session state: per TCP stream the key in force, the pings, the server's
-- port; per package what was found on first sight, so that a later pass (a
-- packet selected in the GUI, tshark -2) shows the same.

local tcp_stream = Field.new("tcp.stream")
local streams, pdus = {}, {}

local function hex_key(text)
  local h = (text or ""):gsub("[^%x]", "")
  if #h ~= 32 then return nil end
  return (h:gsub("%x%x", function(x) return string.char(tonumber(x, 16)) end))
end

local function to_hex(s)
  return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

local function stream_state(pinfo)
  local id = tcp_stream() and tcp_stream().value or -1
  local s = streams[id]
  if not s then
    s = {key = hex_key(game.prefs.initial_key) or ZERO_KEY, key_frame = nil, prev_key = nil, pings = {}}
    streams[id] = s
  end
  return s, id
end

local function reset()
  streams, pdus = {}, {}
end
game.init = reset

local game_port, login_port = 0, 0
local tcp_table = DissectorTable.get("tcp.port")
tcp_table:add_for_decode_as(game)  -- Wireshark's "Decode As..." offers it
function game.prefs_changed()
  if game_port ~= 0 then tcp_table:remove(game_port, game) end
  game_port = game.prefs.port
  if game_port ~= 0 then tcp_table:add(game_port, game) end
  reset()
end

local function is_to_server(pinfo, s)
  if game_port ~= 0 then
    if pinfo.dst_port == game_port then return true end
    if pinfo.src_port == game_port then return false end
  end
  if s.server_port then return pinfo.dst_port == s.server_port end
  return pinfo.dst_port < pinfo.src_port
end

local function head_checksum(raw)
  -- Numbers as the host held them (big-endian on the wire), reserved words
  -- as they stand in memory (little-endian), checksum field taken as 0.
  local sum = 0
  for i = 1, 7, 2 do sum = bxor(sum, raw:byte(i) * 256 + raw:byte(i + 1)) end
  for i = 7, 13, 2 do sum = bxor(sum, raw:byte(i) + 256 * raw:byte(i + 1)) end
  return sum
end

-- A head out of range cannot be framed further (the receiver fails the
-- connection there): the rest of the segment is shown as that package.
local function get_pdu_len(tvb, _, offset)
  -- A segment limited during capture may not hold the head's lengths.
  if tvb:len() - offset < 4 then return tvb:reported_len() - offset end
  if tvb(offset, 2):uint() ~= HEAD_LEN or tvb(offset + 2, 2):uint() > MAX_BODY then return tvb:len() - offset end
  return HEAD_LEN + tvb(offset + 2, 2):uint()
end

---------------------------------------------------------------------------
-- One package.

local function dissect_body(tvb, pinfo, ptree, s, rec, id, to_server, head_item)
  local lib = CN_DESC.libs[to_server and CLIENT_LIB or SERVER_LIB]
  local msg = lib and lib.messages[id]
  local name = msg and msg.name or ("unknown id " .. id)
  ptree:add(F.msg, tvb(4, 2), name):set_generated()
  local body_len = tvb:len() - HEAD_LEN
  pinfo.cols.info:append(string.format("%s (%d)", name, id))
  ptree:append_text(string.format(", %s (%d), %s", name, id, to_server and "to the server" or "from the server"))
  if body_len == 0 then
    local n = ptree:add(F.note, tvb(0, 0), "no body (sent as it stands, neither encoded nor encrypted)"):set_generated()
    if not to_server and encrypted(id, false) then
      n:add_proto_expert_info(E.no_decrypt, "The client cannot decrypt an empty body of this id and drops it")
    end
    return
  end
  local body = tvb(HEAD_LEN, body_len):tvb()
  local btree = ptree:add(F.body, tvb(HEAD_LEN, body_len))
  local enc = encrypted(id, to_server)
  btree:add(F.encrypted, tvb(HEAD_LEN, 0), enc):set_generated()
  if enc then
    if rec.plain == nil then
      -- First sight: the key in force, then the one before it (the client
      -- may still send under the old key while the game key is on its way).
      local plain, why = padded_decrypt(tvb:raw(HEAD_LEN, body_len), s.key)
      rec.key, rec.key_frame = s.key, s.key_frame
      if not plain and s.prev_key then
        local p2 = padded_decrypt(tvb:raw(HEAD_LEN, body_len), s.prev_key)
        if p2 then plain, rec.key, rec.key_frame, rec.old_key = p2, s.prev_key, s.prev_key_frame, true end
      end
      rec.plain = plain or false
      rec.why = why
    end
    btree:add(F.key, tvb(HEAD_LEN, 0), to_hex(rec.key)):set_generated()
    if rec.key_frame then btree:add(F.key_frame, tvb(HEAD_LEN, 0), rec.key_frame):set_generated() end
    if not rec.plain then
      btree:add_proto_expert_info(E.no_decrypt, "Body does not decrypt: " .. (rec.why or "?"))
      pinfo.cols.info:append(" [not decrypted]")
      return
    end
    if rec.old_key then btree:add_proto_expert_info(E.old_key) end
    btree:add(F.plain_len, tvb(HEAD_LEN, 0), #rec.plain):set_generated()
    if #rec.plain == 0 then
      btree:add_proto_expert_info(E.no_decode, "Body decrypts to no bytes")
      return
    end
    body = ByteArray.new(rec.plain, true):tvb("Decrypted body")
  end
  if not msg or msg.type == nil then
    btree:add_proto_expert_info(E.unknown, msg and ("message " .. name .. " has no body description")
                                       or ("id " .. id .. " is not in library " .. (to_server and 2 or 1)))
    return
  end
  local rtree = btree:add(body(), string.format("%s (%s)", name, CN_DESC.types[msg.type].name))
  local ok, why, at, host = walk(CN_DESC.types[msg.type], body, rtree, game.prefs.version)
  if not ok then
    rtree:add_proto_expert_info(E.no_decode, string.format("Body does not decode: %s (at byte %d)", why, at))
    pinfo.cols.info:append(" [not decoded]")
    return
  end
  if at < body:len() then
    rtree:add_proto_expert_info(E.trailing, string.format("%d bytes after the described record", body:len() - at))
  end
  local function host_bytes(from, n)
    local t = {}
    for i = from, from + n - 1 do t[#t + 1] = string.char(host[i] or 0) end
    return table.concat(t)
  end
  if id == GAME_KEY_ID and not to_server then
    if rec.new_key == nil then
      rec.new_key = host_bytes(GAME_KEY_OFFSET, GAME_KEY_LEN)
      s.prev_key, s.prev_key_frame = s.key, s.key_frame
      s.key, s.key_frame = rec.new_key, pinfo.number
    end
    rtree:add(F.game_key, body(0, 0), to_hex(rec.new_key)):set_generated()
      :add_proto_expert_info(E.key, "Game key installed for what follows: " .. to_hex(rec.new_key))
  elseif id == PING_ID then
    local tick = host_value(host, 4, 4) % W
    if to_server then
      if rec.ping == nil then
        rec.ping = true
        s.pings[tick] = {frame = pinfo.number, time = pinfo.abs_ts}
      end
      local p = s.pings[tick]
      if p and p.answer then rtree:add(F.answer_frame, body(0, 0), p.answer):set_generated() end
    else
      if rec.delay == nil then
        local p = s.pings[tick]
        if p then
          rec.ping_frame, rec.delay = p.frame, (pinfo.abs_ts - p.time) * 1000
          p.answer = pinfo.number
        else
          rec.delay = false
        end
      end
      if rec.delay then
        rtree:add(F.ping_frame, body(0, 0), rec.ping_frame):set_generated()
        rtree:add(F.delay, body(0, 0), rec.delay):set_generated()
          :set_text(string.format("Delay: %.3f ms (from the ping to its answer in this capture)", rec.delay))
        pinfo.cols.info:append(string.format(" [delay %.3f ms]", rec.delay))
      end
    end
  elseif id == STAMP_ID and not to_server then
    rtree:add(F.note, body(0, 0), "the client replaces body bytes 8 to 11 with its receive time on arrival")
      :set_generated()
  end
end

local info_frame, info_started = nil, false
local tcp_seq = Field.new("tcp.seq")
local segment_seq, segment_offset = nil, 0

local function dissect_pdu(tvb, pinfo, tree)
  local s = stream_state(pinfo)
  local to_server = is_to_server(pinfo, s)
  pinfo.cols.protocol = "CN"
  local uid = string.format("%d:%d:%d", pinfo.number, tvb:offset(), tvb:reported_len())
  local rec = pdus[uid]
  if not rec then
    rec = {}
    pdus[uid] = rec
  end
  local ptree = tree:add(game, tvb())
  if tvb:len() < HEAD_LEN then
    -- Its length is unknown: where the next package starts is lost.
    s.lost = s.lost or {}
    s.lost[to_server and 2 or 1] = true
    ptree:append_text(", limited during capture")
    ptree:add_proto_expert_info(E.limited, string.format(
      "Limited during capture: %d of the head's %d bytes captured (%d on the wire)", tvb:len(), HEAD_LEN,
      tvb:reported_len()))
    pinfo.cols.info:append(" [limited during capture]")
    return tvb:reported_len()
  end
  local raw = tvb:raw(0, HEAD_LEN)
  local htree = ptree:add(F.head, tvb(0, HEAD_LEN))
  htree:add(F.head_len, tvb(0, 2))
  htree:add(F.body_len, tvb(2, 2))
  htree:add(F.id, tvb(4, 2))
  htree:add(F.reserved, tvb(6, 8))
  local ck = htree:add(F.checksum, tvb(14, 2))
  local want = head_checksum(raw)
  if tvb(14, 2):uint() == want then
    ck:append_text(" [correct]")
  else
    ck:append_text(string.format(" [should be 0x%04x]", want))
    ck:add_proto_expert_info(E.checksum)
  end
  ptree:add(F.direction, tvb(0, 0), to_server and "to the server" or "from the server"):set_generated()
  ptree:add(F.library, tvb(0, 0), to_server and 2 or 1):set_generated()
  local head_len, body_len = tvb(0, 2):uint(), tvb(2, 2):uint()
  -- A package that the capture cut short is not out of range: it is shown
  -- as limited below.
  local cut = tvb:len() < tvb:reported_len()
  if head_len ~= HEAD_LEN or body_len > MAX_BODY or (not cut and tvb:len() < HEAD_LEN + body_len) then
    htree:add_proto_expert_info(E.bad_head, string.format("Head length %d, body length %d: the receiver fails the connection",
                                                          head_len, body_len))
    ptree:append_text(", head out of range, " .. (to_server and "to the server" or "from the server"))
    pinfo.cols.info:append(" [head out of range]")
    return tvb:len()
  end
  local id = tvb(4, 2):int()
  if tvb:len() < HEAD_LEN + body_len then
    -- Where the package ends in the stream, for the segments that carry
    -- its rest.
    if segment_seq and tvb:reported_len() < HEAD_LEN + body_len then
      local dir = to_server and 2 or 1
      s.cut_until = s.cut_until or {}
      local stop = segment_seq + (tvb:offset() - segment_offset) + HEAD_LEN + body_len
      if not s.cut_until[dir] or stop > s.cut_until[dir] then s.cut_until[dir] = stop end
    end
    -- The head is whole and in range; the body was cut by the capture.
    ptree:append_text(", limited during capture")
    ptree:add_proto_expert_info(E.limited, string.format(
      "Limited during capture: %d of the body's %d bytes captured; the body is not read", tvb:len() - HEAD_LEN,
      body_len))
    pinfo.cols.info:append(" [limited during capture]")
    return HEAD_LEN + body_len
  end
  pinfo.cols.info:append((info_started and " " or "") .. (to_server and "\xe2\x86\x92 " or "\xe2\x86\x90 "))
  info_started = true
  dissect_body(tvb(0, HEAD_LEN + body_len):tvb(), pinfo, ptree, s, rec, id, to_server, htree)
  return HEAD_LEN + body_len
end

function game.dissector(tvb, pinfo, tree)
  -- One frame may call this twice (a reassembled package, then the rest).
  if info_frame ~= pinfo.number then
    pinfo.cols.info:clear()
    info_started = false
  end
  info_frame = pinfo.number
  -- A package whose first segment was limited during capture cannot be
  -- reassembled: the segments after it that carry its rest are shown as
  -- that rest, not taken for packages of their own.
  local s = stream_state(pinfo)
  local dir = is_to_server(pinfo, s) and 2 or 1
  local seq = tcp_seq() and tcp_seq().value
  segment_seq, segment_offset = seq, tvb:offset()
  local skip = 0
  if seq and s.cut_until and s.cut_until[dir] and seq < s.cut_until[dir] then
    skip = math.min(s.cut_until[dir] - seq, tvb:reported_len())
    local t = tree:add(game, tvb(0, math.min(skip, tvb:len())))
    t:append_text(", rest of a package limited during capture")
    t:add_proto_expert_info(E.limited, string.format(
      "Limited during capture: %d bytes of a package whose start was cut in an earlier frame", skip))
    pinfo.cols.protocol = "CN"
    pinfo.cols.info:append(" [limited during capture]")
  end
  if skip == 0 and s.lost and s.lost[dir] then
    -- Where the packages start was lost with a segment cut by the capture:
    -- framing starts again at a segment that opens with a head in range
    -- whose checksum matches.
    local raw = tvb:len() >= HEAD_LEN and tvb:raw(0, HEAD_LEN)
    if raw and tvb(0, 2):uint() == HEAD_LEN and tvb(2, 2):uint() <= MAX_BODY and
       tvb(14, 2):uint() == head_checksum(raw) then
      s.lost[dir] = nil
    else
      local t = tree:add(game, tvb())
      t:append_text(", bytes after a package limited during capture")
      t:add_proto_expert_info(E.limited,
        "Limited during capture: where the packages start in these bytes was lost with an earlier frame")
      pinfo.cols.protocol = "CN"
      pinfo.cols.info:append(" [limited during capture]")
      return tvb:len()
    end
  end
  if skip < tvb:reported_len() and skip < tvb:len() then
    dissect_tcp_pdus(skip == 0 and tvb or tvb(skip):tvb(), tree, HEAD_LEN, get_pdu_len, dissect_pdu, true)
  end
  return tvb:len()
end

-- A head is taken for one of ours when its lengths are in range, its id is
-- positive and its checksum matches.
local function heuristic(tvb, pinfo, tree)
  if tvb:len() < HEAD_LEN then return false end
  local raw = tvb:raw(0, HEAD_LEN)
  if tvb(0, 2):uint() ~= HEAD_LEN or tvb(2, 2):uint() > MAX_BODY or tvb(4, 2):int() <= 0 then return false end
  if tvb(14, 2):uint() ~= head_checksum(raw) then return false end
  local s = stream_state(pinfo)
  if not s.server_port then
    -- The server speaks first with its game key; otherwise the client does.
    s.server_port = tvb(4, 2):int() == GAME_KEY_ID and pinfo.src_port or pinfo.dst_port
  end
  pinfo.conversation = game
  game.dissector(tvb, pinfo, tree)
  return true
end
game:register_heuristic("tcp", heuristic)

---------------------------------------------------------------------------
-- The account service: one request and one reply per login.

local L = {
  length = ProtoField.uint16("cnlogin.length", "Length", base.DEC, nil, nil, "big-endian, counting itself"),
  marker = ProtoField.bytes("cnlogin.marker", "Start marker", base.SPACE),
  command = ProtoField.uint16("cnlogin.command", "Command", base.HEX, {[0x37] = "login"}),
  seq = ProtoField.uint16("cnlogin.seq", "Sequence", base.DEC),
  account = ProtoField.int32("cnlogin.account", "Account", base.DEC),
  body_key = ProtoField.bytes("cnlogin.body_key", "Body key (in clear)", base.SPACE),
  body = ProtoField.bytes("cnlogin.body", "Body (under the body key)", base.SPACE),
  tag = ProtoField.uint8("cnlogin.tag", "Tag", base.HEX),
  proof = ProtoField.bytes("cnlogin.proof", "Password proof", base.SPACE,
                           "an encryption of nothing under the password key; different on every request"),
  end_marker = ProtoField.uint8("cnlogin.end", "End marker", base.HEX),
  reply_body = ProtoField.bytes("cnlogin.reply_body", "Body (under the password key)", base.SPACE),
  not_examined = ProtoField.bytes("cnlogin.unexamined", "Not examined", base.SPACE),
  request_frame = ProtoField.framenum("cnlogin.request_frame", "Request in frame", base.NONE, frametype.REQUEST),
  status = ProtoField.uint8("cnlogin.status", "Status", base.DEC, {[0] = "accepted"}),
  opaque16 = ProtoField.bytes("cnlogin.opaque16", "abyOpaque16", base.SPACE),
  opaque12 = ProtoField.bytes("cnlogin.opaque12", "abyOpaque12", base.SPACE),
  value = ProtoField.uint32("cnlogin.value", "dwValue", base.DEC),
  text1_len = ProtoField.uint8("cnlogin.text1_len", "byText1Len", base.DEC),
  text1 = ProtoField.string("cnlogin.text1", "szText1", base.ASCII),
  wvalue = ProtoField.uint16("cnlogin.wvalue", "wValue", base.DEC),
  value1 = ProtoField.uint8("cnlogin.value1", "byValue1", base.DEC),
  value2 = ProtoField.uint8("cnlogin.value2", "byValue2", base.DEC),
  text2_len = ProtoField.uint8("cnlogin.text2_len", "byText2Len", base.DEC),
  text2 = ProtoField.string("cnlogin.text2", "szText2", base.ASCII),
}
local LE = {
  no_decrypt = ProtoExpert.new("cnlogin.decrypt_failed", "Body does not decrypt", expert.group.DECRYPTION,
                               expert.severity.WARN),
  no_key = ProtoExpert.new("cnlogin.no_key", "No password key for this account (preference)", expert.group.DECRYPTION,
                           expert.severity.NOTE),
  malformed = ProtoExpert.new("cnlogin.malformed", "Not a login message the client accepts", expert.group.MALFORMED,
                              expert.severity.WARN),
  refused = ProtoExpert.new("cnlogin.refused", "Reply the client refuses", expert.group.RESPONSE_CODE,
                            expert.severity.WARN),
  limited = ProtoExpert.new("cnlogin.limited", "Message limited during capture", expert.group.UNDECODED,
                            expert.severity.NOTE),
}
do
  local lf = {}
  for _, v in pairs(L) do lf[#lf + 1] = v end
  login.fields = lf
  login.experts = {LE.no_decrypt, LE.no_key, LE.malformed, LE.refused, LE.limited}
end

local logins, login_servers = {}, {}
function login.init() logins, login_servers = {}, {} end
function login.prefs_changed()
  if login_port ~= 0 then tcp_table:remove(login_port, login) end
  login_port = login.prefs.port
  if login_port ~= 0 then tcp_table:add(login_port, login) end
end

-- The keys of the key file, read again when the preference names another
-- file (or the same one, changed in between).
local key_file, key_file_text = nil, ""
local function key_file_keys()
  local path = login.prefs.password_key_file or ""
  if path == "" then return "" end
  if path ~= key_file then
    key_file, key_file_text = path, ""
    local f = io.open(path, "rb")
    if f then
      key_file_text = f:read(4096) or ""
      f:close()
    end
  end
  return key_file_text
end

local function password_key(account)
  for _, keys in ipairs({key_file_keys(), login.prefs.password_keys or ""}) do
    for num, h in keys:gmatch("(%-?%d+)%s*:%s*([%x \t]+)") do
      if tonumber(num) == account then return hex_key(h) end
    end
  end
  return nil
end

local function dissect_login_pdu(tvb, pinfo, tree)
  pinfo.cols.protocol = "CN login"
  local id = tcp_stream() and tcp_stream().value or -1
  logins[id] = logins[id] or {}
  local seen = logins[id]
  local t = tree:add(login, tvb())
  local n = tvb:len()
  if n < tvb:reported_len() then
    -- Cut by the capture: what the message says cannot be read.
    if n >= 2 then t:add(L.length, tvb(0, 2)) end
    t:append_text(", limited during capture")
    t:add_proto_expert_info(LE.limited, string.format("Limited during capture: %d of %d bytes captured", n,
                                                      tvb:reported_len()))
    pinfo.cols.info:set("login message [limited during capture]")
    return tvb:reported_len()
  end
  t:add(L.length, tvb(0, 2))
  local to_server = pinfo.dst_port == login_port
  if login_port == 0 or (pinfo.src_port ~= login_port and pinfo.dst_port ~= login_port) then
    to_server = pinfo.dst_port == login_servers[id]
  end
  if to_server then
    pinfo.cols.info:set("login request")
    t:append_text(", request")
    if n ~= 62 then
      t:add_proto_expert_info(LE.malformed, "A login request is 62 bytes long, this one " .. n)
      return n
    end
    t:add(L.marker, tvb(2, 3))
    t:add(L.command, tvb(5, 2))
    t:add(L.seq, tvb(7, 2))
    t:add(L.account, tvb(9, 4))
    t:add(L.body_key, tvb(13, 16))
    local b = t:add(L.body, tvb(29, 32))
    t:add(L.end_marker, tvb(61, 1))
    local seq, account = tvb(7, 2):uint(), tvb(9, 4):int()
    pinfo.cols.info:append(string.format(" account %d, sequence %d", account, seq))
    if not seen[seq] then seen[seq] = {frame = pinfo.number, account = account} end
    local inner, why = padded_decrypt(tvb:raw(29, 32), tvb:raw(13, 16))
    if not inner then
      b:add_proto_expert_info(LE.no_decrypt, "Body does not decrypt under the body key: " .. why)
      return n
    end
    local itvb = ByteArray.new(inner, true):tvb("Decrypted request body")
    b:add(L.tag, itvb(0, 1))
    if #inner >= 17 then b:add(L.proof, itvb(1, 16)) end
    return n
  end
  pinfo.cols.info:set("login reply")
  t:append_text(", reply")
  -- The client's verdict, in its order: malformed (it cannot read the reply
  -- as an answer) or refused (a wrong password or a refusal of the server).
  local function refuse(kind, why)
    t:add_proto_expert_info(LE.refused, "Refused by the client: " .. kind .. ": " .. why)
    t:append_text(", refused")
    pinfo.cols.info:append(", refused (" .. kind .. ": " .. why .. ")")
    return n
  end
  if n < 10 then
    t:add_proto_expert_info(LE.malformed, "A reply of " .. n .. " bytes is too short")
    return refuse("malformed", "shorter than a head and its closing byte")
  end
  t:add(L.not_examined, tvb(2, 3))
  t:add(L.command, tvb(5, 2))
  t:add(L.seq, tvb(7, 2))
  local b = t:add(L.reply_body, tvb(9, n - 10))
  t:add(L.not_examined, tvb(n - 1, 1))
  local seq = tvb(7, 2):uint()
  pinfo.cols.info:append(string.format(" sequence %d", seq))
  local req = seen[seq]
  if req then
    t:add(L.request_frame, tvb(7, 2), req.frame):set_generated()
    t:add(L.account, tvb(7, 0), req.account):set_generated()
  end
  local command, total, body_len = tvb(5, 2):uint(), tvb(0, 2):int(), n - 10
  if command ~= 0x37 then
    return refuse("malformed", string.format("command 0x%04x, not the login's 0x0037", command))
  end
  if total < 10 then return refuse("malformed", "a length field below 10") end
  if body_len > 2039 then return refuse("malformed", "a body beyond the client's 2048-byte receive buffer") end
  if body_len < 16 or body_len % 8 ~= 0 then
    return refuse("malformed", string.format("a body of %d bytes, no whole ciphertext", body_len))
  end
  if not req then return n end
  local key = password_key(req.account)
  if not key then
    b:add_proto_expert_info(LE.no_key, "No password key for account " .. req.account ..
                                       " (preference cnlogin.password_key_file): the body stays encrypted")
    return n
  end
  local plain, why = padded_decrypt(tvb:raw(9, n - 10), key, 2048)
  if not plain then
    b:add_proto_expert_info(LE.no_decrypt, "Body does not decrypt under the password key: " .. why)
    return refuse("refused", "sealed under another key (a wrong password or an unknown account)")
  end
  local p = ByteArray.new(plain, true):tvb("Decrypted reply body")
  local m = #plain
  local function short(k)
    if m < k then
      b:add_proto_expert_info(LE.malformed, string.format("decrypted body of %d bytes ends before its fields", m))
      return true
    end
    return false
  end
  if short(2) then return refuse("malformed", "a body shorter than its fields") end
  b:add(L.tag, p(0, 1))
  if p(0, 1):uint() ~= 0x14 then return refuse("malformed", string.format("tag 0x%02x, not 0x14", p(0, 1):uint())) end
  b:add(L.status, p(1, 1))
  if p(1, 1):uint() ~= 0 then
    return refuse("refused", string.format("the server refused the login (status %d)", p(1, 1):uint()))
  end
  if short(35) then return refuse("malformed", "a body shorter than its fields") end
  b:add(L.opaque16, p(2, 16))
  b:add(L.opaque12, p(18, 12))
  b:add(L.value, p(30, 4))
  b:add(L.text1_len, p(34, 1))
  local t1 = p(34, 1):uint()
  if t1 > 128 then
    b:add_proto_expert_info(LE.malformed, "szText1 has room for 128 bytes, this one is " .. t1)
    return refuse("malformed", "szText1 longer than its 128 bytes")
  end
  if short(40 + t1) then return refuse("malformed", "a body shorter than its fields") end
  b:add(L.text1, p(35, t1), p(35, t1):raw())
  b:add(L.wvalue, p(35 + t1, 2))
  b:add(L.value1, p(37 + t1, 1))
  b:add(L.value2, p(38 + t1, 1))
  b:add(L.text2_len, p(39 + t1, 1))
  local t2 = p(39 + t1, 1):uint()
  if t2 > 32 then
    b:add_proto_expert_info(LE.malformed, "szText2 has room for 32 bytes, this one is " .. t2)
    return refuse("malformed", "szText2 longer than its 32 bytes")
  end
  if short(40 + t1 + t2) then return refuse("malformed", "a body shorter than its fields") end
  b:add(L.text2, p(40 + t1, t2), p(40 + t1, t2):raw())
  pinfo.cols.info:append(", accepted")
  t:append_text(", accepted")
  return n
end

local function get_login_len(tvb, _, offset)
  if tvb:len() - offset < 2 then return tvb:reported_len() - offset end
  local v = tvb(offset, 2):uint()
  if v < 2 then return tvb:len() - offset end
  return v
end

function login.dissector(tvb, pinfo, tree)
  dissect_tcp_pdus(tvb, tree, 2, get_login_len, dissect_login_pdu, true)
  return tvb:len()
end

-- A login request is recognised by its fixed frame: 62 bytes, the start
-- marker, the login command and the end marker.
local function login_heuristic(tvb, pinfo, tree)
  if tvb:len() < 62 or tvb(0, 2):uint() ~= 62 or tvb(2, 3):bytes():tohex() ~= "020A09" or
     tvb(5, 2):uint() ~= 0x37 or tvb(61, 1):uint() ~= 3 then
    return false
  end
  local id = tcp_stream() and tcp_stream().value or -1
  login_servers[id] = login_servers[id] or pinfo.dst_port
  pinfo.conversation = login
  login.dissector(tvb, pinfo, tree)
  return true
end
login:register_heuristic("tcp", login_heuristic)
tcp_table:add_for_decode_as(login)
