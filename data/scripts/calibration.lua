-- Calibration (periodic inspection or after a repair): the vehicle and calibration data, the
-- VU and crypto-module identification, the speed sensor and the VU's error list on tabbed
-- pages. Write stamps the calibration date, sets the VU clock and the workshop number, and
-- ends with the calibration message (file saved, documents offered). The shared machinery
-- (events, jobs, layout, the write sequence) is in common.lua.

MODE = { name = "calibration", tabbed = true, stamp = { "CalibrationDate" } }

local DATE = "format=dd.MM.yyyy"

local MAIN = {
  title = "$TAB_main",
  items = {
    { "lineedit", "VehicleIdentificationNumber", props = "maxlength=17;uppercase;regex=[A-Za-z0-9]{0,17}", long = true },
    { "lineedit", "VehicleRegistrationNumber", props = "maxlength=13;uppercase" },
    { "combobox", "VehicleRegistrationNation" },
    { "lineedit", "TyreSize", props = "maxlength=15;uppercase" },
    { "spinbox", "L_TyreCircumference" },
    { button = "changeL", title = "$LABEL_CTYRE_title", icon = "images/calculatetyre.png" },
    { "spinbox", "W_VehicleCharacteristicConstant", props = "emitevent", long = true },
    { button = "showCalibration", title = "$LABEL_MEASURE_title", icon = "images/gauge2.png" },
    { "spinbox", "K_ConstantOfRecordingEquipment", readonly = true, follow = true, long = true },
    { "spinbox", "SpeedAuthorised" },
    { "doublespinbox", "HighResOdometer", readonly = true },
    { "spinbox", "TeethOfPhonicWheel", when = kv.family1 },
    { "combobox", "CHANGECALIBRATIONDATES", when = kv.family1 },
    { "combobox", "isvinexists", readonly = true, hidden = true },
    { column = 2 },
    { "datetimeedit", "CurrentDateTime", readonly = true, clock = true, props = kv.DATE_TIME, long = true },
    { "datetimeedit", "InstallationDate", readonly = true, props = DATE },
    { "datetimeedit", "CalibrationDate", readonly = true, props = DATE },
    { "datetimeedit", "NextCalibrationDate", props = DATE .. ";calendarpopup" },
    { "datetimeedit", "RegistrationDate", props = DATE .. ";calendarpopup", when = kv.family1 },
    { "spinbox", "NextVisitWeeks", when = kv.family1, long = true },
    { "lineedit", "FBUNumber", readonly = true, noread = true },
    { "checkbox", "USEB6" },
    { "spinbox", "VUB6Constant" },
    { "checkbox", "USEB7" },
    { "spinbox", "VUB7Constant" },
    { button = "changeB6B7", title = "$LABEL_B6B7_title", when = kv.family1 },
  },
}

local IDENTIFICATION = {
  title = "$TAB_nkm",
  items = {
    { group = "$CALIB_TC", rows = {
      { "lineedit", "VUSerialNumber", readonly = true, long = true },
      { "lineedit", "VUPartNumber", readonly = true, long = true },
      { "lineedit", "VUSoftwareVersion", readonly = true },
      { "lineedit", "VUManufacturer", readonly = true },
    } },
    { "lineedit", "SensorSerianNumber", readonly = true },
    { "lineedit", "SensorApprovalNumber", readonly = true },
    { "datetimeedit", "SensorPairedDateTime", readonly = true, props = "format=dd.MM.yyyy HH:mm" },
    { "spinbox", "PairingStatus", readonly = true, when = kv.family1 },
    { button = "PairingStart", title = "$CALIB_PairingStart", icon = "images/connect.png", when = kv.family1 },
    -- kept for the documents (calibration file), not shown
    { "lineedit", "ECUSerialNumber", hidden = true, readonly = true },
    { "lineedit", "SystemSupplierECUHardwareNumber", hidden = true, readonly = true },
    { "lineedit", "SystemSupplierECUSoftwareNumber", hidden = true, readonly = true },
    { "spinbox", "VBRDI_2_ELECTRVER", hidden = true, readonly = true },
    { column = 2 },
    { group = "$CALIB_NKMInfo", rows = {
      { "lineedit", "NKMInfo_partNumber", readonly = true },
      { "lineedit", "NKMInfo_refNumber", readonly = true },
      { "lineedit", "NKMInfo_manufacturerName", readonly = true },
      { "datetimeedit", "NKMInfo_bcd_prodDate", readonly = true, props = DATE, long = true },
    } },
    { group = "$CALIB_NKMStatus", rows = {
      { "datetimeedit", "NKMStatus_bcd_expDate", readonly = true, props = DATE },
    } },
  },
}

function MODE.pages(id)
  return { MAIN, IDENTIFICATION, kv.errorsPage() }
end

MODE.write = kv.writeCalibration
MODE.readFinished = kv.proposeDates
