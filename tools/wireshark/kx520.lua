-- Packet analyser dissector for the KX520 management protocol: raw Ethernet II frames of
-- EtherType 0xAAAA between the configuration utility and its bridges.
--
-- Install: the package puts it in the analyser's global Lua plugin folder
-- (/usr/lib/<multiarch>/wireshark/plugins/); otherwise copy this file into
-- ~/.local/lib/wireshark/plugins/ (or load it once with tshark -X lua_script:kx520.lua).
-- Display filter fields live under "kx520.".
--
-- Message (big-endian): magic 0xF558, fixed byte, length L (bytes from the transaction id to the
-- end of the body), transaction id, type, body, checksum (CRC-16, polynomial 0x1021, initial 0,
-- over the L bytes from the transaction id). Inside a utility request travels a device command
-- (little-endian): opcode, 3 reserved bytes, address, length, 4 reserved bytes, data; a utility
-- reply's data starts with the same 16-byte head.

local kx520 = Proto("kx520", "KX520 management protocol")

local message_types = {
  [0] = "Discovery request",
  [1] = "Discovery answer",
  [2] = "Request 2",
  [3] = "Reply 3",
  [4] = "Connection",
  [5] = "Close",
  [6] = "Request 6",
  [7] = "Reply 7",
  [8] = "Request 8",
  [9] = "Reply 9",
  [10] = "Request 10",
  [11] = "Reply 11",
  [12] = "Request 12",
  [13] = "Reply 13",
  [14] = "Request 14",
  [15] = "Reply 15",
  [20] = "Utility request",
  [21] = "Utility reply",
}

local connection_subtypes = {
  [1] = "Connect request",
  [2] = "Connect reply",
  [3] = "Probe",
  [4] = "Probe answer",
}

local opcodes = {
  [0] = "Restart",
  [1] = "ReadMemory",
  [2] = "WriteMemory",
  [3] = "UpgradeRestart",
  [16] = "GetInfo",
  [17] = "ProgramImage",
  [48] = "Commit",
  [224] = "GetLinkStatus",
  [225] = "SiteSurvey",
}

local field_tags = {
  [0] = "Vendor",
  [1] = "Product",
  [2] = "Brand",
  [3] = "Name",
  [5] = "User",
  [6] = "Password",
  [0x2000] = "Identity",
  [0xFFFF] = "End of fields",
}

local f = {
  magic = ProtoField.uint16("kx520.magic", "Magic", base.HEX),
  fixed = ProtoField.uint8("kx520.fixed", "Fixed byte", base.HEX),
  length = ProtoField.uint16("kx520.length", "Length", base.DEC),
  txid = ProtoField.uint16("kx520.txid", "Transaction id", base.DEC),
  type = ProtoField.uint16("kx520.type", "Message type", base.DEC, message_types),
  checksum = ProtoField.uint16("kx520.checksum", "Checksum", base.HEX),
  checksum_computed = ProtoField.uint16("kx520.checksum.computed", "Computed checksum",
                                        base.HEX),
  field = ProtoField.bytes("kx520.field", "Tagged field"),
  field_tag = ProtoField.uint16("kx520.field.tag", "Tag", base.HEX, field_tags),
  field_length = ProtoField.uint8("kx520.field.length", "Value length", base.DEC),
  field_value = ProtoField.bytes("kx520.field.value", "Value"),
  vendor = ProtoField.string("kx520.vendor", "Vendor"),
  product = ProtoField.string("kx520.product", "Product"),
  brand = ProtoField.string("kx520.brand", "Brand"),
  name = ProtoField.string("kx520.name", "Bridge name"),
  identity = ProtoField.ether("kx520.identity", "Identity"),
  user = ProtoField.string("kx520.user", "User name"),
  password = ProtoField.string("kx520.password", "Password"),
  subtype = ProtoField.uint16("kx520.subtype", "Sub-type", base.DEC, connection_subtypes),
  status = ProtoField.int16("kx520.status", "Status", base.DEC),
  index = ProtoField.uint16("kx520.index", "Connection index", base.DEC),
  payload_length = ProtoField.uint16("kx520.payload_length", "Payload length", base.DEC),
  data_length = ProtoField.uint16("kx520.data_length", "Data length", base.DEC),
  cmd_opcode = ProtoField.uint8("kx520.cmd.opcode", "Opcode", base.DEC, opcodes),
  cmd_address = ProtoField.uint32("kx520.cmd.address", "Address", base.HEX),
  cmd_length = ProtoField.uint32("kx520.cmd.length", "Length", base.DEC),
  cmd_data = ProtoField.bytes("kx520.cmd.data", "Data"),
  reply_opcode = ProtoField.uint8("kx520.reply.opcode", "Opcode", base.DEC, opcodes),
  reply_address = ProtoField.uint32("kx520.reply.address", "Address", base.HEX),
  reply_length = ProtoField.uint32("kx520.reply.length", "Length", base.DEC),
  reply_data = ProtoField.bytes("kx520.reply.data", "Data"),
  body = ProtoField.bytes("kx520.body", "Body"),
  trailer = ProtoField.bytes("kx520.trailer", "After the message (filler, Ethernet pad)"),
}
kx520.fields = f

