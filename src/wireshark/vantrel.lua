-- Wireshark dissector for Vantrel's command frames: "{", one command byte,
-- "}", then an optional parameter text, one UDP datagram each.
-- Decodes UDP ports 33333 (the tool's listener) and 33334 (the board); with
-- the preference "vantrel.heuristic" set, command frames on any UDP port.
-- Plain Lua that runs on 5.1 to 5.4, whichever the Wireshark build embeds.

local vantrel = Proto("vantrel", "Vantrel command frame")

local PORTS = { 33333, 33334 }
local OPEN_BRACE = 0x7b
local CLOSE_BRACE = 0x7d
local LED_COMMAND = 11

local MEANINGS = {
    [1] = "toggle request",
    [11] = "LED state",
    [200] = "default command",
    [255] = "acknowledgement",
}
local OTHER = "other"

local fields = {
    cmd = ProtoField.uint8("vantrel.cmd", "Command", base.DEC),
    cmd_name = ProtoField.string("vantrel.cmd_name", "Meaning"),
    text = ProtoField.string("vantrel.text", "Parameter text"),
    led = ProtoField.string("vantrel.led", "LED state"),
    response_in = ProtoField.framenum("vantrel.response_in", "Response in frame",
                                      base.NONE, frametype.RESPONSE),
    request_in = ProtoField.framenum("vantrel.request_in", "Request in frame",
                                     base.NONE, frametype.REQUEST),
    time = ProtoField.relative_time("vantrel.time", "Time since request"),
}
vantrel.fields = fields

local experts = {
    malformed = ProtoExpert.new("vantrel.malformed", "Not a command frame",
                                expert.group.MALFORMED, expert.severity.ERROR),
    led_text = ProtoExpert.new("vantrel.led_text", "LED state neither ON nor OFF",
                               expert.group.PROTOCOL, expert.severity.WARN),
}
vantrel.experts = experts

vantrel.prefs.heuristic = Pref.bool("Detect command frames on any UDP port", false,
    "Try every UDP datagram on other ports than 33333 and 33334 for a command frame. "
    .. "Any datagram of 3 bytes or more with '{' first and '}' third passes, "
    .. "so unrelated traffic may be taken for frames.")

-- One byte a character; a byte that cannot be shown as itself becomes \xNN
-- and a backslash is doubled, so the text reads back without ambiguity.
local function escaped(bytes)
    local parts = {}
    for i = 1, #bytes do
        local byte = bytes:byte(i)
        if byte == 0x5c then
            parts[i] = "\\\\"
        elseif byte >= 0x20 and byte <= 0x7e then
            parts[i] = string.char(byte)
        else
            parts[i] = string.format("\\x%02x", byte)
        end
    end
    return table.concat(parts)
end

local function too_short(length)
    return string.format("%d byte%s, a frame has at least 3", length, length == 1 and "" or "s")
end

-- Why a datagram is no command frame, or nil for a frame.
local function frame_fault(tvb)
    local length = tvb:reported_len()
    if length < 3 then
        return too_short(length)
    end
    local first = tvb(0, 1):uint()
    if first ~= OPEN_BRACE then
        return string.format("byte 0 is 0x%02x, not '{'", first)
    end
    local third = tvb(2, 1):uint()
    if third ~= CLOSE_BRACE then
        return string.format("byte 2 is 0x%02x, not '}'", third)
    end
    return nil
end

-- Request and response links, found on the first pass over the capture.
local pending = {}  -- "requester address|port|destination port" -> request
local links = {}    -- frame number -> { request = n } or { response = n }

function vantrel.init()
    pending = {}
    links = {}
end

-- A reply to a broadcast or multicast comes from the board's own address.
local function many_receivers(address)
    local a, d = address:match("^(%d+)%.%d+%.%d+%.(%d+)$")
    if not a then
        return address:sub(1, 2):lower() == "ff"
    end
    a, d = tonumber(a), tonumber(d)
    return d == 255 or (a >= 224 and a <= 239)
end

-- The response to a request is the next frame from the port it was sent to
-- back to the port it came from.
local function link(pinfo)
    -- A frame quoted by an ICMP error is a copy of one already seen.
    if links[pinfo.number] or pinfo.in_error_pkt then
        return
    end
    local source, destination = tostring(pinfo.src), tostring(pinfo.dst)
    local back = table.concat({ destination, pinfo.dst_port, pinfo.src_port }, "|")
    local request = pending[back]
    if request and (request.destination == source or many_receivers(request.destination)) then
        pending[back] = nil
        links[request.number] = { response = pinfo.number }
        links[pinfo.number] = { request = request.number, seconds = pinfo.rel_ts - request.seconds }
        return
    end
    links[pinfo.number] = {}
    pending[table.concat({ source, pinfo.src_port, pinfo.dst_port }, "|")] =
        { number = pinfo.number, destination = destination, seconds = pinfo.rel_ts }
end

-- Times since the capture's first frame: as doubles they keep nanoseconds,
-- which pinfo.abs_ts, a present-day time stamp, does not.
local function nstime(seconds)
    local nanoseconds = math.floor(seconds * 1e9 + 0.5)
    local whole = math.floor(nanoseconds / 1000000000)
    return NSTime.new(whole, nanoseconds - whole * 1000000000)
end

local function add_links(tree, pinfo)
    local found = links[pinfo.number]
    if not found then
        return
    end
    if found.response then
        tree:add(fields.response_in, found.response):set_generated()
    end
    if found.request then
        tree:add(fields.request_in, found.request):set_generated()
        tree:add(fields.time, nstime(found.seconds)):set_generated()
    end
end

-- range is nil for an empty datagram, which has no bytes to point at.
local function dissect_broken(range, pinfo, tree, fault)
    pinfo.cols.protocol = "Vantrel"
    pinfo.cols.info = "Not a command frame: " .. fault
    local label = "Vantrel, not a command frame"
    local item = range and tree:add(vantrel, range, label) or tree:add(vantrel, label)
    item:add_proto_expert_info(experts.malformed, "Not a command frame: " .. fault)
end

local function dissect_frame(tvb, pinfo, tree)
    local cmd = tvb(1, 1):uint()
    local meaning = MEANINGS[cmd] or OTHER
    local text_range = tvb(3, tvb:len() - 3)
    local text = escaped(text_range:raw())
    local led = nil
    if cmd == LED_COMMAND and (text == "ON" or text == "OFF") then
        led = text
    end

    if not pinfo.visited then
        link(pinfo)
    end

    local summary
    if led then
        summary = string.format("LED state %s (11)", led)
    elseif meaning ~= OTHER then
        summary = string.format("%s%s (%d)", meaning:sub(1, 1):upper(), meaning:sub(2), cmd)
    else
        summary = string.format("Command %d", cmd)
    end
    if not led and text ~= "" then
        summary = summary .. " \"" .. text .. "\""
    end
    pinfo.cols.protocol = "Vantrel"
    pinfo.cols.info = summary

    local item = tree:add(vantrel, tvb(), "Vantrel, " .. summary)
    item:add(fields.cmd, tvb(1, 1)):append_text(" (" .. meaning .. ")")
    item:add(fields.cmd_name, tvb(1, 1), meaning):set_generated()
    item:add(fields.text, text_range, text)
    if led then
        item:add(fields.led, text_range, led)
    elseif cmd == LED_COMMAND then
        item:add_proto_expert_info(experts.led_text)
    end
    add_links(item, pinfo)
end

function vantrel.dissector(tvb, pinfo, tree)
    local fault = frame_fault(tvb)
    if fault then
        dissect_broken(tvb(), pinfo, tree, fault)
    else
        dissect_frame(tvb, pinfo, tree)
    end
    return tvb:len()
end

local function heuristic(tvb, pinfo, tree)
    if not vantrel.prefs.heuristic or frame_fault(tvb) then
        return false
    end
    dissect_frame(tvb, pinfo, tree)
    return true
end

-- UDP hands an empty datagram to no dissector; on the frames' ports this
-- check marks it as what it is there: the shortest broken frame.
local empty_check = Proto("vantrel_empty", "Vantrel empty datagram check")
local udp_length = Field.new("udp.length")

local function on_frame_port(port)
    for _, known in ipairs(PORTS) do
        if port == known then
            return true
        end
    end
    return false
end

function empty_check.dissector(tvb, pinfo, tree)
    local lengths = { udp_length() }
    if #lengths ~= 1 or lengths[1].value ~= 8 or pinfo.in_error_pkt
        or not (on_frame_port(pinfo.src_port) or on_frame_port(pinfo.dst_port)) then
        return
    end
    dissect_broken(nil, pinfo, tree, too_short(0))
end
register_postdissector(empty_check)

local udp_port = DissectorTable.get("udp.port")
for _, port in ipairs(PORTS) do
    udp_port:add(port, vantrel)
end
vantrel:register_heuristic("udp", heuristic)
