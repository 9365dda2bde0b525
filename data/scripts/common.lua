-- Shared part of the three workshop modes (configuration, quick calibration, calibration).
--
-- Loaded into each mode host before the mode script. The interpreter has no standard library:
-- only the language itself (numeric for, #, .., arithmetic, comparisons) and the program's
-- registered functions. Those are registered only after loading, so nothing here calls them
-- at load time; everything below only defines tables and functions.
--
-- A mode script fills the global MODE with:
--   MODE.name          text used in debug messages
--   MODE.tabbed        true: tabbed pages, false: one page
--   MODE.pages(id)     list of page descriptions for the identified VU (see kv.build)
--   MODE.write()       starts the write job of the mode ("startWrite")
--   MODE.readFinished  optional: called when a read job ends (proposals for new values)
--
-- The events of the host (start, stop, ping, onParameterGet, ...) are defined here and work
-- on the state of the current session, which start() makes fresh for the VU in front of us.

kv = {}

-- Device error codes (link results).
kv.ERR_ACCESS_DENIED = 3
kv.ERR_TIMEDOUT = 4
kv.ERR_WRONG_PROTOCOL = 7

-- What setParameter returns: sent (an answer follows), skipped because the VU holds that value
-- already, or refused because the parameter's type cannot carry the value (nothing sent).
kv.WRITE_SENT = 0
kv.WRITE_SKIPPED = 1
kv.WRITE_NOT_ENCODABLE = 2

-- Job kinds of the calibration view: reads are kind 1, writes kind 2 (Exit cancels kind 2).
kv.JOB_READ = 1
kv.JOB_WRITE = 2

-- A failed write is sent again at most this often (never for a refusal).
kv.MAX_WRITE_RETRIES = 2
-- A job that hears nothing for this many ticks of the manager (about a second each) ends.
kv.IDLE_TICKS = 20

-- Page grid: 100 vertical units per page unless a page needs more; widths in percent.
-- Display format of a date with the time to the second.
kv.DATE_TIME = "format=dd.MM.yyyy HH:mm:ss"

kv.TOP = 2
kv.ROW_H = 6
kv.ROW_STEP = 7
kv.GROUP_HEAD = 6 -- a group's title and the frame's edge under it
kv.GROUP_EDGE = 2

kv.MEASURED_W_NAME = "W_VehicleCharacteristicConstant"
kv.K_NAME = "K_ConstantOfRecordingEquipment"

-- Parameters of the tachograph regulation, which VUs of other makes answer as well.
kv.STANDARD = {
  VehicleIdentificationNumber = true, VehicleRegistrationNumber = true,
  VehicleRegistrationNation = true, K_ConstantOfRecordingEquipment = true,
  W_VehicleCharacteristicConstant = true, L_TyreCircumference = true, TyreSize = true,
  SpeedAuthorised = true, HighResOdometer = true, NextCalibrationDate = true,
  CurrentDateTime = true, VUPartNumber = true, VUManufacturer = true, ECUSerialNumber = true,
  SystemSupplierECUHardwareNumber = true, SystemSupplierECUSoftwareNumber = true,
  FBUNumber = true,
}

-- Written once, kept by the VU for good (isvinexists tells).
kv.VIN_NAMES = { "VehicleIdentificationNumber", "VehicleRegistrationNumber" }

-- Parameters written as date and time with the local offset (three-argument setParameter).
kv.WITH_OFFSET = { CurrentDateTime = true }

-- Structured parameters shown as several rows. The parts are page names, not dictionary
-- names; "editable" ones are written back as one value of the source parameter.
kv.SOURCE_NAMES = { "NKMInfo", "NKMStatus", "CAN_MONITOR", "INTERNAL_LLS_DATA",
                    "THERMOREGISTER_ADDR", "THERMOREGISTER_DESC", "IMPULSE_DATA_PARAMS", "GPRMC",
                    "UL_VERSIONBOOT", "UL_VERSIONPROC", "UL_VERSIONBOOTCOP", "UL_VERSIONCOP",
                    "UL_SIMSETTINGS", "UL_GLONASSSETTINGS", "UL_WIFISETTINGS", "UL_FTPSETTINGS" }
kv.SOURCES = {
  NKMInfo = { parts = { "NKMInfo_partNumber", "NKMInfo_refNumber", "NKMInfo_bcd_prodDate",
                        "NKMInfo_manufacturerName" } },
  NKMStatus = { parts = { "NKMStatus_bcd_expDate" } },
  CAN_MONITOR = { parts = { "CANInfo_fuelLevel", "CANInfo_fuelRate", "CANInfo_fuelTmp",
                            "CANInfo_EngOilLevel", "CANInfo_EngOilPress", "CANInfo_CoolantLevel",
                            "CANInfo_CoolantTmp", "CANInfo_EngSpeed", "CANInfo_VehicleSpeed",
                            "CANInfo_AccelPedalPos", "CANInfo_NetBatCur", "CANInfo_BatVolt",
                            "CANInfo_TotalVehicleDist", "CANInfo_TotalEngHrs",
                            "CANInfo_TotalEngCruiseTime", "CANInfo_TotalFuel" } },
  INTERNAL_LLS_DATA = { parts = { "LLSData_tempercha1", "LLSData_level1", "LLSData_frequnce1",
                                  "LLSData_tempercha2", "LLSData_level2", "LLSData_frequnce2" } },
  THERMOREGISTER_ADDR = { editable = true, parts = { "THERMOREGISTER_ADDR1", "THERMOREGISTER_ADDR2",
                                                     "THERMOREGISTER_ADDR3", "THERMOREGISTER_ADDR4" } },
  THERMOREGISTER_DESC = { editable = true, text = true,
                          parts = { "THERMOREGISTER_DESC1", "THERMOREGISTER_DESC2",
                                    "THERMOREGISTER_DESC3", "THERMOREGISTER_DESC4",
                                    "THERMOREGISTER_DESC5", "THERMOREGISTER_DESC6" } },
  -- The speed-sensor input's level bands in hundredths of a volt, four 16-bit numbers.
  IMPULSE_DATA_PARAMS = { editable = true,
                          parts = { "IMPULSE_DATA_ZERO_MIN", "IMPULSE_DATA_ZERO_MAX",
                                    "IMPULSE_DATA_IMP_MIN", "IMPULSE_DATA_IMP_MAX" } },
  -- The last position sentence of the navigation receiver: fix time, latitude, longitude.
  GPRMC = { parts = { "GPRMC_t", "GPRMC_s", "GPRMC_w" } },
  -- The communication unit's versions and settings, unpacked by parseULData; "ul" ones are
  -- written back as the bytes packULData makes of their rows.
  UL_VERSIONBOOT = { ul = true, parts = { "UL_VERSIONBOOT_t" } },
  UL_VERSIONPROC = { ul = true, parts = { "UL_VERSIONPROC_t" } },
  UL_VERSIONBOOTCOP = { ul = true, parts = { "UL_VERSIONBOOTCOP_t" } },
  UL_VERSIONCOP = { ul = true, parts = { "UL_VERSIONCOP_t" } },
  UL_SIMSETTINGS = { ul = true, editable = true,
                     parts = { "UL_SIM_LOGIN", "UL_SIM_PASSWORD", "UL_SIM_PIN", "UL_SIM_APN" } },
  UL_GLONASSSETTINGS = { ul = true, editable = true, parts = { "UL_GLONASS_SERVER", "UL_GLONASS_PORT" } },
  UL_WIFISETTINGS = { ul = true, editable = true,
                      parts = { "UL_WIFI_USE", "UL_WIFI_SSID", "UL_WIFI_PASSWORD" } },
  UL_FTPSETTINGS = { ul = true, editable = true,
                     parts = { "UL_FTP_HOST", "UL_FTP_LOGIN", "UL_FTP_PASSWORD" } },
}
-- part name -> source parameter
kv.PART_OF = {}
for i = 1, #kv.SOURCE_NAMES do
  local source = kv.SOURCE_NAMES[i]
  local parts = kv.SOURCES[source].parts
  for j = 1, #parts do
    kv.PART_OF[parts[j]] = source
  end
end

-- Parameters read together with a row of another name.
kv.ALSO_READ = { ERRORS_GETLIST = { "ERRORS_GETDATESLIST" } }

-- Nations of vehicle registration (numeric codes of the tachograph regulation).
kv.NATION_CODES = {
  { 0, "-" }, { 1, "A" }, { 2, "AL" }, { 3, "AND" }, { 4, "ARM" }, { 5, "AZ" }, { 6, "B" },
  { 7, "BG" }, { 8, "BIH" }, { 9, "BY" }, { 10, "CH" }, { 11, "CY" }, { 12, "CZ" }, { 13, "D" },
  { 14, "DK" }, { 15, "E" }, { 16, "EST" }, { 17, "F" }, { 18, "FIN" }, { 19, "FL" },
  { 20, "FR" }, { 21, "UK" }, { 22, "GE" }, { 23, "GR" }, { 24, "H" }, { 25, "HR" },
  { 26, "I" }, { 27, "IRL" }, { 28, "IS" }, { 29, "KZ" }, { 30, "L" }, { 31, "LT" },
  { 32, "LV" }, { 33, "M" }, { 34, "MC" }, { 35, "MD" }, { 36, "MK" }, { 37, "N" },
  { 38, "NL" }, { 39, "P" }, { 40, "PL" }, { 41, "RO" }, { 42, "RSM" }, { 43, "RUS" },
  { 44, "S" }, { 45, "SK" }, { 46, "SLO" }, { 47, "TM" }, { 48, "TR" }, { 49, "UA" },
  { 50, "V" }, { 51, "YU" }, { 52, "MNE" }, { 53, "SRB" }, { 54, "UZ" }, { 55, "TJ" },
  { 253, "EC" }, { 254, "EUR" }, { 255, "WLD" },
}
kv.NATIONS = ""
for i = 1, #kv.NATION_CODES do
  kv.NATIONS = kv.NATIONS .. kv.NATION_CODES[i][1] .. ":" .. kv.NATION_CODES[i][2] .. ";"
end

-- Kinds whose page value is a text (all others give a number).
kv.TEXT_KINDS = { lineedit = true }
-- Kinds that only show what the VU holds: the page gives no value of them to write.
kv.DISPLAY_KINDS = { errorlist = true, label = true, image = true }

-- ---------------------------------------------------------------- small helpers

function kv.floor(x)
  return x - x % 1
end

function kv.min(a, b)
  if a < b then return a end
  return b
end

function kv.max(a, b)
  if a > b then return a end
  return b
end

-- A text of zero bytes only (an empty fixed-length field) shows as empty.
function kv.clean(text)
  if text == nil then return "" end
  local zeros = ""
  for _ = 1, #text do zeros = zeros .. "\0" end
  if text == zeros then return "" end
  return text
end

function kv.zeros(count)
  local z = ""
  for _ = 1, count do z = z .. "\0" end
  return z
end

function kv.geometry(x, y, w, h, editor)
  local g = "x" .. x .. "w y" .. y .. "h w" .. w .. "w h" .. h .. "h"
  if editor then g = g .. " W" .. editor .. "w" end
  return g
end

function kv.log(text)
  debugMessage(MODE.name .. ": " .. text)
end

-- ---------------------------------------------------------------- session state

local S = nil

function kv.state()
  return S
end

local function newState()
  return {
    active = false,
    identity = nil,     -- { mf, hw, sw, comp } the pages were built for
    rows = {},          -- name -> { kind, readonly, page }
    rowNames = {},      -- names of rows in creation order
    pages = {},         -- { object, key }
    read = {},          -- name -> { value, text } as last read from (or written to) the VU
    refused = {},       -- name -> true: the VU does not take this parameter
    locked = {},        -- name -> true: the VU keeps this value (VIN written)
    job = nil,
    measuredW = nil,
    keepEdit = {},      -- name -> true: a read-back refreshes the VU's value, the page keeps the edit
  }
end

function kv.identify()
  return { mf = getManufacturer(), hw = getHWVersion(), sw = getSWVersion(), comp = getVUComposition() }
end

local function sameIdentity(a, b)
  return a and b and a.mf == b.mf and a.hw == b.hw and a.sw == b.sw and a.comp == b.comp
end

-- A VU of another make (manufacturer 2 to 4) answers only the regulation's parameters.
function kv.otherMake(id)
  return id.mf > 1
end

-- A VU of the Miravo family, or one not identified yet.
function kv.family1(id)
  return not kv.otherMake(id)
end

-- hw: lowest hardware version that has the thing; an unknown version (-1) gets everything.
function kv.hasHardware(id, hw)
  return hw == nil or id.hw < 0 or id.hw >= hw
end

local function rowWanted(row, id)
  if kv.otherMake(id) and not kv.STANDARD[row[2]] then return false end
  if row.when and not row.when(id) then return false end
  return kv.hasHardware(id, row.hw)
end

function kv.hasRow(name)
  return S ~= nil and S.rows[name] ~= nil
end

-- ---------------------------------------------------------------- page building
--
-- A page description: { title = "$TAB_...", hw = n, family1 = true, key = "Param",
--   cols = 2 or 3, items = { ... } } with items:
--   { "kind", "Name", label = "$...", props = "...", readonly = true, hidden = true,
--     clock = true (a date row that runs on from the VU's time),
--     hw = n, when = function(id) ... end, noread = true,
--     height = units,                                          a row
--     long = true }                                            two lines high where the page has room
--   { group = "$TITLE", compact = true, rows = { row, ... } }   a titled frame of rows
--   { button = "eventName", title = "$...", icon = "images/x.png", when = ... }
--   { buttons = { button, ... }, wide = true }                  buttons side by side
--   { column = n, y = units }                                   continue in column n (at y)
--   { full = row, height = units }                              a row across the page

local function columns(count)
  if count == 3 then
    return { 2, 35, 68 }, 31, 14
  end
  return { 2, 51 }, 47, 17
end

-- Buttons carry an icon and a caption ("Измерение константы W", "Настройка выходов B6 B7"),
-- so they take the column's whole width: at 1280 x 720 an editor's width plus a little cuts
-- the Russian captions.
local function buttonWidth(colW, editW)
  return colW - 2
end

-- Numbers, choices and switches need less room than texts and dates: their labels get the
-- rest, so that long Russian labels are not cut at 1280 x 720.
local function editorWidth(row, editW)
  -- a date with the time to the second ("16.12.2026 15:57:33") is wider than the others
  if row[1] == "datetimeedit" and row.props == kv.DATE_TIME then return editW + 5 end
  if row[1] == "lineedit" or row[1] == "datetimeedit" then return editW end
  if row[1] == "combobox" then return editW - 1 end
  return editW - 3
end

local function rowProps(row)
  local props = row.props or ""
  if row.readonly then props = props .. ";readonly" end
  if row.hidden then props = props .. ";hidden" end
  if row.clock then props = props .. ";clock" end
  return props
end

local function rowLabel(row)
  if row.label then return row.label end
  if row.hidden or row[1] == "errorlist" then return "" end
  return "$CALIB_" .. row[2]
end

-- A row marked "long" (a label that may need two lines beside its editor, in one language or
-- the other) gets the height of two lines where its column has the room, up to the height of
-- the page's fullest column, or TALL_PAGE units if that is lower: the row itself measures
-- whether its label takes the second line. Group titles and two-line labels keep their height
-- in pixels however much the page's rows scale: units needed at a page of 100 units.
kv.TWO_LINES = 10
kv.TALL_PAGE = 120

local function scaled(units100, pageUnits)
  local exact = units100 * pageUnits / 100
  local whole = exact - exact % 1
  if whole < exact then whole = whole + 1 end
  return kv.max(units100, whole)
end

-- Works out where every element of a page goes; returns the placements, the page's units and
-- the bottom of each column. tall: names of rows given the height of two lines (twoLines
-- units); head: units above a group's first row, which hold its title.
local function layout(page, id, tall, head, twoLines)
  local colX, colW, editW = columns(page.cols)
  head = head or kv.GROUP_HEAD
  local placed = {}
  local col, y, bottom = 1, kv.TOP, kv.TOP
  local bottoms = {}
  for i = 1, #page.items do
    local item = page.items[i]
    if item.column then
      col, y = item.column, item.y or kv.TOP
    elseif item.group then
      local step, height = kv.ROW_STEP, kv.ROW_H
      if item.compact then step, height = 6, 5 end
      -- a group without a title needs only the frame's edge above its first row
      local top = head
      if item.group == "" then top = kv.GROUP_EDGE elseif item.compact then top = head + 1 end
      local children = {}
      local cy = top
      for j = 1, #item.rows do
        local row = item.rows[j]
        if row.button or rowWanted(row, id) then
          if row.button then
            local bw = buttonWidth(colW, editW)
            children[#children + 1] = { button = row,
              geometry = kv.geometry(colW - 1 - bw, cy, bw, height) }
            cy = cy + step
          else
            local rh = height
            if tall and tall[row[2]] then
              rh = twoLines
              tall[row[2]] = col
            end
            children[#children + 1] = { row = row,
              geometry = kv.geometry(1, cy, colW - 2, rh, editorWidth(row, editW)) }
            cy = cy + rh + step - height
          end
        end
      end
      if #children > 0 then
        local h = cy + 1
        placed[#placed + 1] = { group = item, children = children,
                                geometry = kv.geometry(colX[col], y, colW, h) }
        y = y + h + 1
      end
    elseif item.button then
      if not item.when or item.when(id) then
        local bw = buttonWidth(colW, editW)
        placed[#placed + 1] = { button = item,
          geometry = kv.geometry(colX[col] + colW - bw, y, bw, kv.ROW_H) }
        y = y + kv.ROW_STEP
      end
    elseif item.buttons then
      -- wide: across the page, under a full-width element
      local bx, width = colX[col], colW
      if item.wide then bx, width = 2, 96 end
      local share = (width - 2 * (#item.buttons - 1)) / #item.buttons
      local bw = kv.min(buttonWidth(width, editW), share - share % 1)
      for j = 1, #item.buttons do
        placed[#placed + 1] = { button = item.buttons[j],
          geometry = kv.geometry(bx + (j - 1) * (bw + 2), y, bw, kv.ROW_H) }
      end
      y = y + kv.ROW_STEP
    elseif item.impulse then
      placed[#placed + 1] = { impulse = item, geometry = kv.geometry(2, y, 96, item.height) }
      y = y + item.height + 1
    elseif item.full then
      if rowWanted(item.full, id) then
        placed[#placed + 1] = { row = item.full, geometry = kv.geometry(2, y, 96, item.height, 96) }
        y = y + item.height + 1
      end
    elseif rowWanted(item, id) then
      if item.hidden then
        placed[#placed + 1] = { row = item, geometry = kv.geometry(0, 0, 0, 0, 0) }
      else
        -- height: a row whose label has two lines of its own
        local h = item.height or (tall and tall[item[2]] and twoLines) or kv.ROW_H
        if tall and tall[item[2]] then tall[item[2]] = col end
        placed[#placed + 1] = { row = item,
                                geometry = kv.geometry(colX[col], y, colW, h, editorWidth(item, editW)) }
        y = y + h + kv.ROW_STEP - kv.ROW_H
      end
    end
    bottom = kv.max(bottom, y)
    bottoms[col] = kv.max(bottoms[col] or kv.TOP, y)
  end
  return placed, kv.max(100, bottom + 1), bottoms
end

-- The rows marked "long", in page order.
local function longLabels(page, id)
  local names = {}
  local function take(row)
    if row[1] and row.long and not row.hidden and not row.height and rowWanted(row, id) then
      names[#names + 1] = row[2]
    end
  end
  for i = 1, #page.items do
    local item = page.items[i]
    if item.group then
      for j = 1, #item.rows do take(item.rows[j]) end
    else
      take(item)
    end
  end
  return names
end

-- The page laid out with the room it has: long labels get a second line where their column
-- has the room (the fullest column gives them up first, its last ones first).
local function layoutPage(page, id)
  local placed, units = layout(page, id)
  for _ = 1, 10 do -- the page without two-line rows, its group titles given their height
    local p, u = layout(page, id, nil, scaled(kv.GROUP_HEAD, units))
    placed = p
    if u == units then break end
    units = u
  end
  local limit = kv.max(units, kv.TALL_PAGE)
  local long = longLabels(page, id)
  for _ = 1, 100 do
    local tall = {}
    for i = 1, #long do tall[long[i]] = true end
    local p, u, bottoms = layout(page, id, tall, scaled(kv.GROUP_HEAD, units), scaled(kv.TWO_LINES, units))
    if u > limit and #long > 0 then
      -- the fullest column's last long row goes back to one line
      local fullest = 1
      for c = 2, 3 do
        if (bottoms[c] or 0) > (bottoms[fullest] or 0) then fullest = c end
      end
      local drop = #long
      for i = #long, 1, -1 do
        if tall[long[i]] == fullest then drop = i break end
      end
      for i = drop, #long - 1 do long[i] = long[i + 1] end
      long[#long] = nil
    else
      placed = p
      if u == units then break end
      units = u
    end
  end
  return placed, units
end

local function countRows(placed)
  local n = 0
  for i = 1, #placed do
    if placed[i].row or placed[i].impulse then n = n + 1 end
    if placed[i].children then
      for j = 1, #placed[i].children do
        if placed[i].children[j].row then n = n + 1 end
      end
    end
  end
  return n
end

local function addRow(row, geometry, parent, pageIndex)
  addCalibrationLine(geometry, parent, row[1], row[2], rowLabel(row), rowProps(row))
  if not S.rows[row[2]] then
    S.rows[row[2]] = { kind = row[1], readonly = row.readonly, noread = row.noread, follow = row.follow,
                       page = pageIndex }
    S.rowNames[#S.rowNames + 1] = row[2]
  end
  if row[2] == "VehicleRegistrationNation" then
    setComboBoxEnumeration(row[2], kv.NATIONS)
  end
  if kv.PART_OF[row[2]] == "THERMOREGISTER_ADDR" then
    setMinMax(row[2], 0, 255)
  end
  if row[2] == "UL_GLONASS_PORT" then
    setMinMax(row[2], 0, 65535) -- stored as 16 bits
  end
end

local function addButtonItem(item, geometry, parent)
  local props = ""
  if item.icon then props = "icon=" .. item.icon end
  addButton(geometry, item.button, parent, item.title, props)
end

-- Builds the pages for the VU now connected and remembers which rows exist.
function kv.build()
  local id = kv.identify()
  S.identity = id
  S.rows, S.rowNames, S.pages = {}, {}, {}
  S.read, S.refused, S.locked = {}, {}, {}
  S.impulse = nil
  local tabbed = MODE.tabbed
  if tabbed then initInterface(1) else initInterface(0) end
  local pages = MODE.pages(id)
  for p = 1, #pages do
    local page = pages[p]
    local wanted = kv.hasHardware(id, page.hw) and not (page.family1 and kv.otherMake(id))
    if wanted then
      local placed, units = layoutPage(page, id)
      if countRows(placed) > 0 then
        local object = addPage(page.title, units)
        S.pages[#S.pages + 1] = { object = object, key = page.key }
        local pageIndex = #S.pages
        for i = 1, #placed do
          local e = placed[i]
          if e.group then
            local group = addGroup(e.geometry, object, "", e.group.group, "")
            for j = 1, #e.children do
              local c = e.children[j]
              if c.button then addButtonItem(c.button, c.geometry, group)
              else addRow(c.row, c.geometry, group, pageIndex) end
            end
          elseif e.button then
            addButtonItem(e.button, e.geometry, object)
          elseif e.impulse then
            addImpulseData(e.geometry, e.impulse.impulse, object, "")
            S.impulse = e.impulse.impulse
          else
            addRow(e.row, e.geometry, object, pageIndex)
          end
        end
      end
    end
    if not tabbed then break end
  end
  if kv.hasRow("FBUNumber") then
    kv.show("FBUNumber", getFBUNumber())
  end
  S.readable = {}
  local names = kv.readNames()
  for i = 1, #names do S.readable[names[i]] = true end
end

-- ---------------------------------------------------------------- values on the page

-- Shows a value the script worked out itself and remembers it as the VU's value.
function kv.show(name, v)
  setValue(name, v)
  setEnabled(name, 1)
  if kv.TEXT_KINDS[S.rows[name] and S.rows[name].kind] then
    S.read[name] = { value = 0, text = v }
  else
    S.read[name] = { value = v, text = "" }
  end
end

-- The parameter names a full read asks for, in page order, each once.
function kv.readNames()
  local names, seen = {}, {}
  local function want(name)
    if not seen[name] then
      seen[name] = true
      names[#names + 1] = name
    end
  end
  for i = 1, #S.rowNames do
    local name = S.rowNames[i]
    local row = S.rows[name]
    if not row.noread then
      want(kv.PART_OF[name] or name)
      local also = kv.ALSO_READ[name]
      if also then
        for j = 1, #also do want(also[j]) end
      end
    end
  end
  -- The VU's workshop number, so that a calibration writes it only when it differs (the
  -- row shows the workshop's own number).
  if kv.hasRow("FBUNumber") then want("FBUNumber") end
  return names
end

function kv.partsReceived(source)
  local parts = kv.SOURCES[source].parts
  for i = 1, #parts do
    if kv.hasRow(parts[i]) and not S.read[parts[i]] then return false end
  end
  return true
end

-- Whether the page value of a row differs from the VU's value.
function kv.changed(name)
  local r = S.read[name]
  if not r then return false end
  local now = getValue(name)
  if kv.TEXT_KINDS[S.rows[name].kind] then
    return now ~= r.text
  end
  return now ~= r.value
end

local function remember(name, v)
  if kv.TEXT_KINDS[S.rows[name] and S.rows[name].kind] then
    S.read[name] = { value = 0, text = v }
  else
    S.read[name] = { value = v, text = "" }
  end
end

-- A write item for a plain row with the value the page shows now.
function kv.rowItem(name, v)
  if v == nil then v = getValue(name) end
  local item = { name = name, value = v }
  item.send = function()
    if kv.WITH_OFFSET[name] then
      return setParameter(name, v, getCurrentTimezone())
    end
    return setParameter(name, v)
  end
  item.commit = function() remember(name, v) end
  return item
end

-- A write item for an editable structured parameter from its part rows.
function kv.sourceItem(source)
  local parts = kv.SOURCES[source].parts
  local v = {}
  for i = 1, #parts do v[i] = getValue(parts[i]) end
  local item = { name = source, parts = parts }
  item.send = function()
    if kv.SOURCES[source].ul then
      local bytes
      if #v == 2 then bytes = packULData(source, v[1], v[2])
      elseif #v == 3 then bytes = packULData(source, v[1], v[2], v[3])
      else bytes = packULData(source, v[1], v[2], v[3], v[4]) end
      return setArrayParameter(source, bytes)
    end
    if #v == 4 then return setParameter(source, v[1], v[2], v[3], v[4]) end
    return setParameter(source, v[1], v[2], v[3], v[4], v[5], v[6])
  end
  item.commit = function()
    for i = 1, #parts do remember(parts[i], v[i]) end
  end
  return item
end

-- Rows the user may write: editable (or following another row), with a value from the VU,
-- not refused or locked.
function kv.writable(name)
  local row = S.rows[name]
  return row and (not row.readonly or row.follow) and not row.noread and not kv.DISPLAY_KINDS[row.kind]
    and S.read[name] ~= nil
    and not S.refused[name] and not S.locked[name] and not kv.PART_OF[name]
end

-- Write items for every changed row and structured parameter, in page order. skip: names
-- the caller writes itself.
function kv.changedItems(skip)
  local items = {}
  local sourcesDone = {}
  for i = 1, #S.rowNames do
    local name = S.rowNames[i]
    local source = kv.PART_OF[name]
    if source then
      local src = kv.SOURCES[source]
      if src.editable and not sourcesDone[source] and not S.refused[source]
         and kv.partsReceived(source) then
        sourcesDone[source] = true
        local parts = src.parts
        local any = false
        for j = 1, #parts do
          if kv.hasRow(parts[j]) and kv.changed(parts[j]) then any = true end
        end
        if any then items[#items + 1] = kv.sourceItem(source) end
      end
    elseif not (skip and skip[name]) and kv.writable(name) and kv.changed(name) then
      items[#items + 1] = kv.rowItem(name)
    end
  end
  return items
end

-- The changed rows as write items, after the checks a write must pass: the VU keeps VIN and
-- registration number once they are written (isvinexists), and a VIN is complete or empty.
-- Returns nil after telling the user what is wrong. skip: names the caller writes itself.
function kv.prepareWrite(skip)
  for i = 1, #kv.VIN_NAMES do
    local name = kv.VIN_NAMES[i]
    if S.locked[name] and kv.hasRow(name) and S.read[name] and kv.changed(name) then
      showMessage("$L_MSG_Error", "$L_Error_VINVRNWrited", 1, 0)
      return nil
    end
  end
  local items = kv.changedItems(skip)
  for i = 1, #items do
    if items[i].name == "VehicleIdentificationNumber" then
      local vin = items[i].value .. ""
      if #vin ~= 0 and #vin ~= 17 then
        kv.inputError("VehicleIdentificationNumber",
                      "17 " .. getLanguageString("$L_Input_CharsNeeded") .. ", " .. #vin .. " "
                      .. getLanguageString("$L_Input_Given"))
        return nil
      end
    end
  end
  return items
end

-- Refuses an input and says what is wrong with it, after the row's label:
-- "Vehicle identification number (VIN): 17 characters needed, 3 given".
function kv.inputError(name, what)
  showMessage("$L_MSG_Error", getLanguageString("$CALIB_" .. name) .. ": " .. what, 1, 0)
end

-- Before a write the master sees what it will change (row, value in the VU, new value) and
-- confirms it; start() runs on "confirmWrite_yes". Without a view to ask, start() runs at once.
function kv.confirmWrite(items, start)
  if #items == 0 then
    start()
    return
  end
  local list = ""
  for i = 1, #items do
    local names = items[i].parts or { items[i].name }
    for j = 1, #names do
      local r = S.read[names[j]]
      local value, text = 0, ""
      if r then value, text = r.value, r.text end
      list = list .. names[j] .. "\t" .. value .. "\t" .. text .. "\n"
    end
  end
  S.pendingWrite = start
  if confirmChanges(list) == 1 then
    S.pendingWrite = nil
    start()
  end
end

-- ---------------------------------------------------------------- jobs

local function progress(job)
  local total = job.total
  if total <= 0 then return 1000 end
  return kv.floor(job.done * 1000 / total)
end

local function finishJob(ok)
  local job = S.job
  S.job = nil
  setJobStatus(job.kind, 0, 1000)
  if job.onDone then job.onDone(ok, job) end
end

local function checkWriteDone()
  local job = S.job
  if job and job.kind == kv.JOB_WRITE and job.sending == false and job.done >= job.total then
    finishJob(job.failed == 0)
  end
end

-- Reads the given parameters as job 1; onDone(ok) when every answer (or error) is in.
function kv.readJob(names, onDone)
  S.job = { kind = kv.JOB_READ, total = #names, done = 0, failed = 0, idle = 0, pending = {},
            onDone = onDone }
  if #names == 0 then
    finishJob(true)
    return
  end
  setJobStatus(kv.JOB_READ, 1, 0)
  for i = 1, #names do
    S.job.pending[names[i]] = true
  end
  for i = 1, #names do
    getParameter(names[i])
  end
end

local function readAnswered(name, ok)
  local job = S.job
  if not job or job.kind ~= kv.JOB_READ or not job.pending[name] then return end
  job.pending[name] = nil
  job.done = job.done + 1
  job.idle = 0
  if not ok then job.failed = job.failed + 1 end
  if job.done >= job.total then
    finishJob(job.failed == 0)
  else
    setJobStatus(kv.JOB_READ, 1, progress(job))
  end
end

-- Writes the items as job 2. Each item: { name, send() -> 1 when the VU already holds the
-- value, commit() after success }. onDone(ok, job) when every item succeeded or gave up.
function kv.writeJob(items, onDone)
  local job = { kind = kv.JOB_WRITE, total = #items, done = 0, failed = 0, idle = 0,
                items = {}, sending = true, onDone = onDone, failedNames = {} }
  S.job = job
  for i = 1, #items do
    items[i].retries = 0
    items[i].state = "pending"
    job.items[items[i].name] = items[i]
  end
  setJobStatus(kv.JOB_WRITE, 1, 0)
  for i = 1, #items do
    if S.job ~= job then return end -- ended meanwhile (disconnection)
    local item = items[i]
    local sent = item.send()
    if sent == kv.WRITE_SKIPPED then
      item.state = "done"
      item.commit()
      job.done = job.done + 1
    elseif sent == kv.WRITE_NOT_ENCODABLE then
      -- nothing went out, so no answer will come: the item fails now
      item.state = "failed"
      job.failed = job.failed + 1
      job.failedNames[#job.failedNames + 1] = item.name
      job.done = job.done + 1
      kv.log("write of " .. item.name .. " refused: the value does not fit the parameter's type")
    end
  end
  job.sending = false
  checkWriteDone()
end

local function writeAnswered(name, ok, code)
  local job = S.job
  if not job or job.kind ~= kv.JOB_WRITE then return 0 end
  local item = job.items[name]
  if not item or item.state ~= "pending" then return 0 end
  job.idle = 0
  if ok then
    item.state = "done"
    item.commit()
  else
    local refusal = code == kv.ERR_ACCESS_DENIED or code == kv.ERR_WRONG_PROTOCOL
    if not refusal and item.retries < kv.MAX_WRITE_RETRIES then
      item.retries = item.retries + 1
      kv.log("write of " .. name .. " failed (" .. code .. "), sent again")
      return 1
    end
    item.state = "failed"
    job.failed = job.failed + 1
    job.failedNames[#job.failedNames + 1] = name
    kv.log("write of " .. name .. " failed (" .. code .. ")")
    if refusal then kv.refuse(name) end
  end
  job.done = job.done + 1
  setJobStatus(kv.JOB_WRITE, 1, progress(job))
  checkWriteDone()
  return 0
end

-- Ends the running job because nothing more will come (time-out, lost device).
local function abandonJob(why)
  local job = S.job
  if not job then return end
  kv.log("job " .. job.kind .. " ended: " .. why)
  if job.kind == kv.JOB_WRITE then
    job.failed = job.failed + (job.total - job.done)
    job.done = job.total
  end
  finishJob(false)
end

-- The VU does not take this parameter: its rows stay disabled and are left out of writes.
function kv.refuse(name)
  S.refused[name] = true
  local source = kv.SOURCES[name]
  if source then
    for i = 1, #source.parts do
      if kv.hasRow(source.parts[i]) then setEnabled(source.parts[i], 0) end
    end
  elseif kv.hasRow(name) then
    setEnabled(name, 0)
  end
  for i = 1, #S.pages do
    if S.pages[i].key == name and S.pages[i].object then
      setPageEnabled(S.pages[i].object, 0)
    end
  end
end

-- ---------------------------------------------------------------- reads

function kv.readAll()
  if getManufacturer() < 0 then
    -- No VU: nothing would answer. The pages stay gray until "connected".
    return
  end
  kv.readJob(kv.readNames(), function(ok)
    if MODE.readFinished then MODE.readFinished(ok) end
  end)
end

-- Reads again those of the given parameters that the pages show (after a tool changed them
-- in the VU, or on the user's request). keepEdits: a row whose page value differs from the
-- VU's keeps it as a change for the next Write; only what the VU holds is learnt.
function kv.reread(names, keepEdits, onDone)
  local list = {}
  for i = 1, #names do
    if S.readable[names[i]] then
      list[#list + 1] = names[i]
      if keepEdits and S.rows[names[i]] and kv.changed(names[i]) then S.keepEdit[names[i]] = true end
    end
  end
  kv.readJob(list, onDone)
end

-- Structured parameters: split into their rows (return -1: nothing to show under the name).
local PARSERS = {}

local function showParts(source, values, count)
  local parts = kv.SOURCES[source].parts
  if #values < count then
    kv.refuse(source) -- too short to hold the structure
    return
  end
  for i = 1, #parts do
    if kv.hasRow(parts[i]) then kv.show(parts[i], values[i]) end
  end
end

PARSERS.FBUNumber = function(record) end

PARSERS.NKMInfo = function(record)
  local part, ref, date, maker = parseNKMInfo(record)
  showParts("NKMInfo", { kv.clean(part), kv.clean(ref), date, kv.clean(maker) }, 4)
end
PARSERS.NKMStatus = function(record)
  local _, _, _, _, expiry = parseNKMStatus(record)
  showParts("NKMStatus", { expiry }, 1)
end
PARSERS.CAN_MONITOR = function(record)
  showParts("CAN_MONITOR", { parseCANInfo(record) }, 16)
end
PARSERS.INTERNAL_LLS_DATA = function(record)
  showParts("INTERNAL_LLS_DATA", { parseLLSData(record) }, 6)
end
PARSERS.THERMOREGISTER_ADDR = function(record)
  showParts("THERMOREGISTER_ADDR", { parseThermoregisterAddr(record) }, 4)
end
PARSERS.THERMOREGISTER_DESC = function(record)
  showParts("THERMOREGISTER_DESC", { parseThermoregisterDesc(record) }, 6)
end
-- The recorded signal's view draws the bands the VU works with (limit commands of the view).
local function drawImpulseLimits(v)
  if S.impulse ~= kv.IMPULSE_NAME then return end
  for i = 1, 4 do
    setValue(kv.IMPULSE_NAME, 4096 * i + v[i])
  end
end
PARSERS.IMPULSE_DATA_PARAMS = function(record)
  local v = { parseImpMinMax(record) }
  showParts("IMPULSE_DATA_PARAMS", v, 4)
  if #v == 4 then drawImpulseLimits(v) end
end
PARSERS.GPRMC = function(record)
  local time, latitude, longitude = parseGPRMC(getStrValue(record))
  showParts("GPRMC", { time, latitude, longitude }, 3)
end
for i = 1, #kv.SOURCE_NAMES do
  local source = kv.SOURCE_NAMES[i]
  if kv.SOURCES[source].ul then
    PARSERS[source] = function(record)
      showParts(source, { parseULData(source, record) }, #kv.SOURCES[source].parts)
    end
  end
end
-- The error times go to the error list, which is named after the counters.
PARSERS.ERRORS_GETDATESLIST = function(record)
  if kv.hasRow("ERRORS_GETLIST") then setRawValue("ERRORS_GETLIST", record) end
end

-- The VU keeps VIN and registration number once written: their rows stay disabled.
local function applyVinLock(locked)
  for i = 1, #kv.VIN_NAMES do
    local name = kv.VIN_NAMES[i]
    S.locked[name] = locked or nil
    if locked and kv.hasRow(name) and S.read[name] then setEnabled(name, 0) end
  end
end

-- ---------------------------------------------------------------- the VU's tools

-- The measured constant W (W-constant dialog): ask before putting it into K and W. A VU that
-- gave no W (or does not take it) gets nothing: the master is told, the page stays as it is.
function kv.measured(value)
  if not kv.hasRow(kv.MEASURED_W_NAME) then return end
  if not kv.writable(kv.MEASURED_W_NAME) then
    showMessage("$L_MSG_Error", "$L_MeasuredNotTaken", 1, 0)
    return
  end
  S.measuredW = value
  requestAnswer(0, "ChangeKW_title", "ChangeKW_question", "ChangeKW_yes", "ChangeKW_no")
end

-- The measured W on the page as a change for the next Write; K follows it where it does.
local function showMeasured(w)
  setValue(kv.MEASURED_W_NAME, w)
  if kv.hasRow(kv.K_NAME) and S.rows[kv.K_NAME].follow then setValue(kv.K_NAME, w) end
end

-- K shows again what the VU holds (as far as this visit knows it).
local function showVuK()
  local k = S.read[kv.K_NAME]
  if kv.hasRow(kv.K_NAME) and k then setValue(kv.K_NAME, k.value) end
end

-- "Write" after the measurement: W (and K) written, then read back. Only what the VU
-- confirmed counts: otherwise the page shows what it holds, with the measured W kept as a
-- change for the next Write, and the master is told.
local function writeMeasured()
  local w = S.measuredW
  S.measuredW = nil
  if not w then return end
  showMeasured(w)
  local items = {}
  if kv.writable(kv.MEASURED_W_NAME) then items[#items + 1] = kv.rowItem(kv.MEASURED_W_NAME, w) end
  local withK = kv.hasRow(kv.K_NAME) and S.read[kv.K_NAME] ~= nil and not S.refused[kv.K_NAME]
  if withK then items[#items + 1] = kv.rowItem(kv.K_NAME, w) end
  local function notConfirmed()
    showVuK()
    showMessage("$L_MSG_Error", "$L_MeasuredNotWritten", 1, 0)
  end
  if #items == 0 or S.job then
    notConfirmed()
    return
  end
  for i = 1, #items do
    -- sent even when the VU held this value when the page was read
    local send = items[i].send
    local name = items[i].name
    items[i].send = function()
      clearBufferisation(name)
      return send()
    end
  end
  kv.writeJob(items, function(ok)
    -- The page keeps the measured W whatever the read-back says; K shows the VU's.
    S.keepEdit[kv.MEASURED_W_NAME] = true
    local names = { kv.MEASURED_W_NAME }
    if withK then names[2] = kv.K_NAME end
    kv.reread(names, false, function(readOk)
      S.keepEdit[kv.MEASURED_W_NAME] = nil
      local confirmed = ok and readOk and S.read[kv.MEASURED_W_NAME] ~= nil
        and S.read[kv.MEASURED_W_NAME].value == w
      if withK then confirmed = confirmed and S.read[kv.K_NAME] ~= nil and S.read[kv.K_NAME].value == w end
      if not confirmed then notConfirmed() end
    end)
  end)
end

-- A command to the VU that is no row of the page (sensor pairing): written at once, then
-- the rows it changes are read again.
local function sendCommand(name, value, after)
  if S.job then return end
  local item = { name = name, value = value }
  item.send = function()
    clearBufferisation(name)
    return setParameter(name, value)
  end
  item.commit = function() end
  kv.writeJob({ item }, function(ok)
    if not ok then showMessage("$L_MSG_Error", "$MSG_WritingError", 1, 0) end
    if after then kv.reread(after) end
  end)
end

-- The signal levels as the master set them (or Calculate found them): written at once and
-- drawn into the recording.
local function applyImpulseLimits()
  if S.job or S.refused.IMPULSE_DATA_PARAMS then return end
  local item = kv.sourceItem("IMPULSE_DATA_PARAMS")
  local v = {}
  for i = 1, 4 do v[i] = getValue(item.parts[i]) end
  kv.writeJob({ item }, function(ok)
    if ok then
      drawImpulseLimits(v)
    else
      showMessage("$L_MSG_Error", "$MSG_WritingError", 1, 0)
    end
  end)
end

-- Sensor pairing: the VU pairs with the motion sensor on its own; the rows show the outcome.
kv.PAIRING_ROWS = { "PairingStatus", "SensorSerianNumber", "SensorApprovalNumber", "SensorPairedDateTime" }

-- A test print on the VU's printer: the caption, a ruler of a full line (24 characters) and
-- paper fed out.
function kv.testPrint()
  sendPrintString(getLanguageString("$L_TestPrint") .. "\n123456789012345678901234\n\n\n")
end

local function clearErrorLog()
  local item = { name = "ERRORS_GETLIST" }
  item.send = function()
    clearBufferisation("ERRORS_GETLIST")
    return setArrayParameter("ERRORS_GETLIST", kv.zeros(100))
  end
  item.commit = function() end
  kv.writeJob({ item }, function(ok)
    if not ok then showMessage("$L_MSG_Error", "$MSG_WritingError", 1, 0) end
    kv.reread({ "ERRORS_GETLIST", "ERRORS_GETDATESLIST" })
  end)
end

-- ---------------------------------------------------------------- calibration

-- Rows the VU has a value for and takes: written by a calibration even when read-only on
-- the page (dates and the clock are set by the program, not typed).
function kv.settable(name)
  return kv.hasRow(name) and S.read[name] ~= nil and not S.refused[name]
end

-- The next calibration a visit proposes: 1095 days on, the same default as the documents
-- form's, so that the page, the file and the certificate agree.
kv.NEXT_CALIBRATION_DAYS = 1095
kv.DAY = 86400

function kv.sameDay(a, b)
  return kv.floor(a / kv.DAY) == kv.floor(b / kv.DAY)
end

-- Whether a date row's page value is another day than the VU's (dates are kept to the day).
function kv.dateChanged(name)
  local r = S.read[name]
  if not r then return false end
  return not kv.sameDay(getValue(name), r.value)
end

-- What a calibration will write, shown once the values are read: the dates stamped now
-- (MODE.stamp) and the next calibration, which the master may change.
function kv.proposeDates()
  local now = getCurrentDateTime()
  local stamp = MODE.stamp or {}
  for i = 1, #stamp do
    if kv.settable(stamp[i]) then setValue(stamp[i], now) end
  end
  if kv.settable("NextCalibrationDate") then
    setValue("NextCalibrationDate", now + kv.NEXT_CALIBRATION_DAYS * kv.DAY)
  end
end

-- After a write: every row shows what the VU holds as this visit knows it (read, or written
-- and acknowledged), so that the saved file and the certificate record nothing else. A row
-- whose change the VU did not take (refused, locked) goes back to the VU's value.
local function showVuValues()
  for i = 1, #S.rowNames do
    local name = S.rowNames[i]
    local row = S.rows[name]
    local r = S.read[name]
    if r and name ~= "FBUNumber" and not kv.DISPLAY_KINDS[row.kind] and not kv.PART_OF[name]
       and kv.changed(name) then
      if kv.TEXT_KINDS[row.kind] then setValue(name, r.text) else setValue(name, r.value) end
    end
  end
end

-- The calibration write: the changed vehicle and calibration data, the stamped dates, the
-- next calibration date, the workshop number and last the VU clock. Success ends with the
-- message of type 2, on which the program saves the calibration file and offers the
-- documents; anything not written ends with the failure message.
kv.CALIBRATION_CONSTANTS = { "W_VehicleCharacteristicConstant", "L_TyreCircumference" }

function kv.writeCalibration()
  -- A calibration never leaves the VU with a constant of 0: the field is named to the master.
  for i = 1, #kv.CALIBRATION_CONSTANTS do
    local name = kv.CALIBRATION_CONSTANTS[i]
    if kv.settable(name) and getValue(name) == 0 then
      kv.inputError(name, getLanguageString("$L_Input_NotZero"))
      return
    end
  end
  local now = getCurrentDateTime()
  local stamp = MODE.stamp or {}
  local own = { CurrentDateTime = true, NextCalibrationDate = true }
  for i = 1, #stamp do own[stamp[i]] = true end
  if kv.hasRow(kv.MEASURED_W_NAME) and kv.hasRow(kv.K_NAME) and S.rows[kv.K_NAME].follow then
    local w = getValue(kv.MEASURED_W_NAME)
    if w ~= "" and w > 0 then setValue(kv.K_NAME, w) end
  end
  local items = kv.prepareWrite(own)
  if not items then return end
  -- The stamped dates where the VU does not hold today's yet, the next calibration where the
  -- page's differs from the VU's.
  for i = 1, #stamp do
    if kv.settable(stamp[i]) and not kv.sameDay(S.read[stamp[i]].value, now) then
      setValue(stamp[i], now)
      items[#items + 1] = kv.rowItem(stamp[i], now)
    end
  end
  if kv.settable("NextCalibrationDate") and kv.dateChanged("NextCalibrationDate") then
    items[#items + 1] = kv.rowItem("NextCalibrationDate")
  end
  -- The workshop number where the VU holds another one (or did not say which).
  local fbu, fbuInVu, fbuOfVu = getFBUNumber()
  if fbu ~= "" and fbuInVu ~= 1 and S.fbuWritten ~= fbu and kv.hasRow("FBUNumber")
     and not S.refused.FBUNumber then
    S.read.FBUNumber = { value = 0, text = fbuOfVu or "" }
    local item = { name = "FBUNumber" }
    item.send = function()
      setTCAFbuNumber()
      return 0
    end
    item.commit = function()
      S.fbuWritten = fbu
      S.read.FBUNumber = { value = 0, text = fbu }
    end
    items[#items + 1] = item
  end
  -- Nothing to change: nothing is written, and no calibration file is saved.
  if #items == 0 then
    showMessage("$L_Calibration", "$L_NothingToWrite", 0, 0)
    return
  end
  if kv.settable("CurrentDateTime") then
    setValue("CurrentDateTime", now)
    items[#items + 1] = kv.rowItem("CurrentDateTime", now)
  end
  kv.confirmWrite(items, function()
    kv.writeJob(items, function(ok)
      if ok then
        showVuValues()
        showMessage("$L_Calibration", "$L_WriteOKCalib", 2, 0)
      else
        -- What was not written stays on the page as a change for the next Write.
        showMessage("$L_Calibration", "$L_WriteFailed", 1, 0)
      end
    end)
  end)
end

-- The error list of the VU with its two buttons, a page of every mode.
function kv.errorsPage()
  return {
    title = "$TAB_errors", family1 = true,
    items = {
      { full = { "errorlist", "ERRORS_GETLIST" }, height = 84 },
      { buttons = {
        { button = "ERROR_ErrClear", title = "$L_ERROR_ErrClear", icon = "images/clear.png" },
        { button = "ERROR_ErrUpdate", title = "$L_ERROR_ErrUpdate", icon = "images/update.png" },
      } },
    },
  }
end

-- The recorded speed-sensor signal, where the VU records one: read, saved, its voltage bands
-- found. The array arrives in pieces (each shown as it comes) as "IMPULSE_DATA".
kv.IMPULSE_NAME = "IMPULSE_DATA"

-- Under it the four level limits (Calculate fills them, Apply writes them), the input's
-- open-collector switch and the speeds: the one the VU measures and the one it simulates.
kv.IMPULSE_LIMIT_PROPS = "decimals=2"

function kv.impulsePage()
  return {
    title = "$TAB_impulsedata", family1 = true, hw = 2,
    items = {
      { impulse = kv.IMPULSE_NAME, height = 52 },
      { buttons = {
        { button = "IMPULSE_DATA_READ", title = "$L_IMPULSE_DATA_READ", icon = "images/startread.png" },
        { button = "IMPULSE_DATA_SAVE", title = "$L_IMPULSE_DATA_SAVE", icon = "images/save.png" },
        { button = "IMPULSE_DATA_CALC", title = "$L_IMPULSE_DATA_CALC", icon = "images/update.png" },
      }, wide = true },
      { "doublespinbox", "IMPULSE_DATA_ZERO_MIN", props = kv.IMPULSE_LIMIT_PROPS },
      { "doublespinbox", "IMPULSE_DATA_ZERO_MAX", props = kv.IMPULSE_LIMIT_PROPS },
      { "spinbox", "CurrentSpeed", readonly = true },
      { "checkbox", "IMPULSE_DATA_OC", height = 10 },
      { column = 2, y = 62 },
      { "doublespinbox", "IMPULSE_DATA_IMP_MIN", props = kv.IMPULSE_LIMIT_PROPS },
      { "doublespinbox", "IMPULSE_DATA_IMP_MAX", props = kv.IMPULSE_LIMIT_PROPS },
      { "spinbox", "TestSpeed" },
      { button = "IMPULSE_DATA_APPLY", title = "$L_IMPULSE_DATA_APPLY", icon = "images/upload.png" },
    },
  }
end

-- A job the view no longer shows (Exit cancelled it) must not block a new one.
local function dropJob()
  if S.job then
    kv.log("job " .. S.job.kind .. " replaced")
    S.job = nil
  end
end

-- ---------------------------------------------------------------- events of the host

function start()
  S = newState()
  if MODE.reset then MODE.reset() end
  kv.build()
  S.active = true
  kv.readAll()
  return 0
end

function stop()
  if not S or not S.active then return 0 end
  S.active = false
  if S.job then
    -- Our reads and writes still queued are of no use any more.
    clearCurrentDeviceTasks()
    S.job = nil
  end
  return 0
end

function ping()
  if not S or not S.active or not S.job then return 0 end
  S.job.idle = S.job.idle + 1
  if S.job.idle > kv.IDLE_TICKS then abandonJob("no answer") end
  return 0
end

function onParameterGet(name, record)
  if not S or not S.active then return -1 end
  if name == kv.IMPULSE_NAME then
    setRawValue(kv.IMPULSE_NAME, record)
    return 0
  end
  local result = -1
  local parser = PARSERS[name]
  if parser then
    S.refused[name] = nil
    parser(record)
  elseif S.rows[name] then
    S.refused[name] = nil
    S.read[name] = { value = getIntValue(record), text = getStrValue(record) }
    result = 1
    if S.locked[name] then result = 0 end
    if S.keepEdit[name] then
      S.keepEdit[name] = nil
      result = -1
    end
    if name == "isvinexists" then applyVinLock(S.read[name].value == 1) end
  end
  readAnswered(name, true)
  return result
end

function onParameterGetError(name, code)
  if not S or not S.active then return -1 end
  if name == kv.IMPULSE_NAME then
    showMessage("$L_MSG_Error", "$CALIB_IMPULSE_READERROR", 1, 0)
    return 0
  end
  if name == "FBUNumber" then
    -- Read only to compare: a VU that does not tell its workshop number still takes it.
    readAnswered(name, true)
    return 0
  end
  if code == kv.ERR_ACCESS_DENIED or code == kv.ERR_WRONG_PROTOCOL or code == 0 then
    kv.refuse(name)
  end
  S.keepEdit[name] = nil
  readAnswered(name, false)
  return 0
end

function onParameterSet(name)
  if not S or not S.active then return -1 end
  writeAnswered(name, true, 0)
  return 0
end

function onParameterSetError(name, code)
  if not S or not S.active then return 0 end
  return writeAnswered(name, false, code)
end

function calibrationEvent(value)
  if not S or not S.active then return -1 end
  kv.measured(value)
  return 0
end

function event(name, value, text)
  if not S or not S.active then return -1 end
  if name == "startWrite" then
    dropJob()
    S.pendingWrite = nil
    if getManufacturer() < 0 then
      showMessage("$L_MSG_Error", "$L_Error_CNC", 1, 0)
    else
      MODE.write()
    end
  elseif name == "startRefresh" then
    dropJob()
    kv.readAll()
  elseif name == "connected" then
    if not sameIdentity(S.identity, kv.identify()) then
      dropJob()
      kv.build()
      kv.readAll()
    elseif S.lost and not S.job then
      -- The same VU is back: what it held before may be gone. Read it again; the master's
      -- changes stay on the page.
      kv.reread(kv.readNames(), true)
    end
    S.lost = nil
  elseif name == "confirmWrite_yes" then
    local start = S.pendingWrite
    S.pendingWrite = nil
    if start and not S.job then start() end
  elseif name == "confirmWrite_no" then
    S.pendingWrite = nil
  elseif name == "disconnected" then
    S.lost = true
    S.pendingWrite = nil
    if S.job then abandonJob("device disconnected") end
  elseif name == "jobCancelled" then
    -- Exit during a write: the master ended it; answers still on their way change nothing.
    if S.job and S.job.kind == value then
      kv.log("job " .. value .. " cancelled")
      S.job = nil
    end
  elseif name == kv.MEASURED_W_NAME then
    -- K follows W (constant K = W): the row of K is read-only. A W of 0 (not set) is no
    -- constant to follow.
    if value > 0 and kv.hasRow(kv.K_NAME) and S.rows[kv.K_NAME].follow then setValue(kv.K_NAME, value) end
  elseif name == "ChangeKW_yes" then
    writeMeasured()
  elseif name == "ChangeKW_no" then
    -- Not written now: the measured W stays on the page as a change for the Write.
    if S.measuredW then showMeasured(S.measuredW) end
    S.measuredW = nil
  elseif name == "resetB6B7KW" then
    -- The dialog wrote to the VU directly: learn what the VU holds now, so that the list of
    -- changes and the record say so. value 1: the dialog was accepted and the page holds its
    -- settings; one the VU did not take stays on the page as a change for the next Write.
    -- Otherwise the VU may hold settings the master tried and then cancelled: show them.
    kv.reread({ "USEB6", "USEB7", "VUB6Constant", "VUB7Constant", kv.K_NAME, kv.MEASURED_W_NAME },
              value == 1)
  elseif name == "ERROR_ErrClear" then
    requestAnswer(0, "ERROR_ErrClear_title", "ERROR_ErrClear_question", "ERROR_ErrClear_yes",
                  "ERROR_ErrClear_no")
  elseif name == "ERROR_ErrClear_yes" then
    if not S.job then clearErrorLog() end
  elseif name == "ERROR_ErrUpdate" then
    if not S.job then kv.reread({ "ERRORS_GETLIST", "ERRORS_GETDATESLIST" }) end
  elseif name == "IMPULSE_DATA_READ" then
    -- 1: the speed-sensor input; a recording of 1000 ms
    startImpulseData(1, 1000)
  elseif name == "IMPULSE_DATA_SAVE" then
    setValue(kv.IMPULSE_NAME, 1)
  elseif name == "IMPULSE_DATA_CALC" then
    setValue(kv.IMPULSE_NAME, 2)
  elseif name == "IMPULSE_DATA_APPLY" then
    applyImpulseLimits()
  elseif name == "PairingStart" then
    sendCommand("PairingStart", 1, kv.PAIRING_ROWS)
  elseif name == "TestPrint" then
    kv.testPrint()
  elseif name == "updateGPS" then
    if not S.job then kv.reread({ "GPRMC" }) end
  elseif name == "updateCANLLSInfo" then
    if not S.job then kv.reread({ "CAN_MONITOR", "INTERNAL_LLS_DATA" }) end
  elseif MODE.event then
    MODE.event(name, value, text)
  end
  return 0
end