local e = {
  bad_checksum = ProtoExpert.new("kx520.checksum.bad", "Bad checksum", expert.group.CHECKSUM,
                                 expert.severity.ERROR),
  bad_magic = ProtoExpert.new("kx520.magic.bad", "Not the message magic 0xF558",
                              expert.group.MALFORMED, expert.severity.ERROR),
  truncated = ProtoExpert.new("kx520.truncated", "Message shorter than its length field says",
                              expert.group.MALFORMED, expert.severity.ERROR),
  field_overrun = ProtoExpert.new("kx520.field.overrun", "Tagged field runs past the body",
                                  expert.group.MALFORMED, expert.severity.WARN),
}
kx520.experts = e

-- Bit operations: bit32 in Lua 5.2, the operators of Lua 5.3 and later otherwise.
local bxor, band, lshift, rshift
if bit32 then
  bxor, band, lshift, rshift = bit32.bxor, bit32.band, bit32.lshift, bit32.rshift
else
  bxor = load("return function(a, b) return a ~ b end")()
  band = load("return function(a, b) return a & b end")()
  lshift = load("return function(a, n) return a << n end")()
  rshift = load("return function(a, n) return a >> n end")()
end

local crc_table = {}
for i = 0, 255 do
  local crc = lshift(i, 8)
  for _ = 1, 8 do
    if band(crc, 0x8000) ~= 0 then
      crc = band(bxor(lshift(crc, 1), 0x1021), 0xFFFF)
    else
      crc = band(lshift(crc, 1), 0xFFFF)
    end
  end
  crc_table[i] = crc
end

local function message_checksum(tvb, offset, count)
  local crc = 0
  for i = offset, offset + count - 1 do
    local b = tvb(i, 1):uint()
    crc = band(bxor(crc_table[band(bxor(rshift(crc, 8), b), 0xFF)], lshift(crc, 8)), 0xFFFF)
  end
  return crc
end

local tag_fields = {
  [0] = f.vendor,
  [1] = f.product,
  [2] = f.brand,
  [3] = f.name,
  [5] = f.user,
  [6] = f.password,
  [0x2000] = f.identity,
}

-- A list of tagged fields from `offset` to `limit`; returns the texts by tag.
local function dissect_fields(tvb, pinfo, tree, offset, limit)
  local texts = {}
  while offset + 3 <= limit do
    local tag = tvb(offset, 2):uint()
    if tag == 0xFFFF then
      local t = tree:add(f.field, tvb(offset, 2))
      t:set_text("End of fields")
      t:add(f.field_tag, tvb(offset, 2))
      break
    end
    local len = tvb(offset + 2, 1):uint()
    if offset + 3 + len > limit then
      tree:add_proto_expert_info(e.field_overrun)
      break
    end
    local t = tree:add(f.field, tvb(offset, 3 + len))
    t:set_text((field_tags[tag] or string.format("Tag 0x%04x", tag)) .. " (" .. len .. " bytes)")
    t:add(f.field_tag, tvb(offset, 2))
    t:add(f.field_length, tvb(offset + 2, 1))
    if len > 0 then
      local value = tvb(offset + 3, len)
      local pf = tag_fields[tag]
      if pf == f.identity and len ~= 6 then pf = nil end
      if pf then
        t:add(pf, value)
        if pf ~= f.identity then texts[tag] = value:string() end
      else
        t:add(f.field_value, value)
      end
    end
    offset = offset + 3 + len
  end
  return texts
end

