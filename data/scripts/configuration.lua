-- Configuration mode: every setting of the VU on tabbed pages, as far as the identified
-- hardware has it. Values are read when the mode opens and on "startRefresh"; Write sends
-- what the master changed. The shared machinery (events, jobs, layout) is in common.lua.

MODE = { name = "configuration", tabbed = true }

local MAIN = {
  title = "$TAB_main",
  items = {
    { group = "$CALIB_CONFIG_VU_MODEL_group", rows = {
      { "lineedit", "VUSerialNumber", readonly = true, long = true },
      { "lineedit", "VUPartNumber", readonly = true, long = true },
      { "lineedit", "VUSoftwareVersion", readonly = true },
      { "lineedit", "VUManufacturer", readonly = true },
      { "spinbox", "SW_INNER_VERSION", readonly = true },
      { "spinbox", "CONFIG_VU_MODEL", readonly = true, label = "$CALIB_CONFIG_VU_MODEL_model" },
      { "spinbox", "VUComposition", readonly = true },
    } },
    -- kept for the documents (calibration file), not shown
    { "lineedit", "ECUSerialNumber", hidden = true, readonly = true },
    { "lineedit", "SystemSupplierECUHardwareNumber", hidden = true, readonly = true },
    { "lineedit", "SystemSupplierECUSoftwareNumber", hidden = true, readonly = true },
    { "spinbox", "VBRDI_2_ELECTRVER", hidden = true, readonly = true },
    { "lineedit", "VehicleIdentificationNumber", props = "maxlength=17;uppercase;regex=[A-Za-z0-9]{0,17}", long = true },
    { "lineedit", "VehicleRegistrationNumber", props = "maxlength=13;uppercase" },
    { "combobox", "VehicleRegistrationNation" },
    { "combobox", "isvinexists", readonly = true, hidden = true },
    { button = "logoImageUpdate", title = "$CALIB_ImageUpdateButton", icon = "images/upload.png", when = kv.family1 },
    { button = "chooseSNUpdateFile", title = "$L_BUTTON_UpdateFW", icon = "images/update.png" },
    { column = 2 },
    { "datetimeedit", "CurrentDateTime", readonly = true, clock = true, props = kv.DATE_TIME, long = true },
    { "spinbox", "W_VehicleCharacteristicConstant", props = "emitevent", long = true },
    { button = "showCalibration", title = "$LABEL_MEASURE_title", icon = "images/gauge2.png" },
    { "spinbox", "K_ConstantOfRecordingEquipment", readonly = true, follow = true, long = true },
    { "spinbox", "L_TyreCircumference" },
    { button = "changeL", title = "$LABEL_CTYRE_title", icon = "images/calculatetyre.png" },
    { "checkbox", "USEB6" },
    { "spinbox", "VUB6Constant" },
    { "checkbox", "USEB7" },
    { "spinbox", "VUB7Constant" },
    { button = "changeB6B7", title = "$LABEL_B6B7_title", when = kv.family1 },
  },
}

