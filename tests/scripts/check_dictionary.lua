-- Runs the dictionary script with a stand-in addParameter and checks what it defines:
-- argument types, unique identifiers and names, the names and identifiers the program relies
-- on, well-formed enumerations whose language keys exist.
--
--   lua5.2 check_dictionary.lua parametersdata.lua [language_ru.txt]

local scriptPath, languagePath = arg[1], arg[2]
local failures = {}
local function fail(fmt, ...)
  failures[#failures + 1] = string.format(fmt, ...)
end

-- Names the program itself reads, writes or shows, with the identifier and type it expects
-- where it fixes them (false: any).
local REQUIRED = {
  { "CurrentDateTime", false, false },
  { "VehicleIdentificationNumber", false, false },
  { "VehicleRegistrationNumber", false, false },
  { "K_ConstantOfRecordingEquipment", 63768, "uint16" },
  { "W_VehicleCharacteristicConstant", 63773, "uint16" },
  { "L_TyreCircumference", false, "uint16" },
  { "TyreSize", false, false },
  { "HighResOdometer", false, false },
  { "NextCalibrationDate", false, false },
  { "VUSerialNumber", false, "sn" },
  { "VBRDI_2_ELECTRVER", false, false },
  { "SystemSupplierECUHardwareNumber", false, false },
  { "ECUSerialNumber", false, false },
  { "USEB6", 377, "uint8" },
  { "USEB7", 356, "uint8" },
  { "VUB6Constant", 24, "uint16" },
  { "VUB7Constant", 25, "uint16" },
  { "TestSpeed", 90, "uint8" },
  { "ERRORS_GETLIST", 357, "array" },
  { "ERRORS_GETDATESLIST", 362, "array" },
  { "IMPULSE_DATA", 0x0301, "array" },
  -- the emulated VU answers these by name
  { "NKMInfo", false, false },
  { "VBRDI_5_CARDREADER1STATE", false, false },
  { "VBRDI_5_CARDREADER2STATE", false, false },
  { "CAN_MONITOR", false, false },
  { "INTERNAL_LLS_DATA", false, false },
  { "SpeedAuthorised", false, false },
  { "CAN_MAIN_USE", false, false },
  { "TCO1_Period", false, false },
  { "HELPER_TIME_RULE", false, false },
  { "HELPER_DRIVEN_CITY", false, false },
  { "VUBrightnessConfig", false, false },
  { "FUEL_FUELMETERIDX1", false, false },
  { "FUEL_FUELMETERIDX2", false, false },
  { "VBRDI_2_CANMAIN_SPEED", false, false },
  { "VBRDI_2_SENSOR_ZERO_VOLTAGE_LEVEL", false, false },
  { "VBRDI_2_PRINTER_CONTRAST", false, false },
  { "ModemAPN", false, false },
  { "ModemLogin", false, false },
  { "ModemPassword", false, false },
  { "ModemGlonassURL", false, false },
  { "ModemMonitorURL", false, false },
  { "ModemTimeout1", false, false },
  { "ModemTimeout2", false, false },
  { "ModemTimeout3", false, false },
  { "FUEL_UPLOADTIMEOUT", false, false },
  { "FUEL_UPLOADTIMEOUT_IDLE", false, false },
  { "ModemAngleMsg", false, false },
  { "ModemSpeedMsg", false, false },
  { "VUSensorUsage", 532, false },
  { "CONFIG_VU_MODEL", false, "uint32" },
  { "UL_FTPSETTINGS", false, "array" },
  { "UL_SIMSETTINGS", false, "array" },
  { "FUEL_CANSETUP", false, false },
  { "CalibrationImpuls", false, false },
  -- unpacked by the script functions
  { "UL_VERSIONBOOT", false, "array" },
  { "UL_VERSIONPROC", false, "array" },
  { "UL_VERSIONBOOTCOP", false, "array" },
  { "UL_VERSIONCOP", false, "array" },
  { "UL_GLONASSSETTINGS", false, "array" },
  { "UL_WIFISETTINGS", false, "array" },
  { "UL_STATISTICS", false, "array" },
  { "UL_INPUTDATA", false, "array" },
  { "UL_INTERFACEDATA", false, "array" },
  { "UL_SETUPSECONDPROC_PASSCNT", false, "array" },
  { "UL_SETUPSECONDPROC_TSENSORS", false, "array" },
  { "THERMOREGISTER_ADDR", false, "array" },
  { "THERMOREGISTER_DESC", false, "array" },
}

-- The calibration-row label keys of the language files ("CALIB_" + name). Each one that names
-- a value stored in the VU must be a dictionary parameter of that name.
local CALIB_KEYS = [[
  IsCalibration VehicleIdentificationNumber VehicleRegistrationNumber CurrentDateTime TC
  KW_Constant L_TyreCircumference K_ConstantOfRecordingEquipment W_VehicleCharacteristicConstant
  TCO1_Period HighResOdometer SpeedAuthorised OutputShaft TCO1_Prioriry FBUNumber CalibrationDate
  InstallationDate CurrentSpeed ResetHeartBeatMessage NextVisitWeeks TeethOfPhonicWheel TyreSize
  NextCalibrationDate VehicleRegistrationNation RegistrationDate VUPartNumber VUSerialNumber
  VUSoftwareVersion VUManufacturer VUComposition VUSensorUsage VUB6Constant VUB7Constant
  VUCANBaudrate SensorSerianNumber SensorApprovalNumber SensorPairedDateTime ModemUsed ModemPIN
  ModemAPN ModemLogin ModemPassword ModemGlonassURL ModemMonitorURL ModemUpdateEnabled GPRMC
  GPRMC_w GPRMC_h GPRMC_s GPRMC_t NKMInfo_bcd_prodDate NKMInfo_manufacturerName NKMInfo_partNumber
  NKMInfo_refNumber NKMStatus_bcd_expDate VUCANFormat VURPMSource VUBrightnessConfig
  VUBacklightControl VUTripReset D7Protocol DProtocol TestSpeed NKMInfo NKMStatus ModemProtocol
  ModemTimeoutGroup ModemTimeout1 ModemTimeout2 ModemTimeout3 ModemEmergGroup ModemSpeedMsg
  ModemAngleMsg PairingStart PairingStatus VBRDI_2_SENSOR_ZERO_VOLTAGE_LEVEL
  VBRDI_2_SENSOR_VOUTuseSUPERVISOR VBRDI_2_PRINTER_CONTRAST VBRDI_2_PRINTER_LE
  VBRDI_2_CURRENT_LANGUAGE VBRDI_2_CANMAIN_SJW VBRDI_2_CANMAIN_SAMPLEPOINT
  VBRDI_2_CANMAIN_FRAME_TIMEOUT_FACTOR VBRDI_2_CANMAIN_SAMPLEMODE VBRDI_2_CANMAIN_PROTOCOL
  VBRDI_2_CANMAIN_CHANEL VBRDI_2_CANMAIN_SPEED VBRDI_2_CANMAIN_useTCO2 VBRDI_2_CANMAIN_useTCO3
  VBRDI_2_CANMAIN_useTCO4 VBRDI_2_CANMAIN_useDM1 VBRDI_2_CANMAIN_useDM1light
  VBRDI_2_CANMAIN_RESET_HEARTBIT_TIMEOUT VBRDI_2_CANMAIN_NERROR_BEFORE_WARNING
  VBRDI_2_CANMAIN_TIMEOUT_IFERROR_RECONNECT CAN_MAIN_USE VBRDI_2_CANSECOND_SJW
  VBRDI_2_CANSECOND_SAMPLEPOINT VBRDI_2_CANSECOND_FRAME_TIMEOUT_FACTOR
  VBRDI_2_CANSECOND_SAMPLEMODE VBRDI_2_CANSECOND_PROTOCOL VBRDI_2_CANSECOND_CHANEL
  VBRDI_2_CANSECOND_SPEED VBRDI_2_CANSECOND_NERROR_BEFORE_WARNING
  VBRDI_2_CANSECOND_TIMEOUT_IFERROR_RECONNECT CAN_SECOND_USE PHONE_PHONENUMBER PHONE_VOLUMELEVEL
  PHONE_BEEPSTOAUTOANSWER PHONE_CANANSWERWHILEDRIVEING PHONE_MAXTIME PHONE_CALLMELODY PHONE_MICINC
  FUEL_FUELMETERIDX1 FUEL_FUELMETERIDX2 FUEL_UPLOADTIMEOUT USEB6 USEB7 CAN_IFBLOCK
  FUEL_UPLOADTIMEOUT_IDLE SW_INNER_VERSION USE_HELPER HELPER_MAX_ACC_INC HELPER_MAX_ACC_DEC
  HELPER_MAX_ACC_TAN HELPER_TIME_RULE HELPER_DRIVEN_MOUNT HELPER_DRIVEN_CITY HELPER_NONSTOPDRIVING
  HELPER_UPLOADDATAEVERYPERIOD VBRDI_6_SELECTDAYUPLOAD CHANGECALIBRATIONDATES Sensor_Impulse
  Sensor_GPS VBRDI_7_AUTODUTYTYPE VBRDI_7_AUTODUTYTYPE_IDLE VBRDI_7_AUTODUTYTYPE_RDY
  VBRDI_7_AUTODUTYTYPE_WORK VBRDI_7_AUTODUTYTYPE_NOTYPE VBRDI_7_AUTOBREAKWITHOUTIGNITION
  VBRDI_7_AUTOBREAKFORCARDMASTER VBRDI_7_SOUNDDISABLE VBRDI_7_DISPLAY_AUTOLIGHT
  VBRDI_7_DISPLAY_UP_LIGHTVAL VBRDI_7_DISPLAY_UP_HOUR VBRDI_7_DISPLAY_DOWN_LIGHTVAL
  VBRDI_7_DISPLAY_DOWN_HOUR VBRDI_7_DISPLAY_BRIGHTNEES VBRDI_7_DISPLAY_CONTRAST
  VBRDI_7_DISPLAY_V_0 VBRDI_7_DISPLAY_V_1 VBRDI_7_DISPLAY_V_2 VBRDI_7_DISPLAY_V_3
  VBRDI_7_DISPLAY_V_4 VBRDI_7_DISPLAY_V_5 VBRDI_7_DISPLAY_V_6 VBRDI_7_DISPLAY_V_7
  VBRDI_7_DISPLAY_V_8 VBRDI_7_DISPLAY_V_9 VBRDI_7_DISPLAY_V_10 VBRDI_7_DISPLAY_COLOR
  VBRDI_7_DISPLAY_COLOR_0 VBRDI_7_DISPLAY_COLOR_1 VBRDI_7_DISPLAY_COLOR_2 VBRDI_7_DISPLAY_COLOR_3
  VBRDI_7_DISPLAY_COLOR_4 VBRDI_7_DISPLAY_COLOR_5 VBRDI_7_DISPLAY_COLOR_6 VBRDI_7_DISPLAY_COLOR_7
  ImageUpdateButton CANTCA CANMAIN_SPEED_TCA VIN_CAN_TCA THERMOREGISTER_TIMEOUT
  THERMOREGISTER_ADDR1 THERMOREGISTER_ADDR2 THERMOREGISTER_ADDR3 THERMOREGISTER_ADDR4
  THERMOREGISTER_DESC1 THERMOREGISTER_DESC2 THERMOREGISTER_DESC3 THERMOREGISTER_DESC4
  THERMOREGISTER_DESC5 THERMOREGISTER_DESC6 VBRDI_LLSIF CONFIG_VU_MODEL_group CONFIG_VU_MODEL_man
  CONFIG_VU_MODEL_model VBRDI_5_TIMEOUTDEEPSLEEP VBRDI_485IF isvinexists IMPULSE_DATA_ZERO_MIN
  IMPULSE_DATA_ZERO_MAX IMPULSE_DATA_IMP_MIN IMPULSE_DATA_IMP_MAX IMPULSE_READERROR
  IMPULSE_DATA_OC VBRDI_8_DISABLEERATHCONTROL VIN_CAN1 CANInfo_group CANInfo_fuelLevel
  CANInfo_fuelRate CANInfo_fuelTmp CANInfo_EngOilLevel CANInfo_EngOilPress CANInfo_CoolantLevel
  CANInfo_CoolantTmp CANInfo_EngSpeed CANInfo_VehicleSpeed CANInfo_AccelPedalPos CANInfo_NetBatCur
  CANInfo_BatVolt CANInfo_TotalVehicleDist CANInfo_TotalEngHrs CANInfo_TotalEngCruiseTime
  CANInfo_TotalFuel LLSData_group LLSData_tempercha1 LLSData_level1 LLSData_frequnce1
  LLSData_tempercha2 LLSData_level2 LLSData_frequnce2
]]
-- Label keys of page parts that are not VU values of their own: groups, buttons, fields the
-- script functions unpack from one array parameter, bits of another parameter.
local PAGE_ONLY = [[
  IsCalibration TC KW_Constant ModemTimeoutGroup ModemEmergGroup ImageUpdateButton IMPULSE_READERROR
  GPRMC_w GPRMC_h GPRMC_s GPRMC_t
  NKMInfo_bcd_prodDate NKMInfo_manufacturerName NKMInfo_partNumber NKMInfo_refNumber NKMStatus_bcd_expDate
  Sensor_Impulse Sensor_GPS
  THERMOREGISTER_ADDR1 THERMOREGISTER_ADDR2 THERMOREGISTER_ADDR3 THERMOREGISTER_ADDR4
  THERMOREGISTER_DESC1 THERMOREGISTER_DESC2 THERMOREGISTER_DESC3 THERMOREGISTER_DESC4
  THERMOREGISTER_DESC5 THERMOREGISTER_DESC6
  CONFIG_VU_MODEL_group CONFIG_VU_MODEL_man CONFIG_VU_MODEL_model
  IMPULSE_DATA_ZERO_MIN IMPULSE_DATA_ZERO_MAX IMPULSE_DATA_IMP_MIN IMPULSE_DATA_IMP_MAX
  CANInfo_group CANInfo_fuelLevel CANInfo_fuelRate CANInfo_fuelTmp CANInfo_EngOilLevel CANInfo_EngOilPress
  CANInfo_CoolantLevel CANInfo_CoolantTmp CANInfo_EngSpeed CANInfo_VehicleSpeed CANInfo_AccelPedalPos
  CANInfo_NetBatCur CANInfo_BatVolt CANInfo_TotalVehicleDist CANInfo_TotalEngHrs
  CANInfo_TotalEngCruiseTime CANInfo_TotalFuel
  LLSData_group LLSData_tempercha1 LLSData_level1 LLSData_frequnce1 LLSData_tempercha2 LLSData_level2
  LLSData_frequnce2
]]

-- Identifiers the link uses directly (identification, baud switch, authentication, tunnel,
-- impulse unit, printer): a dictionary entry there would be answered by the wrong code.
local RESERVED = { 2, 256, 262, 375, 514, 518, 535, 768, 1282, 5888 }

local TYPE_MAX = { uint8 = 255, uint16 = 65535, uint32 = 2147483647 }
local TYPES = { uint32 = true, uint16 = true, uint8 = true, sn = true, ia5 = true, cptext = true,
                array = true, dt = true, dt2 = true, date3 = true, date = true }

local function isInteger(v)
  return type(v) == "number" and v == math.floor(v)
end

-- Language keys, when the language file is at hand.
local languageKeys
if languagePath then
  local file = io.open(languagePath, "rb")
  if file then
    languageKeys = {}
    for line in file:lines() do
      local key = line:gsub("^\239\187\191", ""):match("^([^\t]+)\t")
      if key then
        languageKeys[key] = true
      end
    end
    file:close()
  else
    print("note: " .. languagePath .. " not found; language keys not checked")
  end
end

local rows = {}
local function addParameter(...)
  local n = select("#", ...)
  local id, name, typeName, min, max, enumeration, decimals, step = ...
  local where = string.format("row %d (%s)", #rows + 1, tostring(name))
  if n ~= 8 then fail("%s: %d arguments, expected 8", where, n) end
  if not isInteger(id) or id < 0 or id > 0xFFFF then fail("%s: identifier %s", where, tostring(id)) end
  if type(name) ~= "string" or not name:match("^[%a_][%w_]*$") then fail("%s: bad name", where) end
  if not TYPES[typeName] then fail("%s: unknown type %s", where, tostring(typeName)) end
  if not isInteger(min) or not isInteger(max) then fail("%s: min/max not integers", where) end
  if type(enumeration) ~= "string" then fail("%s: enumeration not a string", where) end
  if not isInteger(decimals) or decimals < 0 or decimals > 6 then fail("%s: decimals %s", where, tostring(decimals)) end
  if not isInteger(step) or step < 1 then fail("%s: step %s", where, tostring(step)) end
  rows[#rows + 1] = { id = id, name = name, type = typeName, min = min, max = max,
                      enumeration = enumeration, decimals = decimals, step = step }
end

-- The dictionary host opens no Lua library: the script sees the stand-in and nothing else.
local env = { addParameter = addParameter }
local chunk, err = loadfile(scriptPath, "t", env)
if not chunk then
  print("FAIL: " .. tostring(err))
  os.exit(1)
end
chunk()
if type(env.start) ~= "function" then
  print("FAIL: the script defines no start()")
  os.exit(1)
end
env.start()

local byId, byName, nameCount, tunnelCommand = {}, {}, {}, {}
for _, row in ipairs(rows) do
  if byId[row.id] then
    fail("identifier %d used by %s and %s", row.id, byId[row.id].name, row.name)
  end
  byId[row.id] = row
  nameCount[row.name] = (nameCount[row.name] or 0) + 1
  byName[row.name] = row

  local typeMax = TYPE_MAX[row.type]
  if typeMax and (row.min > row.max or row.min < 0 or row.max > typeMax) then
    fail("%s: limits %d..%d do not fit %s", row.name, row.min, row.max, row.type)
  end
  if row.type == "array" and row.max <= 0 then
    fail("%s: arrays give their length as max", row.name)
  end
  if row.id >= 0x7000 and row.id <= 0x7FFF then
    -- The tunnel carries only the low identifier byte (plus one for a read).
    local command = row.id % 256
    if command % 2 ~= 0 then
      fail("%s: tunnelled identifiers need an even command byte", row.name)
    elseif tunnelCommand[command] then
      fail("%s: tunnel command %d already used by %s", row.name, command, tunnelCommand[command])
    end
    tunnelCommand[command] = row.name
  end
  for _, reserved in ipairs(RESERVED) do
    if row.id == reserved then fail("%s: identifier %d belongs to the link", row.name, row.id) end
  end

  -- "key:label;" entries; the last ";" may be missing.
  local rest = row.enumeration
  while rest ~= "" do
    local key, label, after = rest:match("^(%d+):([^;]*);?(.*)$")
    if not key then
      fail("%s: malformed enumeration at \"%s\"", row.name, rest)
      break
    end
    key = tonumber(key)
    if typeMax and (key < row.min or key > row.max) then
      fail("%s: enumeration key %d outside %d..%d", row.name, key, row.min, row.max)
    end
    if label:sub(1, 1) == "$" then
      if label:sub(1, 3) ~= "$L_" then
        fail("%s: enumeration label %s is not an L_ key", row.name, label)
      elseif languageKeys and not languageKeys[label:sub(2)] then
        fail("%s: language key %s does not exist", row.name, label)
      end
    end
    rest = after
  end
end

for name, count in pairs(nameCount) do
  if count > 1 then fail("name %s defined %d times", name, count) end
end

for _, want in ipairs(REQUIRED) do
  local name, id, typeName = want[1], want[2], want[3]
  local row = byName[name]
  if not row then
    fail("required parameter %s is missing", name)
  else
    if id and row.id ~= id then fail("%s: identifier %d, expected %d", name, row.id, id) end
    if typeName and row.type ~= typeName then fail("%s: type %s, expected %s", name, row.type, typeName) end
  end
end
local pageOnly = {}
for key in PAGE_ONLY:gmatch("%S+") do pageOnly[key] = true end
for key in CALIB_KEYS:gmatch("%S+") do
  if not pageOnly[key] and not byName[key] then
    fail("no parameter for the row label CALIB_%s", key)
  end
end
-- The program switches 532 between one and four bytes.
if byId[532] and byId[532].type ~= "uint8" and byId[532].type ~= "uint32" then
  fail("identifier 532 must start as uint8 or uint32")
end

print(string.format("%d parameters", #rows))
if #failures > 0 then
  for _, f in ipairs(failures) do print("FAIL: " .. f) end
  os.exit(1)
end
print("ok")
