-- A mode script exercising every event and, through "probe", what the program's functions
-- return. probe(name, value) shows a value on the test's page element of that name.
local function probe(name, value)
  setValue(name, value)
end

function start()
  probe("common", commonAnswer() + 1)
  return 5
end

function stop()
  return 6
end

-- No ping: the tick simply does nothing.

function onParameterGet(name, record)
  KEPT = record
  probe("got", getIntValue(record))
  probe("gotText", getStrValue(record))
  probe("gotGmt", getGMT(record))
  if name == "Speed" then return nil end
  if name == "Kfactor" then return 1 end
  if name == "Hidden" then return -1 end
  return "not a number"
end

function onParameterSetError(name, code)
  if code == 3 then return 1 end
  return 0
end

function calibrationEvent(value)
  probe("calibration", value)
  return value * 2
end

function isGlobal(name)
  if _ENV[name] == nil then return 0 end
  return 1
end

local handlers = {}

function event(name, value, text)
  local handler = handlers[name]
  if handler == nil then
    probe("event", name .. ":" .. value .. ":" .. text)
    return value
  end
  return handler(value, text)
end

handlers.boom = function()
  local nothing = nil
  return nothing.field
end

handlers.stale = function()
  probe("stale", getIntValue(KEPT))
  return 0
end

handlers.reenter = function()
  emitEvent("inner")
  return 3
end

handlers.recurse = function()
  emitEvent("recurse")
  return 1
end

handlers.inner = function()
  probe("inner", 1)
  return 0
end

COUNTER = 0
handlers.count = function()
  COUNTER = COUNTER + 1
  return COUNTER
end

handlers.forever = function()
  while true do end
end

-- Allocates without end: a new megabyte string for every slot of a growing table (the
-- sandbox has no string library, so the megabyte is built by doubling).
handlers.hoard = function()
  local kept = {}
  local chunk = "x"
  for i = 1, 20 do chunk = chunk .. chunk end
  while true do kept[#kept + 1] = chunk .. #kept end
end

-- Holds as many distinct megabytes as the value asks for, all at once, and returns the count.
handlers.take = function(megabytes)
  local kept = {}
  local chunk = "x"
  for i = 1, 20 do chunk = chunk .. chunk end
  for i = 1, megabytes do kept[i] = chunk .. i end
  return #kept
end

handlers.form = function(value)
  if value == 2 then return setParameter("Speed", 5) end
  if value == 21 then return setParameter("Counter", -1) end
  if value == 22 then return setParameter("Speed", 70000) end
  if value == 23 then return setParameter("Counter", 5000000000) end
  if value == 3 then return setParameter("Counter", 70000, 180) end
  if value == 4 then return setParameter("Speed", 1, 2, 3) end
  if value == 5 then return setParameter("THERMOREGISTER_ADDR", 1, 2, 3, 260) end
  if value == 51 then return setParameter("Table", 1, 2, 3, 65535) end
  if value == 6 then return setParameter("Table", 1, 2, 3, 4, 5) end
  if value == 7 then
    return setParameter("Names", "Привет", "", "abcdefghijklmnopqrstuvwxyz", "x", "y", "z")
  end
  if value == 8 then return setArrayParameter("Table", "a\0b") end
  if value == 9 then return setTCAFbuNumber() end
  return setParameter()
end

handlers.device = function()
  probe("manufacturer", getManufacturer())
  probe("hw", getHWVersion())
  probe("sw", getSWVersion())
  probe("composition", getVUComposition())
  return 0
end

handlers.years = function(leapDay)
  probe("oneYear", incDateTimeYears(leapDay, 1))
  probe("oneArgument", incDateTimeYears(17))
  probe("threeArguments", incDateTimeYears(1, 2, 33))
  return 0
end

handlers.values = function()
  probe("numberBack", getValue("number"))
  probe("textBack", getValue("text"))
  probe("enum", getStrFromEnum("1:$L_Yes;2:No", 2))
  probe("enumTranslated", getStrFromEnum("1:$L_Yes;2:No", 1))
  probe("enumMissing", getStrFromEnum("1:$L_Yes;2:No", 3))
  probe("language", getLanguageString("$L_Yes"))
  probe("fbu", getFBUNumber())
  return 0
end

handlers.messages = function()
  showMessage("$T", "Сообщение", 2, 1)
  waitingDisconnectMessage("wait", 20)
  requestAnswer(4, "title", "text", "yes", "no")
  emitEvent("gotodocs")
  return 0
end

handlers.gps = function()
  addSKZIGPSFileData(1500000000, 55.75, 37.6, "12.5")
  addSKZIGPSFileData(1500000060, -1.5, 2, "0.0")
  return 0
end

handlers.build = function()
  initInterface(1)
  local page = addPage("$TAB_Main", 100)
  local row = addCalibrationLine("0 0 50 10", page, "spin", "Speed", "$CALIB_Speed", "")
  local group = addGroup("0 10 50 10", page, "grp", "Group", "")
  addButton("0 20 10 10", "btn", group, "Go", "")
  addImpulseData("0 30 10 10", "imp", page, "")
  addCalibrationLine("0 40 50 10", KEPT, "edit", "Unknown", "", "")
  setPageEnabled(page, 0)
  setEnabled("btn", 1)
  setVisible("btn", 0)
  setMinMax("Speed", -1, 90)
  setJobStatus(2, 1, 500)
  timedBlockCalibrationUi(3000)
  setComboBoxEnumeration("Speed", "0:a;1:b;")
  setButtonImage("btn", "go.png")
  saveNKMData()
  if row == nil then return -5 end
  return 0
end

handlers.drive = function()
  local page = addPage("late", 10)
  setJobStatus(1, 1, 250)
  if page == nil then return 1 end
  return 0
end

handlers.wrongTypes = function()
  setParameter({}, {})
  setParameter("Speed", {})
  setArrayParameter(nil, 5)
  getParameter({})
  clearBufferisation(nil)
  getIntValue("x")
  getIntValue(12)
  getGMT({})
  getStrValue(KEPT)
  incDateTimeYears({}, "x")
  incDateTimeYears()
  setValue(nil, {})
  setRawValue("x", 5)
  getValue({})
  addPage(nil, "x")
  addCalibrationLine(1, 2, 3, 4, 5, 6)
  addButton()
  addGroup({}, {}, {}, {}, {})
  setPageEnabled("page", "flag")
  setMinMax({}, 1e300, -1e300)
  setJobStatus(0 / 0, 1 / 0, -1 / 0)
  timedBlockCalibrationUi(-5)
  showMessage({}, nil, "a", {})
  waitingDisconnectMessage()
  requestAnswer()
  emitEvent(nil)
  debugMessage(nil)
  getLanguageString({})
  getStrFromEnum(nil, {})
  getStrFromEnum("::;;:", 0)
  addSKZIGPSFileData()
  startImpulseData("a")
  sendImpulseOutStart({}, nil)
  sendPrintString({})
  addParameter()
  return 7
end
