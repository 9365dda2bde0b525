-- Quick calibration at the first turn-on of a VU in a vehicle: one page with the vehicle and
-- calibration data and the identification of the VU and its crypto module. Write stamps
-- the installation and calibration dates, sets the VU clock and the workshop number, and
-- ends with the calibration message (file saved, documents offered). The shared machinery
-- (events, jobs, layout, the write sequence) is in common.lua.

MODE = { name = "firstturnon", tabbed = false, stamp = { "InstallationDate", "CalibrationDate" } }

local DATE = "format=dd.MM.yyyy"

local PAGE = {
  title = "",
  items = {
    { "lineedit", "VehicleIdentificationNumber", props = "maxlength=17;uppercase;regex=[A-Za-z0-9]{0,17}" },
    { "lineedit", "VehicleRegistrationNumber", props = "maxlength=13;uppercase" },
    { "combobox", "VehicleRegistrationNation" },
    { "lineedit", "TyreSize", props = "maxlength=15;uppercase" },
    { "spinbox", "L_TyreCircumference" },
    { button = "changeL", title = "$LABEL_CTYRE_title", icon = "images/calculatetyre.png" },
    { "spinbox", "W_VehicleCharacteristicConstant", props = "emitevent" },
    { button = "showCalibration", title = "$LABEL_MEASURE_title", icon = "images/gauge2.png" },
    { "spinbox", "K_ConstantOfRecordingEquipment", readonly = true, follow = true },
    { "spinbox", "SpeedAuthorised" },
    { "doublespinbox", "HighResOdometer" },
    { button = "changeB6B7", title = "$LABEL_B6B7_title", when = kv.family1 },
    -- the B6/B7 dialog takes and gives these through the page
    { "checkbox", "USEB6", hidden = true },
    { "checkbox", "USEB7", hidden = true },
    { "spinbox", "VUB6Constant", hidden = true },
    { "spinbox", "VUB7Constant", hidden = true },
    { "combobox", "isvinexists", readonly = true, hidden = true },
    { column = 2 },
    { "datetimeedit", "CurrentDateTime", readonly = true, clock = true, props = kv.DATE_TIME },
    { "datetimeedit", "InstallationDate", readonly = true, props = DATE },
    { "datetimeedit", "CalibrationDate", readonly = true, props = DATE },
    { "datetimeedit", "NextCalibrationDate", props = DATE .. ";calendarpopup" },
    { "lineedit", "FBUNumber", readonly = true, noread = true },
    { "lineedit", "VUSerialNumber", readonly = true },
    { "lineedit", "VUPartNumber", readonly = true },
    { "lineedit", "VUSoftwareVersion", readonly = true },
    { "lineedit", "VUManufacturer", readonly = true },
    { "lineedit", "NKMInfo_partNumber", readonly = true },
    { "lineedit", "NKMInfo_refNumber", readonly = true },
    { "datetimeedit", "NKMStatus_bcd_expDate", readonly = true, props = DATE },
    -- kept for the documents (calibration file), not shown
    { "lineedit", "ECUSerialNumber", hidden = true, readonly = true },
    { "lineedit", "SystemSupplierECUHardwareNumber", hidden = true, readonly = true },
    { "spinbox", "VBRDI_2_ELECTRVER", hidden = true, readonly = true },
    { "lineedit", "NKMInfo_manufacturerName", hidden = true, readonly = true },
  },
}

function MODE.pages(id)
  return { PAGE }
end

MODE.write = kv.writeCalibration
MODE.readFinished = kv.proposeDates