local CAN = {
  title = "$TAB_can", family1 = true,
  items = {
    { "checkbox", "CAN_MAIN_USE" },
    { "combobox", "VBRDI_2_CANMAIN_SPEED" },
    { "combobox", "VBRDI_2_CANMAIN_PROTOCOL" },
    { "spinbox", "VBRDI_2_CANMAIN_CHANEL" },
    { "spinbox", "VBRDI_2_CANMAIN_SAMPLEPOINT" },
    { "spinbox", "VBRDI_2_CANMAIN_SAMPLEMODE" },
    { "spinbox", "VBRDI_2_CANMAIN_SJW", long = true },
    { "spinbox", "VBRDI_2_CANMAIN_FRAME_TIMEOUT_FACTOR", long = true },
    { "combobox", "VBRDI_2_CANMAIN_useTCO2" },
    { "combobox", "VBRDI_2_CANMAIN_useTCO3" },
    { "combobox", "VBRDI_2_CANMAIN_useTCO4" },
    { "combobox", "VBRDI_2_CANMAIN_useDM1" },
    { "combobox", "VBRDI_2_CANMAIN_useDM1light", long = true },
    { "spinbox", "VBRDI_2_CANMAIN_RESET_HEARTBIT_TIMEOUT", long = true },
    { column = 2 },
    { "spinbox", "VBRDI_2_CANMAIN_NERROR_BEFORE_WARNING", long = true },
    { "spinbox", "VBRDI_2_CANMAIN_TIMEOUT_IFERROR_RECONNECT", long = true },
    { "checkbox", "VIN_CAN1" },
    { "checkbox", "CAN_SECOND_USE", hw = 2 },
    { "combobox", "VBRDI_2_CANSECOND_SPEED", hw = 2 },
    { "combobox", "VBRDI_2_CANSECOND_PROTOCOL", hw = 2 },
    { "spinbox", "VBRDI_2_CANSECOND_CHANEL", hw = 2 },
    { "spinbox", "VBRDI_2_CANSECOND_SAMPLEPOINT", hw = 2 },
    { "spinbox", "VBRDI_2_CANSECOND_SAMPLEMODE", hw = 2 },
    { "spinbox", "VBRDI_2_CANSECOND_SJW", hw = 2, long = true },
    { "spinbox", "VBRDI_2_CANSECOND_FRAME_TIMEOUT_FACTOR", hw = 2, long = true },
    { "spinbox", "VBRDI_2_CANSECOND_NERROR_BEFORE_WARNING", hw = 2, long = true },
    { "spinbox", "VBRDI_2_CANSECOND_TIMEOUT_IFERROR_RECONNECT", hw = 2, long = true },
    { "checkbox", "CANTCA", hw = 2 },
    { "combobox", "CANMAIN_SPEED_TCA", hw = 2 },
    { "checkbox", "VIN_CAN_TCA", hw = 2 },
    { "combobox", "CAN_IFBLOCK", hw = 2, long = true },
  },
}

local MODEM = {
  title = "$TAB_modem", family1 = true, hw = 2, key = "ModemUsed",
  items = {
    { "checkbox", "ModemUsed" },
    { "combobox", "ModemProtocol" },
    { "lineedit", "ModemPIN", props = "maxlength=8;password;regex=[0-9]{0,8}" },
    { "lineedit", "ModemAPN", props = "maxlength=64" },
    { "lineedit", "ModemLogin", props = "maxlength=32" },
    { "lineedit", "ModemPassword", props = "maxlength=32;password" },
    { "lineedit", "ModemGlonassURL", props = "maxlength=64", long = true },
    { "lineedit", "ModemMonitorURL", props = "maxlength=64", long = true },
    { "checkbox", "ModemUpdateEnabled" },
    { column = 2 },
    { group = "$CALIB_ModemTimeoutGroup", rows = {
      { "spinbox", "ModemTimeout1", long = true },
      { "spinbox", "ModemTimeout2", long = true },
      { "spinbox", "ModemTimeout3" },
    } },
    { group = "$CALIB_ModemEmergGroup", rows = {
      { "spinbox", "ModemSpeedMsg", long = true },
      { "spinbox", "ModemAngleMsg", long = true },
    } },
  },
}

local HELPER = {
  title = "$TAB_helper", family1 = true, hw = 3, key = "USE_HELPER",
  items = {
    { "checkbox", "USE_HELPER" },
    { "doublespinbox", "HELPER_MAX_ACC_INC", long = true },
    { "doublespinbox", "HELPER_MAX_ACC_DEC", long = true },
    { "doublespinbox", "HELPER_MAX_ACC_TAN", long = true },
    { "combobox", "HELPER_TIME_RULE", long = true },
    { column = 2 },
    { "spinbox", "HELPER_DRIVEN_MOUNT" },
    { "spinbox", "HELPER_DRIVEN_CITY" },
    { "spinbox", "HELPER_NONSTOPDRIVING" },
    { "spinbox", "HELPER_UPLOADDATAEVERYPERIOD" },
  },
}

