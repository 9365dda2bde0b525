-- Parameter dictionary of the Miravo family.
--
-- start() hands every row of PARAMETERS to the program with
--   addParameter(id, name, type, min, max, enumeration, decimals, step)
--
-- Columns of a row:
--   id     16-bit identifier. Family-1 VUs number their own data with small identifiers
--          (sent low byte first); the data the tachograph regulation names uses the
--          standard identifiers 0xF1xx (ECU identification) and 0xF9xx (calibration data).
--          0x7000 to 0x7FFF reach the communication unit through the VU's tunnel.
--   name   the key of scripts, page elements and calibration files; a row of the
--          calibration pages takes its label from "$CALIB_" .. name.
--   type   uint32, uint16, uint8, sn, ia5, cptext, array, dt, dt2, date3, date.
--   min    lowest value a page accepts (stored units). For ia5 and cptext: the fixed field
--          length in bytes (cptext counts its code-page byte); a negative length is an upper
--          bound on a field the VU takes in any length. 0 for arrays and times.
--   max    highest value a page accepts; for arrays the length the VU delivers.
--   enum   combo-box items "key:label;" (labels are language keys), "" for none.
--   dec    decimal places of the display: shown = stored / 10^dec.
--   step   spin-box step in stored units.
--
-- Keep one row per identifier and per name; tests/scripts check both.
--
-- On no page of the three modes (every other name is on one; tests/modescripts checks both):
--   CalibrationImpuls  a time the VU keeps (type dt); the language files have no row text for it
--   FUEL_CANSETUP  a switch (0/1) the VU answers by its hardware; no row text for it either
--   VBRDI_5_CARDREADER1STATE  state of the two card slots; parseCardReaderData unpacks it, but
--   VBRDI_5_CARDREADER2STATE  the language files have no row texts for its parts
--   UL_STATISTICS  the communication unit's counters and the readings of its inputs,
--   UL_INPUTDATA  interfaces and temperature sensors: diagnostics, not settings (parseULData
--   UL_INTERFACEDATA  unpacks them); the language files have no row texts for them
--   UL_SETUPSECONDPROC_PASSCNT  (see above)
--   UL_SETUPSECONDPROC_TSENSORS  (see above)

local ONOFF = "0:$L_Off;1:$L_On;"
local YESNO = "0:$L_No;1:$L_Yes;"
local CANSPEED = "0:100 kbit/s;1:125 kbit/s;2:250 kbit/s;3:500 kbit/s;4:1000 kbit/s;"
local CANFORMAT = "0:$L_11bit;1:$L_29bit;"
local TCO1PERIOD = "0:$L_20ms;1:$L_50ms;"
local LANGUAGE = "0:$L_Russian;1:$L_English;"
local D7PROTOCOL = "0:$L_D7_Speed1323;1:$L_D7_Diagnostic;"
local TIMERULE = "0:$L_HELPER_TIME_RULE_E;1:$L_HELPER_TIME_RULE_15;"
local CANIFBLOCK = "0:$L_CAN_IFBLOCK_FULL;1:$L_CAN_IFBLOCK_FUEL;"
local MODEMPROTOCOL = "0:$L_ModemProtocol_Main;1:$L_ModemProtocol_Main2;2:$L_ModemProtocol_285;3:$L_ModemProtocol_285Tacho;"
local LLSIF = "0:$L_VBRDI_LLSIF_NO;1:$L_VBRDI_LLSIF_RS485;2:$L_VBRDI_LLSIF_RS232;3:$L_VBRDI_LLSIF_ANALOG;"
local RS485IF = "0:$L_VBRDI_485IF_FUEL_N;1:$L_VBRDI_485IF_FUEL;2:$L_VBRDI_485IF_ENDS;3:$L_VBRDI_485IF_SCOUT;4:$L_VBRDI_485IF_UNIVERSAL;5:$L_VBRDI_485IF_DT1;6:$L_VBRDI_485IF_AS;"
local BRIGHTNESS = "0:$L_Brightness_Manual;1:$L_On;"
local TRIPRESET = "0:$L_TripReset_Manual;1:$L_On;"