-- The 16-byte head of a device command (or of a reply's data) and the data after it.
local function dissect_command(tvb, tree, offset, count, pf_opcode, pf_address, pf_length,
                               pf_data)
  if count < 16 then
    if count > 0 then tree:add(pf_data, tvb(offset, count)) end
    return nil
  end
  local opcode = tvb(offset, 1):uint()
  local address = tvb(offset + 4, 4):le_uint()
  local length = tvb(offset + 8, 4):le_uint()
  local t = tree:add(tvb(offset, count), "Device command: " ..
                     (opcodes[opcode] or ("opcode " .. opcode)))
  t:add(pf_opcode, tvb(offset, 1))
  t:add_le(pf_address, tvb(offset + 4, 4))
  t:add_le(pf_length, tvb(offset + 8, 4))
  if count > 16 then t:add(pf_data, tvb(offset + 16, count - 16)) end
  return string.format("%s address=0x%08x length=%d", opcodes[opcode] or ("opcode " .. opcode),
                       address, length)
end

function kx520.dissector(tvb, pinfo, root)
  if tvb:len() < 9 then return 0 end
  pinfo.cols.protocol = "KX520"
  local tree = root:add(kx520, tvb())
  tree:add(f.magic, tvb(0, 2))
  tree:add(f.fixed, tvb(2, 1))
  tree:add(f.length, tvb(3, 2))
  tree:add(f.txid, tvb(5, 2))
  tree:add(f.type, tvb(7, 2))
  local magic = tvb(0, 2):uint()
  local l = tvb(3, 2):uint()
  local txid = tvb(5, 2):uint()
  local mtype = tvb(7, 2):uint()
  local info = (message_types[mtype] or ("Type " .. mtype)) .. ", txid " .. txid
  if magic ~= 0xF558 then
    tree:add_proto_expert_info(e.bad_magic)
    pinfo.cols.info = info .. " [bad magic]"
    return tvb:len()
  end
  if l < 4 or tvb:len() < l + 7 then
    tree:add_proto_expert_info(e.truncated)
    pinfo.cols.info = info .. " [truncated]"
    return tvb:len()
  end
  local body_len = l - 4
  local limit = 9 + body_len
  local computed = message_checksum(tvb, 5, l)
  local stored = tvb(5 + l, 2):uint()
  local ck = tree:add(f.checksum, tvb(5 + l, 2))
  if computed ~= stored then
    ck:append_text(string.format(" [incorrect, should be 0x%04x]", computed))
    ck:add(f.checksum_computed, computed):set_generated()
    ck:add_proto_expert_info(e.bad_checksum)
    info = info .. " [bad checksum]"
  else
    ck:append_text(" [correct]")
  end

  local body = tvb(9, body_len)
  if mtype == 0 then
    dissect_fields(tvb, pinfo, tree, 9, limit)
  elseif mtype == 1 then
    local texts = dissect_fields(tvb, pinfo, tree, 9, limit)
    if texts[3] then info = info .. ', name "' .. texts[3] .. '"' end
  elseif mtype == 4 and body_len >= 6 then
    local sub = tvb(9, 2):uint()
    tree:add(f.subtype, tvb(9, 2))
    tree:add(f.status, tvb(11, 2))
    tree:add(f.index, tvb(13, 2))
    info = (connection_subtypes[sub] or ("Connection sub-type " .. sub)) .. ", txid " .. txid ..
           ", status " .. tvb(11, 2):int() .. ", index " .. tvb(13, 2):uint()
    if sub == 1 then
      local texts = dissect_fields(tvb, pinfo, tree, 15, limit)
      if texts[5] then info = info .. ', user "' .. texts[5] .. '"' end
    end
  elseif mtype == 5 and body_len >= 2 then
    tree:add(f.index, tvb(9, 2))
    info = info .. ", index " .. tvb(9, 2):uint()
  elseif mtype == 20 and body_len >= 4 then
    tree:add(f.index, tvb(9, 2))
    tree:add(f.payload_length, tvb(11, 2))
    local n = math.min(tvb(11, 2):uint(), body_len - 4)
    local text = dissect_command(tvb, tree, 13, n, f.cmd_opcode, f.cmd_address, f.cmd_length,
                                 f.cmd_data)
    if text then info = info .. ", " .. text end
  elseif mtype == 21 and body_len >= 6 then
    tree:add(f.index, tvb(9, 2))
    tree:add(f.status, tvb(11, 2))
    tree:add(f.data_length, tvb(13, 2))
    local n = math.min(tvb(13, 2):uint(), body_len - 6)
    info = info .. ", status " .. tvb(11, 2):int()
    local text = dissect_command(tvb, tree, 15, n, f.reply_opcode, f.reply_address,
                                 f.reply_length, f.reply_data)
    if text then info = info .. ", " .. text end
  elseif body_len > 0 then
    tree:add(f.body, body)
  end
  if tvb:len() > l + 7 then tree:add(f.trailer, tvb(l + 7)) end
  pinfo.cols.info = info
  return tvb:len()
end

DissectorTable.get("ethertype"):add(0xAAAA, kx520)