local DISPLAY = {
  title = "$TAB_display", family1 = true, hw = 5,
  items = {
    { "combobox", "VUBrightnessConfig" },
    { "combobox", "VUBacklightControl" },
    { "combobox", "VUTripReset" },
    { "spinbox", "VBRDI_7_DISPLAY_BRIGHTNEES" },
    { "spinbox", "VBRDI_7_DISPLAY_CONTRAST" },
    { "spinbox", "VBRDI_7_DISPLAY_COLOR" },
    { "combobox", "VBRDI_7_SOUNDDISABLE" },
    -- the colours of its display
    { group = "$CALIB_VBRDI_7_DISPLAY_COLOR", compact = true, rows = {
      { "spinbox", "VBRDI_7_DISPLAY_COLOR_0" },
      { "spinbox", "VBRDI_7_DISPLAY_COLOR_1" },
      { "spinbox", "VBRDI_7_DISPLAY_COLOR_2" },
      { "spinbox", "VBRDI_7_DISPLAY_COLOR_3" },
      { "spinbox", "VBRDI_7_DISPLAY_COLOR_4" },
      { "spinbox", "VBRDI_7_DISPLAY_COLOR_5" },
      { "spinbox", "VBRDI_7_DISPLAY_COLOR_6" },
      { "spinbox", "VBRDI_7_DISPLAY_COLOR_7" },
    } },
    { column = 2 },
    { "checkbox", "VBRDI_7_DISPLAY_AUTOLIGHT" },
    { "spinbox", "VBRDI_7_DISPLAY_UP_LIGHTVAL" },
    { "spinbox", "VBRDI_7_DISPLAY_UP_HOUR" },
    { "spinbox", "VBRDI_7_DISPLAY_DOWN_LIGHTVAL" },
    { "spinbox", "VBRDI_7_DISPLAY_DOWN_HOUR" },
    -- the screens the VU cycles through
    { group = "", compact = true, rows = {
      { "spinbox", "VBRDI_7_DISPLAY_V_0" },
      { "spinbox", "VBRDI_7_DISPLAY_V_1" },
      { "spinbox", "VBRDI_7_DISPLAY_V_2" },
      { "spinbox", "VBRDI_7_DISPLAY_V_3" },
      { "spinbox", "VBRDI_7_DISPLAY_V_4" },
      { "spinbox", "VBRDI_7_DISPLAY_V_5" },
      { "spinbox", "VBRDI_7_DISPLAY_V_6" },
      { "spinbox", "VBRDI_7_DISPLAY_V_7" },
      { "spinbox", "VBRDI_7_DISPLAY_V_8" },
      { "spinbox", "VBRDI_7_DISPLAY_V_9" },
      { "spinbox", "VBRDI_7_DISPLAY_V_10" },
    } },
  },
}

-- The communication unit (behind the VU, reached through its tunnel).
local ULUNIT = {
  title = "$TAB_ulunit", family1 = true, hw = 2,
  items = {
    { group = "$CALIB_UL_VERSIONS_group", compact = true, rows = {
      { "lineedit", "UL_VERSIONBOOT_t", readonly = true },
      { "lineedit", "UL_VERSIONPROC_t", readonly = true },
      { "lineedit", "UL_VERSIONBOOTCOP_t", readonly = true },
      { "lineedit", "UL_VERSIONCOP_t", readonly = true },
    } },
    { group = "$CALIB_UL_SIMSETTINGS_group", rows = {
      { "lineedit", "UL_SIM_LOGIN", props = "maxlength=64" },
      { "lineedit", "UL_SIM_PASSWORD", props = "maxlength=64;password" },
      { "lineedit", "UL_SIM_PIN", props = "maxlength=8;password;regex=[0-9]{0,8}" },
      { "lineedit", "UL_SIM_APN", props = "maxlength=64" },
    } },
    { column = 2 },
    { group = "$CALIB_UL_GLONASSSETTINGS_group", rows = {
      { "lineedit", "UL_GLONASS_SERVER", props = "maxlength=128" },
      { "spinbox", "UL_GLONASS_PORT" },
    } },
    { group = "$CALIB_UL_WIFISETTINGS_group", rows = {
      { "checkbox", "UL_WIFI_USE" },
      { "lineedit", "UL_WIFI_SSID", props = "maxlength=64" },
      { "lineedit", "UL_WIFI_PASSWORD", props = "maxlength=64;password" },
    } },
    { group = "$CALIB_UL_FTPSETTINGS_group", rows = {
      { "lineedit", "UL_FTP_HOST", props = "maxlength=64" },
      { "lineedit", "UL_FTP_LOGIN", props = "maxlength=64" },
      { "lineedit", "UL_FTP_PASSWORD", props = "maxlength=64;password" },
    } },
  },
}

