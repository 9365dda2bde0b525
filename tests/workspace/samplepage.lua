-- A sample calibration page in the form the device scripts build theirs: two tabs, rows of
-- every kind, a checkable group, buttons and the error list. The screenshot tool runs it
-- (workspace_screens) to show how a page looks to the workshop master.

function start()
  initInterface(1)

  local main = addPage("$TAB_main", 100)
  addCalibrationLine("x2w y2h w55w h7h W27w", main, "lineedit", "VehicleIdentificationNumber",
                     "$CALIB_VehicleIdentificationNumber", "maxlength=17;uppercase;regex=[A-HJ-NPR-Z0-9]{0,17}")
  addCalibrationLine("x2w y10h w55w h7h W27w", main, "lineedit", "VehicleRegistrationNumber",
                     "$CALIB_VehicleRegistrationNumber", "maxlength=13;uppercase")
  addCalibrationLine("x2w y18h w55w h7h W27w", main, "combobox", "VehicleRegistrationNation",
                     "$CALIB_VehicleRegistrationNation", "")
  addCalibrationLine("x2w y26h w55w h7h W27w", main, "spinbox", "KW_Constant", "$CALIB_KW_Constant", "emitevent")
  addCalibrationLine("x2w y34h w55w h7h W27w", main, "spinbox", "L_TyreCircumference",
                     "$CALIB_L_TyreCircumference", "")
  addCalibrationLine("x2w y42h w55w h7h W27w", main, "doublespinbox", "TyreSize", "$CALIB_TyreSize", "")
  addCalibrationLine("x2w y50h w55w h7h W27w", main, "datetimeedit", "CalibrationDate", "$CALIB_CalibrationDate",
                     "format=dd.MM.yyyy HH:mm")
  addCalibrationLine("x2w y58h w55w h7h W27w", main, "datetimeedit", "NextCalibrationDate",
                     "$CALIB_NextCalibrationDate", "format=dd.MM.yyyy")
  addCalibrationLine("x2w y66h w55w h7h W27w", main, "gmtspinbox", "TimeZone", "UTC offset, h:mm", "")
  addCalibrationLine("x2w y74h w55w h7h W27w", main, "lineedit", "VUSerialNumber", "$CALIB_VUSerialNumber",
                     "readonly")
  addCalibrationLine("x2w y84h w55w h7h", main, "checkbox", "USEB6", "$CALIB_USEB6", "")

  local can = addGroup("x60w y2h w38w h34h", main, "CAN_MAIN_USE", "$CALIB_CAN_MAIN_USE", "checkable;emitevent")
  -- Inside a group the formulas still count page units and percent of the page width.
  addCalibrationLine("x1w y6h w35w h7h W15w", can, "combobox", "CANSpeed", "$CALIB_VBRDI_2_CANMAIN_SPEED", "")
  addCalibrationLine("x1w y15h w35w h7h W15w", can, "spinbox", "CANTimeout",
                     "$CALIB_VBRDI_2_CANMAIN_RESET_HEARTBIT_TIMEOUT", "wordwrap")
  addCalibrationLine("x1w y24h w35w h7h", can, "checkbox", "UseDM1", "$CALIB_VBRDI_2_CANMAIN_useDM1", "")

  addButton("x60w y40h w18w h9h", "changeL", main, "$LABEL_CTYRE_title", "")
  addButton("x80w y40h w18w h9h", "showCalibration", main, "$LABEL_MEASURE_title", "")
  addCalibrationLine("x60w y52h w38w h20h", main, "label", "Hint", "$L_IMPULSE_DEFAULT_PARAM", "wordwrap")

  local errors = addPage("$TAB_errors", 100)
  addCalibrationLine("x0 y0 w100w h85h", errors, "errorlist", "VUErrors", "", "")
  addButton("x70w y88h w30w h10h", "clearErrors", errors, "$L_ERROR_ErrClear", "")

  setComboBoxEnumeration("CANSpeed", "125:125 kbit/s;250:250 kbit/s;500:500 kbit/s")

  -- Values as they arrive from the tachograph; rows the VU has not answered stay gray.
  setValue("VehicleIdentificationNumber", "XTA21099071234567")
  setEnabled("VehicleIdentificationNumber", 1)
  setValue("VehicleRegistrationNumber", "A123BC77")
  setEnabled("VehicleRegistrationNumber", 1)
  setValue("VehicleRegistrationNation", "RUS")
  setEnabled("VehicleRegistrationNation", 1)
  setValue("KW_Constant", 8000)
  setEnabled("KW_Constant", 1)
  setValue("L_TyreCircumference", 3250)
  setEnabled("L_TyreCircumference", 0)
  setValue("TyreSize", 2254)
  setEnabled("TyreSize", 1)
  setValue("CalibrationDate", 1552645230)
  setEnabled("CalibrationDate", 1)
  setEnabled("NextCalibrationDate", 1)
  setValue("TimeZone", 180)
  setEnabled("TimeZone", 1)
  setValue("VUSerialNumber", "00123456/03 19/07/FA")
  setEnabled("VUSerialNumber", 1)
  setValue("USEB6", 1)
  setEnabled("USEB6", 1)
  setValue("CAN_MAIN_USE", 1)
  setValue("CANSpeed", 250)
  setEnabled("CANSpeed", 1)
  setValue("CANTimeout", 30)
  setEnabled("CANTimeout", 1)
  setEnabled("UseDM1", 1)
  return 0
end

function event(name, value, text)
  return 0
end
