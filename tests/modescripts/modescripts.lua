-- Drives the three mode scripts (common.lua plus the mode script) the way the program does,
-- in a sandbox that holds nothing but recording stand-ins of the registered functions, and
-- checks what they do with the page and the VU.
--
--   lua5.2 modescripts.lua <data/scripts folder> <language_ru.txt>
--
-- The sandbox is strict: reading any global that neither the scripts defined nor the program
-- registers is an error, as in the program's interpreter, which has no standard library.
-- The registered functions appear only after the files ran, as in the program.

local scriptsDir, languagePath = arg[1], arg[2]
local failures = {}
local scenario = "?"

local function fail(fmt, ...)
  failures[#failures + 1] = scenario .. ": " .. string.format(fmt, ...)
end
local function check(cond, fmt, ...)
  if not cond then fail(fmt, ...) end
  return cond
end

-- ---------------------------------------------------------------- the dictionary and texts

local dictionary = {}
do
  local env = { ipairs = ipairs, pairs = pairs }
  env.addParameter = function(id, name, typeName, min, max, enumeration, decimals, step)
    dictionary[name] = { id = id, type = typeName, min = min, max = max, enumeration = enumeration }
  end
  assert(loadfile(scriptsDir .. "/parametersdata.lua", "t", env))()
  env.start()
end

local keys = {}
for line in io.lines(languagePath) do
  line = line:gsub("^\239\187\191", "")
  local key = line:match("^([^\t]+)\t")
  if key then keys[key] = true end
end

local function knownText(text)
  if string.sub(text, 1, 1) ~= "$" then return true end
  return keys[string.sub(text, 2)] == true
end

-- Strings in the program's interpreter have no methods (no string library): take them away
-- here too, so that a script using s:sub(...) fails as it would there. From here on this file
-- calls string functions only as string.xxx(s, ...).
debug.setmetatable("", nil)

-- ---------------------------------------------------------------- a simulated program

local REGISTERED = {
  "getParameter", "setParameter", "clearBufferisation", "setArrayParameter", "getManufacturer",
  "getSWVersion", "getHWVersion", "getVUComposition", "getIntValue", "getGMT", "getStrValue",
  "initInterface", "addPage", "setPageEnabled", "addCalibrationLine", "addButton", "addImpulseData",
  "addGroup", "setEnabled", "setVisible", "setMinMax", "setValue", "setRawValue", "getValue",
  "getCurrentDateTime", "incDateTimeYears", "setJobStatus", "parseNKMInfo", "parseNKMStatus",
  "parseGPRMC", "parseCANInfo", "parseThermoregisterAddr", "parseThermoregisterDesc", "parseLLSData",
  "debugMessage", "requestAnswer", "clearCurrentDeviceTasks", "setComboBoxEnumeration",
  "waitingDisconnectMessage", "showMessage", "emitEvent", "getFBUNumber", "setTCAFbuNumber",
  "getCurrentTimezone", "addParameter", "startImpulseData", "parseImpMinMax", "setButtonImage",
  "getLanguageString", "parseCardReaderData", "getStrFromEnum", "addSKZIGPSFileData",
  "sendImpulseOutStart", "sendImpulseOutStop", "sendPrintString", "timedBlockCalibrationUi",
  "saveNKMData", "parseULData", "packULData", "confirmChanges",
}

local KINDS = { lineedit = true, spinbox = true, doublespinbox = true, gmtspinbox = true,
                datetimeedit = true, combobox = true, checkbox = true, errorlist = true,
                image = true, label = true }
local NOW = 1700000000

local function parseGeometry(g)
  local x, y, w, h, rest = string.match(g, "^x(%d+)w y(%d+)h w(%d+)w h(%d+)h(.*)$")
  if not x then return nil end
  local W = string.match(rest, "^ W(%d+)w$")
  if rest ~= "" and not W then return nil end
  return { x = tonumber(x), y = tonumber(y), w = tonumber(w), h = tonumber(h), W = tonumber(W) }
end

-- A value record as the program would decode it from a VU answer.
local function record(name, override)
  local d = dictionary[name] or { id = -1, type = "?", min = 0, max = 0 }
  local r = { id = d.id, value = 0, text = "", raw = "" }
  local t = d.type
  if t == "uint8" or t == "uint16" or t == "uint32" then
    r.value = d.min + 1
    if r.value > d.max then r.value = d.min end
  elseif t == "sn" then
    r.value, r.text = 305419896, "0000000012345678"
  elseif t == "ia5" or t == "cptext" then
    r.text = "T" .. d.id
  elseif t == "dt" or t == "dt2" or t == "date" or t == "date3" then
    r.value = 1600000000
  elseif t == "array" then
    r.raw = string.rep("\0", d.max)
  end
  if name == "VehicleIdentificationNumber" then r.text = "WDB96340310123456" end
  if name == "isvinexists" then r.value = 0 end
  if override then
    for k, v in pairs(override) do r[k] = v end
  end
  return r
end

-- The editor of a row suits its parameter: texts in line edits no longer than the VU's field,
-- numbers in number editors, times in date editors, choices only with an enumeration.
local TEXT_TYPES = { ia5 = true, cptext = true, sn = true, array = true }
local NUMBER_TYPES = { uint8 = true, uint16 = true, uint32 = true }
local TIME_TYPES = { dt = true, dt2 = true, date = true, date3 = true }
local function checkKind(name, kind, props, d)
  if kind == "lineedit" then
    check(TEXT_TYPES[d.type], "row %s: line edit for a %s", name, d.type)
    if (d.type == "ia5" or d.type == "cptext") and d.min ~= 0 and not string.find(props, "readonly", 1, true) then
      local room = d.min < 0 and -d.min or d.min
      if d.type == "cptext" then room = room - 1 end
      local maxlength = tonumber(string.match(props, "maxlength=(%d+)") or "20")
      check(maxlength <= room, "row %s: takes %d characters, the VU %d", name, maxlength, room)
    end
  elseif kind == "datetimeedit" then
    check(TIME_TYPES[d.type], "row %s: date editor for a %s", name, d.type)
  elseif kind == "errorlist" then
    check(d.type == "array", "row %s: error list of a %s", name, d.type)
  else
    check(NUMBER_TYPES[d.type], "row %s: %s for a %s", name, kind, d.type)
    if kind == "combobox" then
      check(d.enumeration ~= "" or name == "VehicleRegistrationNation", "row %s: choice without items", name)
    end
  end
end

-- Creates the sandbox, loads common.lua and the mode script into it, then registers the
-- stand-ins. w.calls records every call in order.
local function newWorld(mode, identity)
  local w = { mode = mode, calls = {}, elements = {}, pages = {}, page = {}, enabled = {},
              identity = identity, setResult = {}, fbu = "2211" }
  local env = {}
  setmetatable(env, { __index = function(_, k) error("unknown global '" .. tostring(k) .. "'", 2) end })
  w.env = env
  for _, file in ipairs({ "common", mode }) do
    local chunk, err = loadfile(scriptsDir .. "/" .. file .. ".lua", "t", env)
    if not check(chunk, "%s.lua does not load: %s", file, tostring(err)) then return nil end
    local ok, runErr = pcall(chunk)
    if not check(ok, "%s.lua fails while loading: %s", file, tostring(runErr)) then return nil end
  end

  local function record_call(name, ...)
    w.calls[#w.calls + 1] = { name = name, args = table.pack(...) }
  end
  local function element(name, what)
    check(w.elements[name] ~= nil, "%s of '%s', which is not on the page", what, tostring(name))
    return w.elements[name]
  end
  local function setPageValue(name, value, text)
    w.page[name] = { value = value, text = text }
  end

  local stubs = {}
  stubs.getManufacturer = function() return identity.mf end
  stubs.getHWVersion = function() return identity.hw end
  stubs.getSWVersion = function() return identity.sw end
  stubs.getVUComposition = function() return identity.comp end
  stubs.getIntValue = function(r) return r and r.value or 0 end
  stubs.getStrValue = function(r) return r and r.text or "" end
  stubs.getGMT = function() return 0 end
  stubs.getCurrentDateTime = function() return NOW end
  stubs.incDateTimeYears = function(t, years) return t + years * 365 * 86400 end
  stubs.getCurrentTimezone = function() return 180 end
  stubs.getFBUNumber = function() return w.fbu end
  stubs.initInterface = function(m)
    w.interfaceMode = m
    w.elements, w.pages, w.page, w.enabled = {}, {}, {}, {}
  end
  stubs.addPage = function(title, units)
    check(knownText(title), "page title %s has no language text", tostring(title))
    local page = { kind = "page", title = title, units = units, children = {} }
    w.pages[#w.pages + 1] = page
    if w.interfaceMode == 0 then
      w.singlePage = page
      return nil
    end
    return page
  end
  local function place(parent, geometry, what)
    local g = parseGeometry(geometry)
    check(g, "%s: geometry '%s' not of the page grid", what, geometry)
    local container = parent or w.singlePage
    if g and container then
      container.children[#container.children + 1] = { g = g, what = what }
    end
    return g
  end
  stubs.addGroup = function(geometry, parent, name, title, props)
    check(knownText(title), "group title %s has no language text", tostring(title))
    local group = { kind = "group", children = {}, g = nil }
    group.g = place(parent, geometry, "group " .. title)
    local container = parent or w.singlePage
    if group.g and container then container.children[#container.children].group = group end
    group.title = title
    return group
  end
  stubs.addCalibrationLine = function(geometry, parent, kind, name, label, props)
    check(KINDS[kind], "row %s: unknown kind %s", name, tostring(kind))
    check(knownText(label), "row %s: label %s has no language text", name, tostring(label))
    check(w.elements[name] == nil, "row %s added twice", name)
    local hidden = string.find(props, "hidden", 1, true) ~= nil
    local readonly = string.find(props, "readonly", 1, true) ~= nil
    local source = w.env.kv.PART_OF[name]
    if source then
      check(dictionary[source], "row %s: its source %s is not in the dictionary", name, source)
      check(readonly or w.env.kv.SOURCES[source].editable,
            "row %s: editable, but nothing writes it", name)
    elseif check(dictionary[name], "row %s is not a dictionary parameter", name) then
      checkKind(name, kind, props, dictionary[name])
    end
    w.elements[name] = { kind = kind, hidden = hidden, readonly = readonly, props = props }
    if not hidden then place(parent, geometry, "row " .. name) end
    return { kind = "row", name = name }
  end
  stubs.addImpulseData = function(geometry, name, parent, props)
    w.elements[name] = { kind = "impulse" }
    place(parent, geometry, "signal view " .. name)
  end
  stubs.addButton = function(geometry, name, parent, title, props)
    check(knownText(title), "button %s: title %s has no language text", name, tostring(title))
    w.elements[name] = { kind = "button" }
    place(parent, geometry, "button " .. name)
    return { kind = "button" }
  end
  stubs.setValue = function(name, v)
    element(name, "setValue")
    setPageValue(name, type(v) == "number" and v or (tonumber(v) or 0), tostring(v))
  end
  stubs.setRawValue = function(name, r)
    element(name, "setRawValue")
    w.page[name] = { value = r.value, text = r.text, id = r.id }
  end
  stubs.getValue = function(name)
    local e = element(name, "getValue")
    local p = w.page[name]
    if e and e.kind == "lineedit" then return p and p.text or "" end
    -- Display-only elements leave the record untouched: the script gets the empty text.
    if not e or e.kind == "errorlist" or e.kind == "label" or e.kind == "image" or e.kind == "button" then
      return ""
    end
    return p and p.value or 0
  end
  stubs.setEnabled = function(name, flag)
    element(name, "setEnabled")
    w.enabled[name] = flag
  end
  stubs.setComboBoxEnumeration = function(name) element(name, "setComboBoxEnumeration") end
  stubs.setMinMax = function(name) element(name, "setMinMax") end
  stubs.getParameter = function(name)
    check(dictionary[name], "reads '%s', which is not in the dictionary", tostring(name))
  end
  stubs.setParameter = function(name, ...)
    local n = select("#", ...) + 1
    check(dictionary[name], "writes '%s', which is not in the dictionary", tostring(name))
    check(n == 2 or n == 3 or n == 5 or n == 7, "setParameter(%s) with %d arguments", tostring(name), n)
    return w.setResult[name] or 0
  end
  stubs.setArrayParameter = function(name, bytes)
    check(dictionary[name] and dictionary[name].type == "array", "setArrayParameter of %s", tostring(name))
    return 0
  end
  stubs.clearBufferisation = function(name)
    check(dictionary[name], "clearBufferisation of unknown %s", tostring(name))
  end
  stubs.setJobStatus = function(job, status, progress)
    check(job == 0 or job == 1 or job == 2, "setJobStatus job %s", tostring(job))
    check(progress >= 0 and progress <= 1000 and progress % 1 == 0, "progress %s", tostring(progress))
  end
  stubs.showMessage = function(title, message, kind, exit)
    check(knownText(title) and knownText(message), "message %s / %s without text", title, message)
  end
  -- The texts a script composes show which keys they came from: "[KEY]".
  stubs.getLanguageString = function(key)
    check(knownText(key), "language text %s missing", tostring(key))
    return "[" .. string.sub(key, 2) .. "]"
  end
  -- No view to ask by default: the script goes ahead at once (w.confirmShown = 0 asks).
  stubs.confirmChanges = function(list)
    w.confirmList = list
    return w.confirmShown or 1
  end
  stubs.requestAnswer = function(kind, title, text, ...)
    local all = { title, text, ... }
    for _, name in ipairs(all) do
      check(keys["L_" .. name], "question text L_%s missing", name)
    end
  end
  stubs.parseNKMInfo = function() return "PART0001", "REF0001", 1600000000, "MAKER" end
  stubs.parseNKMStatus = function() return 1, 0, 0, 0, 1800000000 end
  stubs.parseCANInfo = function() return 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 end
  stubs.parseLLSData = function() return 1, 2, 3, 4, 5, 6 end
  -- Signal limits from the bytes a test gives: four 16-bit numbers, low byte first.
  stubs.parseImpMinMax = function(r)
    if #r.raw < 8 then return 0, 0, 0, 0 end
    local v = {}
    for i = 0, 3 do v[i + 1] = string.byte(r.raw, 2 * i + 1) + 256 * string.byte(r.raw, 2 * i + 2) end
    return v[1], v[2], v[3], v[4]
  end
  stubs.parseGPRMC = function(sentence)
    if sentence == "" then return 0, "?", "?", "?", 0, 0 end
    return 1700000000, "55° 45' 07.404\" N", "37° 37' 00.000\" E", "10.0", 55.75, 37.61
  end
  stubs.parseULData = function(name, r)
    if #r.raw == 0 then return end
    if string.find(name, "^UL_VERSION") then return "1.2" end
    if name == "UL_SIMSETTINGS" then return "user", "secret", "1234", "internet" end
    if name == "UL_GLONASSSETTINGS" then return "monitor.example", 12350 end
    if name == "UL_WIFISETTINGS" then return 1, "depot", "wifipass" end
    if name == "UL_FTPSETTINGS" then return "ftp.example", "username", "ftppass" end
  end
  -- The packed bytes show what they were made of.
  stubs.packULData = function(name, ...)
    local parts = { name }
    for i = 1, select("#", ...) do parts[#parts + 1] = tostring((select(i, ...))) end
    return table.concat(parts, "|")
  end
  stubs.parseThermoregisterAddr = function(r)
    if #r.raw >= 4 then return 1, 2, 3, 4 end
  end
  stubs.parseThermoregisterDesc = function(r)
    if #r.raw > 100 then return "D1", "D2", "D3", "D4", "D5", "D6" end
  end

  for _, name in ipairs(REGISTERED) do
    local body = stubs[name]
    rawset(env, name, function(...)
      record_call(name, ...)
      if body then return body(...) end
      return 0
    end)
  end
  return w
end

-- Calls an event of the script; a script error is a failure.
local function call(w, event, ...)
  local f = rawget(w.env, event)
  if not check(type(f) == "function", "no event %s", event) then return nil end
  local ok, result = pcall(f, ...)
  if not check(ok, "%s failed: %s", event, tostring(result)) then return nil end
  return result
end

-- The query manager's part of a read answer: show and enable or disable by the result.
local function deliver(w, name, override)
  local r = record(name, override)
  local result = call(w, "onParameterGet", name, r)
  if result and result >= 0 then
    w.page[name] = { value = r.value, text = r.text }
    w.enabled[name] = result ~= 0 and 1 or 0
  end
  return result
end

local function callsOf(w, name, from)
  local list = {}
  for i = from or 1, #w.calls do
    if w.calls[i].name == name then list[#list + 1] = w.calls[i].args end
  end
  return list
end

local function readNames(w, from)
  local list = {}
  for _, args in ipairs(callsOf(w, "getParameter", from)) do list[#list + 1] = args[1] end
  return list
end

local function writes(w, from)
  local set, order = {}, {}
  for _, args in ipairs(callsOf(w, "setParameter", from)) do
    set[args[1]] = args
    order[#order + 1] = args[1]
  end
  for _, args in ipairs(callsOf(w, "setArrayParameter", from)) do set[args[1]] = args end
  for _ in ipairs(callsOf(w, "setTCAFbuNumber", from)) do set.FBUNumber = {} end
  return set, order
end

local function lastJobStatus(w)
  local list = callsOf(w, "setJobStatus")
  return list[#list]
end

local function messages(w, from)
  return callsOf(w, "showMessage", from)
end

-- Answers every outstanding read; refuse: names answered with an error instead.
local function answerReads(w, from, refuse, overrides)
  for _, name in ipairs(readNames(w, from)) do
    if refuse and refuse[name] then
      call(w, "onParameterGetError", name, refuse[name])
    else
      deliver(w, name, overrides and overrides[name])
    end
  end
end

-- Layout: inside its page or group and not on top of a sibling.
local function checkLayout(w)
  local function within(container, limitW, limitH)
    local kids = container.children
    for i = 1, #kids do
      local a = kids[i].g
      if a then
        check(a.x + a.w <= limitW and a.y + a.h <= limitH, "%s outside its container (%s)",
              kids[i].what, tostring(limitH))
        if a.W then check(a.W <= a.w, "%s: editor wider than the row", kids[i].what) end
        for j = i + 1, #kids do
          local b = kids[j].g
          if b and a.x < b.x + b.w and b.x < a.x + a.w and a.y < b.y + b.h and b.y < a.y + a.h then
            fail("%s overlaps %s", kids[i].what, kids[j].what)
          end
        end
      end
    end
  end
  for _, page in ipairs(w.pages) do
    within(page, 100, page.units)
  end
end

-- ---------------------------------------------------------------- scenarios

-- Runs one scenario; a fault of the harness itself (say a value missing from the page) is a
-- failure of that scenario, not the end of the run.
local function run(body)
  local ok, err = pcall(body)
  check(ok, "scenario stopped: %s", tostring(err))
end

local F1 = { mf = 1, hw = 7, sw = 999, comp = 138 }
local EARLY = { mf = 1, hw = 1, sw = 999, comp = 10 }
local OTHER_MAKE = { mf = 2, hw = 3, sw = 5, comp = 0 }
local MODES = { "configuration", "firstturnon", "calibration" }

-- Starts a mode and answers its first reads; returns the world.
local function opened(mode, identity, refuse, overrides)
  local w = newWorld(mode, identity)
  if not w then return nil end
  call(w, "start")
  answerReads(w, 1, refuse, overrides)
  return w
end

-- Building and reading, for every mode and kind of VU.
for _, mode in ipairs(MODES) do
  for _, id in ipairs({ F1, EARLY, OTHER_MAKE, { mf = -1, hw = -1, sw = -1, comp = -1 } }) do
    scenario = mode .. " start (manufacturer " .. id.mf .. ", hw " .. id.hw .. ")"
    run(function()
    local w = newWorld(mode, id)
    if w then
      call(w, "start")
      check(#callsOf(w, "initInterface") == 1, "initInterface once")
      local mark = #w.calls + 1
      call(w, "event", "connected", 0, "")
      check(#callsOf(w, "initInterface", mark) == 0 and #callsOf(w, "getParameter", mark) == 0,
            "the same VU again rebuilds the pages")
      check(#w.pages >= 1, "no page built")
      checkLayout(w)
      local reads = readNames(w)
      if id.mf < 0 then
        check(#reads == 0 and #callsOf(w, "setJobStatus") == 0, "reads without a VU")
        local mark = #w.calls + 1
        call(w, "event", "startWrite", 0, "")
        local m = messages(w, mark)
        check(#m == 1 and m[1][2] == "$L_Error_CNC", "write without a VU not explained")
        -- The VU answers its identification later: pages for it, then its values.
        w.identity.mf, w.identity.hw, w.identity.sw, w.identity.comp = 1, 7, 999, 138
        mark = #w.calls + 1
        call(w, "event", "connected", 0, "")
        check(#callsOf(w, "initInterface", mark) == 1, "pages not built for the VU that came")
        reads = readNames(w, mark)
      end
      check(#reads > 0, "nothing read")
      local first = callsOf(w, "setJobStatus")[1]
      check(first and first[1] == 1 and first[2] == 1 and first[3] == 0, "reading is not shown as job 1")
      if id.mf == 2 then
        for _, name in ipairs(reads) do
          check(dictionary[name].id >= 0xF100, "reads %s from a VU of another make", name)
        end
        check(not w.elements.changeB6B7, "B6/B7 outputs offered on a VU of another make")
      end
      answerReads(w, 1)
      local last = lastJobStatus(w)
      check(last and last[1] == 1 and last[2] == 0, "the read job does not end")
    end
    end)
  end
end

scenario = "configuration pages by hardware"
run(function()
  local full, early = newWorld("configuration", F1), newWorld("configuration", EARLY)
  call(full, "start")
  call(early, "start")
  check(#full.pages > #early.pages, "hardware 7 has %d pages, hardware 1 %d", #full.pages, #early.pages)
  check(full.elements.ModemUsed and not early.elements.ModemUsed, "modem page by hardware")
  for _, b in ipairs({ "showCalibration", "changeL", "changeB6B7", "logoImageUpdate", "chooseSNUpdateFile" }) do
    check(full.elements[b], "no button %s", b)
  end
end)

-- Configuration write: only changed values; a refused parameter stays out; retries bounded.
scenario = "configuration write"
run(function()
  local w = opened("configuration", F1, { ModemAPN = 3 })
  check(w.enabled.ModemAPN ~= 1, "a refused row was enabled")
  check(w.enabled.ModemLogin == 1, "a read row is not enabled")
  w.page.ModemLogin.text = "fleet"
  w.page.VBRDI_2_CANMAIN_SAMPLEPOINT.value = 80
  w.page.THERMOREGISTER_DESC3 = { value = 0, text = "Freezer" }
  w.page.ModemAPN = { value = 0, text = "apn.example" }
  local mark = #w.calls + 1
  call(w, "event", "startWrite", 0, "")
  local set = writes(w, mark)
  check(set.ModemLogin and set.ModemLogin[2] == "fleet", "changed text not written")
  check(set.VBRDI_2_CANMAIN_SAMPLEPOINT and set.VBRDI_2_CANMAIN_SAMPLEPOINT[2] == 80, "changed number not written")
  check(set.THERMOREGISTER_DESC and set.THERMOREGISTER_DESC.n == 7 and set.THERMOREGISTER_DESC[4] == "Freezer",
        "thermo-register texts not written as one value")
  check(not set.ModemAPN, "refused parameter written")
  local count = 0
  for _ in pairs(set) do count = count + 1 end
  check(count == 3, "%d parameters written, 3 changed", count)
  local first = callsOf(w, "setJobStatus", mark)[1]
  check(first and first[1] == 2 and first[2] == 1, "write is not shown as job 2")

  call(w, "onParameterSet", "ModemLogin")
  call(w, "onParameterSet", "THERMOREGISTER_DESC")
  local resends = 0
  for _ = 1, 10 do
    local r = call(w, "onParameterSetError", "VBRDI_2_CANMAIN_SAMPLEPOINT", 4)
    if r ~= 1 then break end
    resends = resends + 1
  end
  check(resends >= 1 and resends <= 3, "%d resends of a failing write", resends)
  local m = messages(w, mark)
  check(#m == 1 and m[1][3] == 1, "failure message (type 1) expected after a failed write")
  local last = lastJobStatus(w)
  check(last[1] == 2 and last[2] == 0, "the write job does not end")

  -- Written values count as the VU's now: a second Write sends only what still differs.
  mark = #w.calls + 1
  call(w, "event", "startWrite", 0, "")
  set = writes(w, mark)
  check(not set.ModemLogin and not set.THERMOREGISTER_DESC, "written values sent again")
  check(set.VBRDI_2_CANMAIN_SAMPLEPOINT, "failed value not sent again")
  call(w, "onParameterSet", "VBRDI_2_CANMAIN_SAMPLEPOINT")
  m = messages(w, mark)
  check(#m == 1 and m[1][3] == 3, "success message (type 3) expected")

  -- A VU that refuses a write: no resend, the row goes disabled, the rest goes on.
  w.page.ModemLogin.text = "other"
  w.page.ModemTimeout1.value = 120
  mark = #w.calls + 1
  call(w, "event", "startWrite", 0, "")
  check(call(w, "onParameterSetError", "ModemLogin", 3) == 0, "refused write sent again")
  check(w.enabled.ModemLogin == 0, "refused row stays enabled")
  call(w, "onParameterSet", "ModemTimeout1")
  m = messages(w, mark)
  check(#m == 1 and m[1][3] == 1, "failure message expected after a refusal")

  -- Nothing changed: nothing written, and no success message (type 3 would save a file).
  mark = #w.calls + 1
  call(w, "event", "startWrite", 0, "")
  check(next((writes(w, mark))) == nil, "unchanged page writes something")
  m = messages(w, mark)
  check(#m == 1 and m[1][3] == 0 and m[1][2] == "$L_NothingToWrite", "empty write not said so, or saved")
end)

-- With a view to ask, a Write first lists its changes (name, value in the VU) and sends only
-- on "confirmWrite_yes"; "confirmWrite_no" sends nothing, and neither does a late "yes".
scenario = "write confirmed by the master"
run(function()
  local w = opened("configuration", F1)
  w.confirmShown = 0
  w.page.ModemLogin.text = "fleet"
  w.page.VBRDI_2_CANMAIN_SAMPLEPOINT.value = 80
  local mark = #w.calls + 1
  call(w, "event", "startWrite", 0, "")
  check(next((writes(w, mark))) == nil, "written before the master confirmed")
  local list = w.confirmList or ""
  check(string.find(list, "ModemLogin\t0\t", 1, true) and string.find(list, "VBRDI_2_CANMAIN_SAMPLEPOINT\t", 1, true),
        "change list without the changed rows: %q", list)
  local lines = 0
  for _ in string.gmatch(list, "\n") do lines = lines + 1 end
  check(lines == 2, "change list of %d lines for 2 changes: %q", lines, list)
  call(w, "event", "confirmWrite_no", 0, "")
  call(w, "event", "confirmWrite_yes", 0, "")
  check(next((writes(w, mark))) == nil, "written after the master said no")

  call(w, "event", "startWrite", 0, "")
  mark = #w.calls + 1
  call(w, "event", "confirmWrite_yes", 0, "")
  local set = writes(w, mark)
  check(set.ModemLogin and set.VBRDI_2_CANMAIN_SAMPLEPOINT, "confirmed changes not written")
end)

scenario = "unchanged in the VU already"
run(function()
  local w = opened("configuration", F1)
  w.page.ModemLogin.text = "fleet"
  w.setResult.ModemLogin = 1 -- the query manager found the same bytes buffered
  local mark = #w.calls + 1
  call(w, "event", "startWrite", 0, "")
  local m = messages(w, mark)
  check(#m == 1 and m[1][3] == 3, "a write the VU did not need does not finish")
end)

-- Calibration writes: dates, clock, workshop number, K = W; type-2 message at the end.
for _, mode in ipairs({ "firstturnon", "calibration" }) do
  scenario = mode .. " write"
  run(function()
  local w = opened(mode, F1)
  if w then
    check(w.page.NextCalibrationDate.value == NOW + 1095 * 86400, "next calibration not proposed")
    check(w.page.FBUNumber and w.page.FBUNumber.text == "2211", "workshop number not shown")
    check(w.page.NKMInfo_partNumber and w.page.NKMInfo_partNumber.text == "PART0001", "crypto module not shown")
    w.page.W_VehicleCharacteristicConstant.value = 7990
    call(w, "event", "W_VehicleCharacteristicConstant", 7990, "")
    check(w.page.K_ConstantOfRecordingEquipment.value == 7990, "K does not follow W")
    call(w, "event", "W_VehicleCharacteristicConstant", 0, "")
    check(w.page.K_ConstantOfRecordingEquipment.value == 7990, "K follows a W of 0")
    w.page.VehicleRegistrationNumber.text = "A123BC77"
    local mark = #w.calls + 1
    call(w, "event", "startWrite", 0, "")
    local set, order = writes(w, mark)
    for _, name in ipairs({ "W_VehicleCharacteristicConstant", "K_ConstantOfRecordingEquipment",
                            "VehicleRegistrationNumber", "CalibrationDate", "NextCalibrationDate",
                            "CurrentDateTime", "FBUNumber" }) do
      check(set[name], "%s not written", name)
    end
    check(set.CurrentDateTime and set.CurrentDateTime.n == 3 and set.CurrentDateTime[2] == NOW
          and set.CurrentDateTime[3] == 180, "clock not written with the local offset")
    check(order[#order] == "CurrentDateTime", "the clock is not written last")
    check(not set.VehicleIdentificationNumber and not set.TyreSize, "unchanged values written")
    check(#messages(w, mark) == 0, "message before the answers: %s", tostring((messages(w, mark)[1] or {})[2]))
    for name in pairs(set) do call(w, "onParameterSet", name) end
    local m = messages(w, mark)
    check(#m == 1 and m[1][3] == 2, "calibration does not end with the type-2 message")
    local status = callsOf(w, "setJobStatus", mark)
    check(status[#status][1] == 2 and status[#status][2] == 0, "job not ended before the message")

    -- Nothing changed since: nothing written, no type-2 message (which would save a file).
    mark = #w.calls + 1
    call(w, "event", "startWrite", 0, "")
    check(next((writes(w, mark))) == nil, "a second calibration without changes writes something")
    m = messages(w, mark)
    check(#m == 1 and m[1][2] == "$L_NothingToWrite" and m[1][3] == 0,
          "a second calibration without changes is not said to be empty")

    -- The measured W, accepted, goes into W and K at once.
    mark = #w.calls + 1
    call(w, "calibrationEvent", 8000)
    check(#callsOf(w, "requestAnswer", mark) == 1, "measured W without a question")
    call(w, "event", "ChangeKW_yes", 0, "")
    set = writes(w, mark)
    check(set.W_VehicleCharacteristicConstant and set.W_VehicleCharacteristicConstant[2] == 8000
          and set.K_ConstantOfRecordingEquipment and set.K_ConstantOfRecordingEquipment[2] == 8000,
          "measured W not written to W and K")
  end

  end)
  scenario = mode .. " VIN checks"
  run(function()
  w = opened(mode, F1, nil, { isvinexists = { value = 1 } })
  if w then
    check(w.enabled.VehicleIdentificationNumber == 0, "VIN of a VU that keeps it is enabled")
    w.page.VehicleIdentificationNumber.text = "XTA21099000000001"
    local mark = #w.calls + 1
    call(w, "event", "startWrite", 0, "")
    check(next((writes(w, mark))) == nil, "locked VIN: something written")
    local m = messages(w, mark)
    check(#m == 1 and m[1][2] == "$L_Error_VINVRNWrited", "locked VIN: no explanation")
  end
  w = opened(mode, F1)
  if w then
    w.page.L_TyreCircumference.value = 0
    local mark = #w.calls + 1
    call(w, "event", "startWrite", 0, "")
    check(next((writes(w, mark))) == nil, "calibration with L = 0 written")
    local m = messages(w, mark)
    check(#m == 1 and m[1][2] == "[CALIB_L_TyreCircumference]: [L_Input_NotZero]",
          "L = 0: the field and the fault are not named: %s", m[1] and m[1][2] or "none")
    w.page.L_TyreCircumference.value = 3100
    w.page.VehicleIdentificationNumber.text = "XTA2109"
    local mark = #w.calls + 1
    call(w, "event", "startWrite", 0, "")
    check(next((writes(w, mark))) == nil, "short VIN written")
    m = messages(w, mark)
    check(#m == 1 and m[1][2] == "[CALIB_VehicleIdentificationNumber]: 17 [L_Input_CharsNeeded], 7 [L_Input_Given]",
          "short VIN: the lengths are not named: %s", m[1] and m[1][2] or "none")
  end
  end)
end

-- A job whose answers never come ends with the failure message; Exit stops everything.
for _, mode in ipairs(MODES) do
  scenario = mode .. " time-out and stop"
  run(function()
  local w = opened(mode, F1)
  if w then
    w.page.VUB6Constant.value = 7000
    local mark = #w.calls + 1
    call(w, "event", "startWrite", 0, "")
    check(writes(w, mark).VUB6Constant, "changed constant not written")
    for _ = 1, 40 do call(w, "ping") end
    local m = messages(w, mark)
    check(#m == 1 and m[1][3] == 1, "timed-out write without failure message")

    -- Exit during a write: no failure message, now or after the time-out, and a late answer
    -- changes nothing; the next Write sends the value again.
    w.page.VUB6Constant.value = 7050
    mark = #w.calls + 1
    call(w, "event", "startWrite", 0, "")
    call(w, "event", "jobCancelled", 2, "")
    call(w, "onParameterSet", "VUB6Constant")
    for _ = 1, 40 do call(w, "ping") end
    check(#messages(w, mark) == 0, "cancelled write: %d messages", #messages(w, mark))
    mark = #w.calls + 1
    call(w, "event", "startWrite", 0, "")
    check(writes(w, mark).VUB6Constant, "cancelled write: the value is not sent again")
    call(w, "event", "jobCancelled", 2, "")

    w.page.VUB6Constant.value = 7100
    call(w, "event", "startWrite", 0, "")
    mark = #w.calls + 1
    call(w, "stop")
    check(#callsOf(w, "clearCurrentDeviceTasks", mark) == 1, "stop during a write leaves its tasks queued")
    mark = #w.calls + 1
    call(w, "ping")
    call(w, "onParameterSet", "VUB6Constant")
    call(w, "onParameterSetError", "VUB6Constant", 4)
    check(call(w, "onParameterGet", "SpeedAuthorised", record("SpeedAuthorised")) < 0, "value shown after stop")
    call(w, "onParameterGetError", "SpeedAuthorised", 3)
    call(w, "event", "startWrite", 0, "")
    call(w, "event", "startRefresh", 0, "")
    call(w, "calibrationEvent", 8000)
    check(#w.calls == mark - 1, "%d calls after stop()", #w.calls - mark + 1)
  end
  end)
end

-- Refresh, error list, CAN monitor, lost device.
scenario = "configuration events"
run(function()
  local w = opened("configuration", F1)
  local mark = #w.calls + 1
  call(w, "event", "startRefresh", 0, "")
  check(#readNames(w, mark) > 50, "refresh does not read the pages again")
  answerReads(w, mark)
  check(#callsOf(w, "setRawValue", mark) == 1 and w.page.ERRORS_GETLIST.id == dictionary.ERRORS_GETDATESLIST.id,
        "error times not given to the error list")

  mark = #w.calls + 1
  call(w, "event", "ERROR_ErrClear", 0, "")
  check(#callsOf(w, "requestAnswer", mark) == 1, "clearing the error log without a question")
  call(w, "event", "ERROR_ErrClear_yes", 0, "")
  local cleared = callsOf(w, "setArrayParameter", mark)[1]
  check(cleared and cleared[1] == "ERRORS_GETLIST" and cleared[2] == string.rep("\0", 100), "error log not cleared")
  check(#callsOf(w, "clearBufferisation", mark) == 1, "clearing sent only when the log changed")
  call(w, "onParameterSet", "ERRORS_GETLIST")
  local again = readNames(w, mark)
  check(#again == 2, "error lists not read again after clearing")

  -- After the B6/B7 dialog wrote to the VU: what it touched is read again, nothing else.
  mark = #w.calls + 1
  call(w, "event", "resetB6B7KW", 0, "")
  local reread = readNames(w, mark)
  table.sort(reread)
  check(table.concat(reread, ",") == "K_ConstantOfRecordingEquipment,USEB6,USEB7,VUB6Constant,"
        .. "VUB7Constant,W_VehicleCharacteristicConstant", "after B6/B7: read %s", table.concat(reread, ","))
  answerReads(w, mark)

  mark = #w.calls + 1
  call(w, "event", "updateCANLLSInfo", 0, "")
  answerReads(w, mark)
  check(w.page.CANInfo_TotalFuel and w.page.CANInfo_TotalFuel.value == 16, "CAN monitor not shown")

  w.page.ModemTimeout2.value = 90
  mark = #w.calls + 1
  call(w, "event", "startWrite", 0, "")
  call(w, "event", "disconnected", 0, "")
  local m = messages(w, mark)
  check(#m == 1 and m[1][3] == 1, "lost device during a write without failure message")
end)

scenario = "VU without a modem"
run(function()
  local w = opened("configuration", F1, { ModemUsed = 3 })
  local disabled = callsOf(w, "setPageEnabled")
  check(#disabled == 1 and disabled[1][1].title == "$TAB_modem" and disabled[1][2] == 0,
        "the modem page of a VU that refuses the modem stays enabled")
end)

scenario = "thermo-register too short"
run(function()
  local w = opened("configuration", F1, nil, { THERMOREGISTER_ADDR = { raw = "\1\2" } })
  check(w.enabled.THERMOREGISTER_ADDR1 ~= 1, "parts of a short value enabled")
  w.page.THERMOREGISTER_ADDR1 = { value = 9, text = "9" }
  local mark = #w.calls + 1
  call(w, "event", "startWrite", 0, "")
  check(not writes(w, mark).THERMOREGISTER_ADDR, "unreadable structure written")
end)

-- The signal page: the VU's level limits shown and drawn into the recording; Apply writes
-- what the master set (four 16-bit numbers) and draws it; nothing written for a VU that
-- refused the limits.
scenario = "signal page limits"
run(function()
  local limits = "\40\0\70\0\44\1\244\1" -- 40, 70, 300, 500 hundredths of a volt
  local w = opened("configuration", F1, nil, { IMPULSE_DATA_PARAMS = { raw = limits } })
  local function commands(from)
    local list = {}
    for _, args in ipairs(callsOf(w, "setValue", from)) do
      if args[1] == "IMPULSE_DATA" then list[#list + 1] = args[2] end
    end
    return table.concat(list, ",")
  end
  check(w.page.IMPULSE_DATA_ZERO_MIN.value == 40 and w.page.IMPULSE_DATA_IMP_MAX.value == 500,
        "limits not shown")
  check(commands(1) == "4136,8262,12588,16884", "limits drawn as %s", commands(1))
  check(string.find(w.elements.IMPULSE_DATA_ZERO_MIN.props, "decimals=2", 1, true),
        "limits not shown in volts")
  w.page.IMPULSE_DATA_IMP_MIN.value = 320
  local mark = #w.calls + 1
  call(w, "event", "IMPULSE_DATA_APPLY", 0, "")
  local set = writes(w, mark)
  local p = set.IMPULSE_DATA_PARAMS
  check(p and p.n == 5 and p[2] == 40 and p[3] == 70 and p[4] == 320 and p[5] == 500,
        "Apply does not write the four limits in order")
  check(commands(mark) == "", "drawn before the VU took them")
  call(w, "onParameterSet", "IMPULSE_DATA_PARAMS")
  check(commands(mark) == "4136,8262,12608,16884", "applied limits drawn as %s", commands(mark))

  w = opened("configuration", F1, { IMPULSE_DATA_PARAMS = 3 })
  mark = #w.calls + 1
  call(w, "event", "IMPULSE_DATA_APPLY", 0, "")
  check(next((writes(w, mark))) == nil, "limits written to a VU that refused them")
end)

-- Pairing (calibration), the test print and the position (configuration).
scenario = "pairing, test print, position"
run(function()
  local w = opened("calibration", F1)
  check(w.elements.PairingStart and w.elements.PairingStatus, "no pairing on the sensor page")
  local mark = #w.calls + 1
  call(w, "event", "PairingStart", 0, "")
  local set = writes(w, mark)
  check(set.PairingStart and set.PairingStart.n == 2 and set.PairingStart[2] == 1, "pairing not started")
  check(#callsOf(w, "clearBufferisation", mark) == 1, "a second pairing would not be sent")
  check(#readNames(w, mark) == 0, "read before the VU took the command")
  call(w, "onParameterSet", "PairingStart")
  local reread = readNames(w, mark)
  table.sort(reread)
  check(table.concat(reread, ",") == "PairingStatus,SensorApprovalNumber,SensorPairedDateTime,SensorSerianNumber",
        "after pairing read %s", table.concat(reread, ","))
  check(not opened("calibration", OTHER_MAKE).elements.PairingStart, "pairing offered on a VU of another make")

  w = opened("configuration", F1, nil, { GPRMC = { text = "$GPRMC,..." } })
  check(w.page.GPRMC_s and w.page.GPRMC_s.text == "55° 45' 07.404\" N" and w.page.GPRMC_t.value == 1700000000,
        "position not shown")
  mark = #w.calls + 1
  call(w, "event", "updateGPS", 0, "")
  check(table.concat(readNames(w, mark), ",") == "GPRMC", "refresh of the position reads %s",
        table.concat(readNames(w, mark), ","))
  answerReads(w, mark)

  mark = #w.calls + 1
  call(w, "event", "TestPrint", 0, "")
  local printed = callsOf(w, "sendPrintString", mark)
  check(#printed == 1 and printed[1][1] == "[L_TestPrint]\n123456789012345678901234\n\n\n",
        "test print sends %s", printed[1] and printed[1][1] or "nothing")
end)

-- The communication unit's settings: shown from parseULData, a changed row written back as
-- the packed bytes of all rows of its setting (and only that setting); a value too short to
-- hold one is not written.
scenario = "communication unit settings"
run(function()
  local w = opened("configuration", F1, nil, { UL_WIFISETTINGS = { raw = "" } })
  check(w.page.UL_VERSIONCOP_t.text == "1.2" and w.page.UL_SIM_APN.text == "internet"
        and w.page.UL_GLONASS_PORT.value == 12350, "settings not shown")
  check(w.enabled.UL_WIFI_SSID ~= 1, "rows of an unreadable setting enabled")
  w.page.UL_SIM_PIN.text = "4321"
  w.page.UL_FTP_HOST.text = "ftp.depot"
  w.page.UL_WIFI_SSID = { value = 0, text = "yard" }
  local mark = #w.calls + 1
  call(w, "event", "startWrite", 0, "")
  local set = writes(w, mark)
  check(set.UL_SIMSETTINGS and set.UL_SIMSETTINGS[2] == "UL_SIMSETTINGS|user|secret|4321|internet",
        "SIM settings written as %s", tostring(set.UL_SIMSETTINGS and set.UL_SIMSETTINGS[2]))
  check(set.UL_FTPSETTINGS and set.UL_FTPSETTINGS[2] == "UL_FTPSETTINGS|ftp.depot|username|ftppass",
        "FTP settings written as %s", tostring(set.UL_FTPSETTINGS and set.UL_FTPSETTINGS[2]))
  check(not set.UL_GLONASSSETTINGS and not set.UL_WIFISETTINGS, "unchanged or unread setting written")
end)

-- Every dictionary name is on a page of some mode, or the dictionary's header says why not;
-- a name listed there is on no page.
scenario = "dictionary names on the pages"
run(function()
  local onPage = {}
  for _, mode in ipairs(MODES) do
    for _, id in ipairs({ F1, EARLY }) do
      local w = newWorld(mode, id)
      call(w, "start")
      for name in pairs(w.elements) do
        onPage[w.env.kv.PART_OF[name] or name] = true
        for _, also in ipairs(w.env.kv.ALSO_READ[name] or {}) do onPage[also] = true end
      end
    end
  end
  local listed, inList = {}, false
  for line in io.lines(scriptsDir .. "/parametersdata.lua") do
    if string.find(line, "^%-%- On no page") then inList = true
    elseif inList and not string.find(line, "^%-%-") then break
    elseif inList then
      local name = string.match(line, "^%-%-   ([%w_]+)  ")
      if name then listed[name] = true end
    end
  end
  for name in pairs(dictionary) do
    check(onPage[name] or listed[name], "%s is on no page and not listed in the dictionary's header", name)
    check(not (onPage[name] and listed[name]), "%s is listed as on no page, but is on one", name)
  end
  for name in pairs(listed) do check(dictionary[name], "listed %s is not in the dictionary", name) end
end)

-- Long labels take a second line where their column has the room, and only there: a page
-- with room keeps its height, a full page is not made taller for them (its rows would get too
-- low), and group titles keep their room however much a page's rows scale.
scenario = "long labels where the page has room"
run(function()
  local w = opened("configuration", F1)
  local kv = w.env.kv
  local function page(title)
    for _, p in ipairs(w.pages) do
      if p.title == title then return p end
    end
  end
  local function rowOn(p, name)
    for _, c in ipairs(p.children) do
      if c.what == "row " .. name then return c.g end
    end
  end
  -- two lines: as high at this page's scale as kv.TWO_LINES units at a page of 100
  local function twoLines(p, g) return g.h * 100 >= kv.TWO_LINES * p.units end

  local helper = page("$TAB_helper")
  check(helper and helper.units == 100, "a page with room grew for its long labels")
  for _, name in ipairs({ "HELPER_MAX_ACC_INC", "HELPER_MAX_ACC_DEC", "HELPER_TIME_RULE" }) do
    local g = rowOn(helper, name)
    check(g and twoLines(helper, g), "%s has no second line on a page with room", name)
  end

  local can = page("$TAB_can")
  local bottom = { 0, 0 }
  local tallRight = false
  for _, c in ipairs(can.children) do
    local col = c.g.x < 50 and 1 or 2
    bottom[col] = math.max(bottom[col], c.g.y + c.g.h)
    if col == 2 and c.g.h > kv.ROW_H then tallRight = true end
  end
  check(can.units - bottom[2] <= kv.ROW_STEP - kv.ROW_H + 1 and not tallRight,
        "the fullest column (%d of %d units) was made taller for long labels", bottom[2], can.units)
  local sjw = rowOn(can, "VBRDI_2_CANMAIN_SJW")
  check(sjw and twoLines(can, sjw), "the column with room gave its long label no second line")
  check(bottom[1] <= bottom[2], "the column with room grew past the fullest one")

  -- a titled group's first row stays below its title: as much room at the page's scale as
  -- kv.GROUP_HEAD units give at a page of 100
  local titled = 0
  for _, p in ipairs(w.pages) do
    for _, c in ipairs(p.children) do
      if c.group and c.group.title ~= "" and #c.group.children > 0 then
        titled = titled + 1
        local first = c.group.children[1].g.y
        for _, k in ipairs(c.group.children) do first = math.min(first, k.g.y) end
        check(first * 100 >= kv.GROUP_HEAD * p.units, "%s on %s: first row at %d of %d units under the title",
              c.what, p.title, first, p.units)
      end
    end
  end
  check(titled > 0, "no titled group looked at")
end)

if #failures > 0 then
  for _, f in ipairs(failures) do io.stderr:write("FAIL ", f, "\n") end
  io.stderr:write(#failures, " failure(s)\n")
  os.exit(1)
end
print("mode scripts: all checks passed")