local GPS = {
  title = "$TAB_gps", family1 = true, hw = 2,
  items = {
    { group = "$CALIB_GPRMC", rows = {
      { "datetimeedit", "GPRMC_t", readonly = true, props = kv.DATE_TIME },
      { "lineedit", "GPRMC_s", readonly = true },
      { "lineedit", "GPRMC_w", readonly = true },
      { button = "updateGPS", title = "$L_ERROR_ErrUpdate", icon = "images/update.png" },
    } },
  },
}

local EXTERNAL = {
  title = "$TAB_extdevices", family1 = true, hw = 2,
  items = {
    { "combobox", "VBRDI_LLSIF", long = true },
    { "combobox", "VBRDI_485IF" },
    { "spinbox", "FUEL_FUELMETERIDX1", long = true },
    { "spinbox", "FUEL_FUELMETERIDX2", long = true },
    { "spinbox", "FUEL_UPLOADTIMEOUT", long = true },
    { "spinbox", "FUEL_UPLOADTIMEOUT_IDLE", long = true },
    { group = "$CALIB_LLSData_group", compact = true, rows = {
      { "lineedit", "LLSData_tempercha1", readonly = true },
      { "lineedit", "LLSData_level1", readonly = true },
      { "lineedit", "LLSData_frequnce1", readonly = true },
      { "lineedit", "LLSData_tempercha2", readonly = true },
      { "lineedit", "LLSData_level2", readonly = true },
      { "lineedit", "LLSData_frequnce2", readonly = true },
    } },
    { column = 2 },
    { group = "$CALIB_CANInfo_group", compact = true, rows = {
      { "lineedit", "CANInfo_fuelLevel", readonly = true },
      { "lineedit", "CANInfo_fuelRate", readonly = true },
      { "lineedit", "CANInfo_fuelTmp", readonly = true },
      { "lineedit", "CANInfo_EngOilLevel", readonly = true },
      { "lineedit", "CANInfo_EngOilPress", readonly = true },
      { "lineedit", "CANInfo_CoolantLevel", readonly = true },
      { "lineedit", "CANInfo_CoolantTmp", readonly = true },
      { "lineedit", "CANInfo_EngSpeed", readonly = true },
      { "lineedit", "CANInfo_VehicleSpeed", readonly = true },
      { "lineedit", "CANInfo_AccelPedalPos", readonly = true },
      { "lineedit", "CANInfo_NetBatCur", readonly = true },
      { "lineedit", "CANInfo_BatVolt", readonly = true },
      { "lineedit", "CANInfo_TotalVehicleDist", readonly = true },
      { "lineedit", "CANInfo_TotalEngHrs", readonly = true },
      { "lineedit", "CANInfo_TotalEngCruiseTime", readonly = true },
      { "lineedit", "CANInfo_TotalFuel", readonly = true },
      { button = "updateCANLLSInfo", title = "$L_updateCANLLSInfo", icon = "images/update.png" },
    } },
  },
}

local THERMO = {
  title = "$TAB_thermoregister", family1 = true, hw = 5,
  items = {
    { "spinbox", "THERMOREGISTER_TIMEOUT" },
    { group = "$THERMOREGISTER_GROUP", rows = {
      { "spinbox", "THERMOREGISTER_ADDR1" },
      { "spinbox", "THERMOREGISTER_ADDR2" },
      { "spinbox", "THERMOREGISTER_ADDR3" },
      { "spinbox", "THERMOREGISTER_ADDR4" },
    } },
    { column = 2 },
    { "lineedit", "THERMOREGISTER_DESC1", props = "maxlength=20" },
    { "lineedit", "THERMOREGISTER_DESC2", props = "maxlength=20" },
    { "lineedit", "THERMOREGISTER_DESC3", props = "maxlength=20" },
    { "lineedit", "THERMOREGISTER_DESC4", props = "maxlength=20" },
    { "lineedit", "THERMOREGISTER_DESC5", props = "maxlength=20" },
    { "lineedit", "THERMOREGISTER_DESC6", props = "maxlength=20" },
  },
}