local U32MAX = 2147483647 -- spin boxes hold signed 32-bit values

local PARAMETERS = {
  -- id      name                                        type      min     max      enum           dec step
  -- VU identification (read by identification and shown on the pages)
  { 18,     "VUSerialNumber",                            "sn",     0,      0,       "",            0, 1 },
  { 19,     "VUSoftwareVersion",                         "ia5",    0,      0,       "",            0, 1 },
  { 22,     "VUComposition",                             "uint8",  0,      255,     "",            0, 1 },
  { 288,    "VBRDI_2_ELECTRVER",                         "uint8",  0,      255,     "",            0, 1 },
  { 361,    "SW_INNER_VERSION",                          "uint32", 0,      U32MAX,  "",            0, 1 },
  { 600,    "CONFIG_VU_MODEL",                           "uint32", 0,      U32MAX,  "",            0, 1 },
  { 0xF187, "VUPartNumber",                              "ia5",    16,     0,       "",            0, 1 },
  { 0xF18A, "VUManufacturer",                            "cptext", 36,     0,       "",            0, 1 },
  { 0xF18C, "ECUSerialNumber",                           "ia5",    0,      0,       "",            0, 1 },
  { 0xF192, "SystemSupplierECUHardwareNumber",           "ia5",    0,      0,       "",            0, 1 },
  { 0xF195, "SystemSupplierECUSoftwareNumber",           "ia5",    0,      0,       "",            0, 1 },
  { 0xF19A, "FBUNumber",                                 "array",  0,      10,      "",            0, 1 },

  -- Calibration data of the tachograph regulation
  { 0xF90B, "CurrentDateTime",                           "dt2",    0,      0,       "",            0, 1 },
  { 0xF912, "HighResOdometer",                           "uint32", 0,      U32MAX,  "",            3, 1000 },
  { 0xF918, "K_ConstantOfRecordingEquipment",            "uint16", 0,      64255,   "",            0, 1 },
  { 0xF91C, "L_TyreCircumference",                       "uint16", 0,      65535,   "",            0, 1 },
  { 0xF91D, "W_VehicleCharacteristicConstant",           "uint16", 0,      64255,   "",            0, 1 },
  { 0xF921, "TyreSize",                                  "ia5",    15,     0,       "",            0, 1 },
  { 0xF922, "NextCalibrationDate",                       "date",   0,      0,       "",            0, 1 },
  { 0xF92C, "SpeedAuthorised",                           "uint8",  0,      250,     "",            0, 1 },
  { 0xF97D, "VehicleRegistrationNation",                 "uint8",  0,      255,     "",            0, 1 },
  { 0xF97E, "VehicleRegistrationNumber",                 "cptext", 14,     0,       "",            0, 1 },
  { 0xF190, "VehicleIdentificationNumber",               "ia5",    17,     0,       "",            0, 1 },

  -- Calibration and installation (family-1 identifiers)
  { 24,     "VUB6Constant",                              "uint16", 0,      64255,   "",            0, 1 },
  { 25,     "VUB7Constant",                              "uint16", 0,      64255,   "",            0, 1 },
  { 26,     "VUCANBaudrate",                             "uint8",  0,      4,       CANSPEED,      0, 1 },
  { 27,     "VUCANFormat",                               "uint8",  0,      1,       CANFORMAT,     0, 1 },
  { 28,     "VURPMSource",                               "uint8",  0,      3,       "",            0, 1 },
  { 29,     "VUBrightnessConfig",                        "uint8",  0,      1,       BRIGHTNESS,    0, 1 },
  { 30,     "VUBacklightControl",                        "uint8",  0,      1,       ONOFF,         0, 1 },
  { 31,     "VUTripReset",                               "uint8",  0,      1,       TRIPRESET,     0, 1 },
  { 32,     "D7Protocol",                                "uint8",  0,      1,       D7PROTOCOL,    0, 1 },
  { 33,     "DProtocol",                                 "uint8",  0,      3,       "",            0, 1 },
  { 34,     "OutputShaft",                               "uint8",  0,      1,       ONOFF,         0, 1 },
  { 35,     "TeethOfPhonicWheel",                        "uint16", 0,      1000,    "",            0, 1 },
  { 36,     "TCO1_Period",                               "uint8",  0,      1,       TCO1PERIOD,    0, 1 },
  { 37,     "TCO1_Prioriry",                             "uint8",  0,      7,       "",            0, 1 },
  { 38,     "ResetHeartBeatMessage",                     "uint8",  0,      1,       ONOFF,         0, 1 },
  { 39,     "CurrentSpeed",                              "uint8",  0,      255,     "",            0, 1 },
  { 40,     "CalibrationDate",                           "date",   0,      0,       "",            0, 1 },
  { 41,     "InstallationDate",                          "date",   0,      0,       "",            0, 1 },
  { 42,     "RegistrationDate",                          "date",   0,      0,       "",            0, 1 },
  { 43,     "NextVisitWeeks",                            "uint8",  0,      104,     "",            0, 1 },
  { 44,     "CHANGECALIBRATIONDATES",                    "uint8",  0,      1,       YESNO,         0, 1 },
  { 45,     "isvinexists",                               "uint8",  0,      1,       YESNO,         0, 1 },
  { 48,     "SensorSerianNumber",                        "sn",     0,      0,       "",            0, 1 },
  { 49,     "SensorApprovalNumber",                      "ia5",    8,      0,       "",            0, 1 },
  { 50,     "SensorPairedDateTime",                      "dt",     0,      0,       "",            0, 1 },
  { 51,     "PairingStart",                              "uint8",  0,      1,       "",            0, 1 },
  { 52,     "PairingStatus",                             "uint8",  0,      255,     "",            0, 1 },
  { 53,     "CalibrationImpuls",                         "dt",     0,      0,       "",            0, 1 },
  { 60,     "NKMInfo",                                   "array",  0,      106,     "",            0, 1 },
  { 61,     "NKMStatus",                                 "array",  0,      10,      "",            0, 1 },
  { 62,     "GPRMC",                                     "ia5",    0,      0,       "",            0, 1 },
  { 90,     "TestSpeed",                                 "uint8",  0,      250,     "",            0, 1 },
  { 356,    "USEB7",                                     "uint8",  0,      1,       ONOFF,         0, 1 },
  { 357,    "ERRORS_GETLIST",                            "array",  0,      100,     "",            0, 1 },
  { 362,    "ERRORS_GETDATESLIST",                       "array",  0,      200,     "",            0, 1 },
  { 377,    "USEB6",                                     "uint8",  0,      1,       ONOFF,         0, 1 },
  { 380,    "IMPULSE_DATA_PARAMS",                       "array",  0,      8,       "",            0, 1 },
  { 381,    "IMPULSE_DATA_OC",                           "uint8",  0,      1,       ONOFF,         0, 1 },
  -- 532 is one byte on early electronics and four bytes on versions 2 to 8 and 99; the
  -- program switches the type when a device screen opens.
  { 532,    "VUSensorUsage",                             "uint8",  0,      255,     "",            0, 1 },
  { 0x0301, "IMPULSE_DATA",                              "array",  0,      10001,   "",            0, 1 },

  -- Modem
  { 100,    "ModemUsed",                                 "uint8",  0,      1,       ONOFF,         0, 1 },
  { 101,    "ModemPIN",                                  "ia5",    -8,     0,       "",            0, 1 },
  { 102,    "ModemAPN",                                  "ia5",    -64,    0,       "",            0, 1 },
  { 103,    "ModemLogin",                                "ia5",    -32,    0,       "",            0, 1 },
  { 104,    "ModemPassword",                             "ia5",    -32,    0,       "",            0, 1 },
  { 105,    "ModemGlonassURL",                           "ia5",    -64,    0,       "",            0, 1 },
  { 106,    "ModemMonitorURL",                           "ia5",    -64,    0,       "",            0, 1 },
  { 107,    "ModemUpdateEnabled",                        "uint8",  0,      1,       ONOFF,         0, 1 },
  { 108,    "ModemProtocol",                             "uint8",  0,      3,       MODEMPROTOCOL, 0, 1 },
  { 109,    "ModemTimeout1",                             "uint16", 0,      65535,   "",            0, 10 },
  { 110,    "ModemTimeout2",                             "uint16", 0,      65535,   "",            0, 10 },
  { 111,    "ModemTimeout3",                             "uint16", 0,      65535,   "",            0, 10 },
  { 112,    "ModemSpeedMsg",                             "uint8",  0,      255,     "",            0, 1 },
  { 113,    "ModemAngleMsg",                             "uint8",  0,      180,     "",            0, 1 },

  -- Hands-free phone
  { 120,    "PHONE_PHONENUMBER",                         "ia5",    -20,    0,       "",            0, 1 },
  { 121,    "PHONE_VOLUMELEVEL",                         "uint8",  0,      10,      "",            0, 1 },
  { 122,    "PHONE_BEEPSTOAUTOANSWER",                   "uint8",  0,      10,      "",            0, 1 },
  { 123,    "PHONE_CANANSWERWHILEDRIVEING",              "uint8",  0,      1,       YESNO,         0, 1 },
  { 124,    "PHONE_MAXTIME",                             "uint16", 0,      3600,    "",            0, 10 },
  { 125,    "PHONE_CALLMELODY",                          "uint8",  0,      9,       "",            0, 1 },
  { 126,    "PHONE_MICINC",                              "uint8",  0,      10,      "",            0, 1 },

  -- Fuel level sensors
  { 140,    "FUEL_FUELMETERIDX1",                        "uint8",  0,      254,     "",            0, 1 },
  { 141,    "FUEL_FUELMETERIDX2",                        "uint8",  0,      254,     "",            0, 1 },
  { 142,    "FUEL_UPLOADTIMEOUT",                        "uint16", 0,      3600,    "",            0, 1 },
  { 143,    "FUEL_UPLOADTIMEOUT_IDLE",                   "uint16", 0,      3600,    "",            0, 1 },
  { 144,    "FUEL_CANSETUP",                             "uint8",  0,      1,       ONOFF,         0, 1 },
  { 145,    "VBRDI_LLSIF",                               "uint8",  0,      3,       LLSIF,         0, 1 },
  { 146,    "VBRDI_485IF",                               "uint8",  0,      6,       RS485IF,       0, 1 },
  { 147,    "INTERNAL_LLS_DATA",                         "array",  0,      15,      "",            0, 1 },
  { 148,    "CAN_IFBLOCK",                               "uint8",  0,      1,       CANIFBLOCK,    0, 1 },

  -- Refrigerator temperature recorder
  { 160,    "THERMOREGISTER_TIMEOUT",                    "uint16", 0,      3600,    "",            0, 1 },
  { 161,    "THERMOREGISTER_ADDR",                       "array",  0,      4,       "",            0, 1 },
  { 162,    "THERMOREGISTER_DESC",                       "array",  0,      120,     "",            0, 1 },

  -- Driving-style assistant
  { 170,    "USE_HELPER",                                "uint8",  0,      1,       ONOFF,         0, 1 },
  { 171,    "HELPER_MAX_ACC_INC",                        "uint8",  0,      100,     "",            1, 1 },
  { 172,    "HELPER_MAX_ACC_DEC",                        "uint8",  0,      100,     "",            1, 1 },
  { 173,    "HELPER_MAX_ACC_TAN",                        "uint8",  0,      100,     "",            1, 1 },
  { 174,    "HELPER_TIME_RULE",                          "uint8",  0,      1,       TIMERULE,      0, 1 },
  { 175,    "HELPER_DRIVEN_MOUNT",                       "uint8",  0,      250,     "",            0, 1 },
  { 176,    "HELPER_DRIVEN_CITY",                        "uint8",  0,      250,     "",            0, 1 },
  { 177,    "HELPER_NONSTOPDRIVING",                     "uint16", 0,      1440,    "",            0, 5 },
  { 178,    "HELPER_UPLOADDATAEVERYPERIOD",              "uint16", 0,      1440,    "",            0, 5 },

  -- Speed sensor, printer and display language
  { 200,    "VBRDI_2_SENSOR_ZERO_VOLTAGE_LEVEL",         "uint16", 0,      500,     "",            2, 5 },
  { 201,    "VBRDI_2_SENSOR_VOUTuseSUPERVISOR",          "uint8",  0,      1,       ONOFF,         0, 1 },
  { 202,    "VBRDI_2_PRINTER_CONTRAST",                  "uint8",  0,      7,       "",            0, 1 },
  { 203,    "VBRDI_2_PRINTER_LE",                        "uint8",  0,      1,       ONOFF,         0, 1 },
  { 204,    "VBRDI_2_CURRENT_LANGUAGE",                  "uint8",  0,      1,       LANGUAGE,      0, 1 },

  -- Main CAN bus
  { 210,    "CAN_MAIN_USE",                              "uint8",  0,      1,       ONOFF,         0, 1 },
  { 211,    "VBRDI_2_CANMAIN_SJW",                       "uint8",  0,      4,       "",            0, 1 },
  { 212,    "VBRDI_2_CANMAIN_SAMPLEPOINT",               "uint8",  0,      100,     "",            0, 1 },
  { 213,    "VBRDI_2_CANMAIN_FRAME_TIMEOUT_FACTOR",      "uint8",  0,      20,      "",            0, 1 },
  { 214,    "VBRDI_2_CANMAIN_SAMPLEMODE",                "uint8",  0,      1,       "",            0, 1 },
  { 215,    "VBRDI_2_CANMAIN_PROTOCOL",                  "uint8",  0,      1,       CANFORMAT,     0, 1 },
  { 216,    "VBRDI_2_CANMAIN_CHANEL",                    "uint8",  0,      1,       "",            0, 1 },
  { 217,    "VBRDI_2_CANMAIN_SPEED",                     "uint8",  0,      4,       CANSPEED,      0, 1 },
  { 218,    "VBRDI_2_CANMAIN_useTCO2",                   "uint8",  0,      1,       ONOFF,         0, 1 },
  { 219,    "VBRDI_2_CANMAIN_useTCO3",                   "uint8",  0,      1,       ONOFF,         0, 1 },
  { 220,    "VBRDI_2_CANMAIN_useTCO4",                   "uint8",  0,      1,       ONOFF,         0, 1 },
  { 221,    "VBRDI_2_CANMAIN_useDM1",                    "uint8",  0,      1,       ONOFF,         0, 1 },
  { 222,    "VBRDI_2_CANMAIN_useDM1light",               "uint8",  0,      1,       ONOFF,         0, 1 },
  { 223,    "VBRDI_2_CANMAIN_RESET_HEARTBIT_TIMEOUT",    "uint16", 0,      60000,   "",            0, 100 },
  { 224,    "VBRDI_2_CANMAIN_NERROR_BEFORE_WARNING",     "uint8",  0,      255,     "",            0, 1 },
  { 225,    "VBRDI_2_CANMAIN_TIMEOUT_IFERROR_RECONNECT", "uint16", 0,      60000,   "",            0, 100 },
  { 226,    "CAN_MONITOR",                               "array",  0,      32,      "",            0, 1 },
  { 227,    "VIN_CAN1",                                  "uint8",  0,      1,       ONOFF,         0, 1 },

  -- Second CAN bus
  { 230,    "CAN_SECOND_USE",                            "uint8",  0,      1,       ONOFF,         0, 1 },
  { 231,    "VBRDI_2_CANSECOND_SJW",                     "uint8",  0,      4,       "",            0, 1 },
  { 232,    "VBRDI_2_CANSECOND_SAMPLEPOINT",             "uint8",  0,      100,     "",            0, 1 },
  { 233,    "VBRDI_2_CANSECOND_FRAME_TIMEOUT_FACTOR",    "uint8",  0,      20,      "",            0, 1 },
  { 234,    "VBRDI_2_CANSECOND_SAMPLEMODE",              "uint8",  0,      1,       "",            0, 1 },
  { 235,    "VBRDI_2_CANSECOND_PROTOCOL",                "uint8",  0,      1,       CANFORMAT,     0, 1 },
  { 236,    "VBRDI_2_CANSECOND_CHANEL",                  "uint8",  0,      1,       "",            0, 1 },
  { 237,    "VBRDI_2_CANSECOND_SPEED",                   "uint8",  0,      4,       CANSPEED,      0, 1 },
  { 238,    "VBRDI_2_CANSECOND_NERROR_BEFORE_WARNING",   "uint8",  0,      255,     "",            0, 1 },
  { 239,    "VBRDI_2_CANSECOND_TIMEOUT_IFERROR_RECONNECT", "uint16", 0,    60000,   "",            0, 100 },

  -- Tachograph CAN adapter (TCA)
  { 245,    "CANTCA",                                    "uint8",  0,      1,       ONOFF,         0, 1 },
  { 246,    "CANMAIN_SPEED_TCA",                         "uint8",  0,      4,       CANSPEED,      0, 1 },
  { 247,    "VIN_CAN_TCA",                               "uint8",  0,      1,       ONOFF,         0, 1 },

  -- Power, card readers, uploads
  { 300,    "VBRDI_5_TIMEOUTDEEPSLEEP",                  "uint16", 0,      1440,    "",            0, 1 },
  { 301,    "VBRDI_5_CARDREADER1STATE",                  "array",  0,      91,      "",            0, 1 },
  { 302,    "VBRDI_5_CARDREADER2STATE",                  "array",  0,      91,      "",            0, 1 },
  { 305,    "VBRDI_6_SELECTDAYUPLOAD",                   "uint8",  0,      31,      "",            0, 1 },
  { 310,    "VBRDI_8_DISABLEERATHCONTROL",               "uint8",  0,      1,       ONOFF,         0, 1 },

  -- Automatic activities, sound and display
  { 400,    "VBRDI_7_AUTODUTYTYPE",                      "uint8",  0,      1,       ONOFF,         0, 1 },
  { 401,    "VBRDI_7_AUTODUTYTYPE_IDLE",                 "uint8",  0,      3,       "",            0, 1 },
  { 402,    "VBRDI_7_AUTODUTYTYPE_RDY",                  "uint8",  0,      3,       "",            0, 1 },
  { 403,    "VBRDI_7_AUTODUTYTYPE_WORK",                 "uint8",  0,      3,       "",            0, 1 },
  { 404,    "VBRDI_7_AUTODUTYTYPE_NOTYPE",               "uint8",  0,      3,       "",            0, 1 },
  { 405,    "VBRDI_7_AUTOBREAKWITHOUTIGNITION",          "uint8",  0,      1,       ONOFF,         0, 1 },
  { 406,    "VBRDI_7_AUTOBREAKFORCARDMASTER",            "uint8",  0,      1,       ONOFF,         0, 1 },
  { 407,    "VBRDI_7_SOUNDDISABLE",                      "uint8",  0,      1,       YESNO,         0, 1 },
  { 410,    "VBRDI_7_DISPLAY_AUTOLIGHT",                 "uint8",  0,      1,       ONOFF,         0, 1 },
  { 411,    "VBRDI_7_DISPLAY_UP_LIGHTVAL",               "uint8",  0,      100,     "",            0, 1 },
  { 412,    "VBRDI_7_DISPLAY_UP_HOUR",                   "uint8",  0,      23,      "",            0, 1 },
  { 413,    "VBRDI_7_DISPLAY_DOWN_LIGHTVAL",             "uint8",  0,      100,     "",            0, 1 },
  { 414,    "VBRDI_7_DISPLAY_DOWN_HOUR",                 "uint8",  0,      23,      "",            0, 1 },
  { 415,    "VBRDI_7_DISPLAY_BRIGHTNEES",                "uint8",  0,      100,     "",            0, 5 },
  { 416,    "VBRDI_7_DISPLAY_CONTRAST",                  "uint8",  0,      100,     "",            0, 5 },
  { 420,    "VBRDI_7_DISPLAY_V_0",                       "uint8",  0,      255,     "",            0, 1 },
  { 421,    "VBRDI_7_DISPLAY_V_1",                       "uint8",  0,      255,     "",            0, 1 },
  { 422,    "VBRDI_7_DISPLAY_V_2",                       "uint8",  0,      255,     "",            0, 1 },
  { 423,    "VBRDI_7_DISPLAY_V_3",                       "uint8",  0,      255,     "",            0, 1 },
  { 424,    "VBRDI_7_DISPLAY_V_4",                       "uint8",  0,      255,     "",            0, 1 },
  { 425,    "VBRDI_7_DISPLAY_V_5",                       "uint8",  0,      255,     "",            0, 1 },
  { 426,    "VBRDI_7_DISPLAY_V_6",                       "uint8",  0,      255,     "",            0, 1 },
  { 427,    "VBRDI_7_DISPLAY_V_7",                       "uint8",  0,      255,     "",            0, 1 },
  { 428,    "VBRDI_7_DISPLAY_V_8",                       "uint8",  0,      255,     "",            0, 1 },
  { 429,    "VBRDI_7_DISPLAY_V_9",                       "uint8",  0,      255,     "",            0, 1 },
  { 430,    "VBRDI_7_DISPLAY_V_10",                      "uint8",  0,      255,     "",            0, 1 },
  { 440,    "VBRDI_7_DISPLAY_COLOR",                     "uint8",  0,      7,       "",            0, 1 },
  { 441,    "VBRDI_7_DISPLAY_COLOR_0",                   "uint16", 0,      65535,   "",            0, 1 },
  { 442,    "VBRDI_7_DISPLAY_COLOR_1",                   "uint16", 0,      65535,   "",            0, 1 },
  { 443,    "VBRDI_7_DISPLAY_COLOR_2",                   "uint16", 0,      65535,   "",            0, 1 },
  { 444,    "VBRDI_7_DISPLAY_COLOR_3",                   "uint16", 0,      65535,   "",            0, 1 },
  { 445,    "VBRDI_7_DISPLAY_COLOR_4",                   "uint16", 0,      65535,   "",            0, 1 },
  { 446,    "VBRDI_7_DISPLAY_COLOR_5",                   "uint16", 0,      65535,   "",            0, 1 },
  { 447,    "VBRDI_7_DISPLAY_COLOR_6",                   "uint16", 0,      65535,   "",            0, 1 },
  { 448,    "VBRDI_7_DISPLAY_COLOR_7",                   "uint16", 0,      65535,   "",            0, 1 },

  -- Communication unit, reached through the tunnel (command = low identifier byte, even)
  { 0x7010, "UL_VERSIONBOOT",                            "array",  0,      4,       "",            0, 1 },
  { 0x7012, "UL_VERSIONPROC",                            "array",  0,      4,       "",            0, 1 },
  { 0x7014, "UL_VERSIONBOOTCOP",                         "array",  0,      4,       "",            0, 1 },
  { 0x7016, "UL_VERSIONCOP",                             "array",  0,      4,       "",            0, 1 },
  { 0x7020, "UL_SIMSETTINGS",                            "array",  0,      204,     "",            0, 1 },
  { 0x7022, "UL_GLONASSSETTINGS",                        "array",  0,      130,     "",            0, 1 },
  { 0x7024, "UL_WIFISETTINGS",                           "array",  0,      131,     "",            0, 1 },
  { 0x7026, "UL_FTPSETTINGS",                            "array",  0,      198,     "",            0, 1 },
  { 0x7030, "UL_STATISTICS",                             "array",  0,      16,      "",            0, 1 },
  { 0x7032, "UL_INPUTDATA",                              "array",  0,      10,      "",            0, 1 },
  { 0x7034, "UL_INTERFACEDATA",                          "array",  0,      10,      "",            0, 1 },
  { 0x7040, "UL_SETUPSECONDPROC_PASSCNT",                "array",  0,      5,       "",            0, 1 },
  { 0x7042, "UL_SETUPSECONDPROC_TSENSORS",               "array",  0,      8,       "",            0, 1 },
}

-- The host opens no Lua library (no ipairs, string or table): plain loops only.
function start()
  for i = 1, #PARAMETERS do
    local row = PARAMETERS[i]
    addParameter(row[1], row[2], row[3], row[4], row[5], row[6], row[7], row[8])
  end
end