local PHONE = {
  title = "$TAB_phone", family1 = true, hw = 5,
  items = {
    { "lineedit", "PHONE_PHONENUMBER", props = "maxlength=20;regex=[+0-9]{0,20}" },
    { "spinbox", "PHONE_VOLUMELEVEL" },
    { "spinbox", "PHONE_MICINC" },
    { "spinbox", "PHONE_CALLMELODY" },
    { column = 2 },
    { "spinbox", "PHONE_BEEPSTOAUTOANSWER" },
    { "combobox", "PHONE_CANANSWERWHILEDRIVEING", long = true },
    { "spinbox", "PHONE_MAXTIME", long = true },
  },
}

local OTHER = {
  title = "$TAB_other", family1 = true,
  items = {
    { "doublespinbox", "VBRDI_2_SENSOR_ZERO_VOLTAGE_LEVEL", long = true },
    { "combobox", "VBRDI_2_SENSOR_VOUTuseSUPERVISOR" },
    { "spinbox", "VUSensorUsage" },
    { "spinbox", "VURPMSource" },
    { "spinbox", "DProtocol" },
    { "combobox", "D7Protocol" },
    { "combobox", "OutputShaft", long = true },
    { "combobox", "TCO1_Period" },
    { "spinbox", "TCO1_Prioriry" },
    { "combobox", "ResetHeartBeatMessage", long = true },
    { "combobox", "VUCANBaudrate" },
    { "combobox", "VUCANFormat" },
    { column = 2 },
    { "combobox", "VBRDI_2_CURRENT_LANGUAGE" },
    { "spinbox", "VBRDI_2_PRINTER_CONTRAST" },
    { "combobox", "VBRDI_2_PRINTER_LE" },
    { button = "TestPrint", title = "$L_TestPrint", icon = "images/printer_view.png" },
    { "spinbox", "VBRDI_5_TIMEOUTDEEPSLEEP", hw = 2, long = true },
    { "spinbox", "VBRDI_6_SELECTDAYUPLOAD", hw = 2 },
    { "combobox", "VBRDI_8_DISABLEERATHCONTROL", hw = 2 },
    { "checkbox", "VBRDI_7_AUTODUTYTYPE", hw = 3, long = true },
    { "spinbox", "VBRDI_7_AUTODUTYTYPE_IDLE", hw = 3 },
    { "spinbox", "VBRDI_7_AUTODUTYTYPE_RDY", hw = 3 },
    { "spinbox", "VBRDI_7_AUTODUTYTYPE_WORK", hw = 3 },
    { "spinbox", "VBRDI_7_AUTODUTYTYPE_NOTYPE", hw = 3 },
    { "combobox", "VBRDI_7_AUTOBREAKWITHOUTIGNITION", hw = 3, long = true },
    { "combobox", "VBRDI_7_AUTOBREAKFORCARDMASTER", hw = 3, long = true },
  },
}

function MODE.pages(id)
  return { MAIN, CAN, MODEM, ULUNIT, HELPER, DISPLAY, GPS, EXTERNAL, THERMO, PHONE, OTHER, kv.impulsePage(), kv.errorsPage() }
end

function MODE.write()
  local items = kv.prepareWrite(nil)
  if not items then return end
  -- Nothing changed: nothing is written and no file saved.
  if #items == 0 then
    showMessage("$L_Configuration", "$L_NothingToWrite", 0, 0)
    return
  end
  kv.confirmWrite(items, function()
    kv.writeJob(items, function(ok)
      if ok then
        showMessage("$L_Configuration", "$L_ConfigurationOK", 3, 0)
      else
        showMessage("$L_MSG_Error", "$MSG_WritingError", 1, 0)
      end
    end)
  end)
end
