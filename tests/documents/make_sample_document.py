#!/usr/bin/env python3
"""Writes the sample calibration file of the documents tests.

The bytes follow the calibration-file layout directly (this script shares no code with the
program): per record the key in UTF-8, a zero byte, the integer as signed 64-bit
little-endian, the text length in UTF-16 code units as unsigned 32-bit little-endian and the
text as UTF-16LE; records in ascending byte order of their keys; one zero byte at the end.

The values are an order as the documents screen saves it after a calibration: dates carry
their shown "dd.MM.yyyy" text and their seconds since 1970, the responsible person comes from
a workshop card, and the crypto module has a serial number, so that every line of the
certificate and the sticker is filled.

usage: make_sample_document.py OUT.clb
"""
import struct
import sys
from datetime import datetime, timezone


def seconds(day, month, year):
    return int(datetime(year, month, day, 12, 0, tzinfo=timezone.utc).timestamp())


RECORDS = {
    "OrderNo": ("2026-117", 0),
    "OrderDate": ("16.12.2026", seconds(16, 12, 2026)),
    "modified": ("16.12.2026", seconds(16, 12, 2026)),
    "OrderMaster": ("Петров Иван Сергеевич", 0),
    "OrderResp": ("Сидоров Алексей Петрович", 1),
    "MasterCardName": ("Сидоров Алексей Петрович", 0),
    "CustomerName": ("ООО «Северный транзит»", 0),
    "CustomerAddress": ("г. Вологда, ул. Транспортная, д. 12, оф. 4", 0),
    "PhoneNumber": ("+7 817 255-12-34", 0),
    "VehicleManufacturer": ("КАМАЗ", 0),
    "VehicleModel": ("5490-S5", 0),
    "VehicleIdentificationNumber": ("XTC549005K2512345", 0),
    "VehicleRegistrationNumber": ("А 123 ВС 35", 0),
    "TyreSize": ("315/80 R22.5", 0),
    "HighResOdometer": ("152340", 0),
    "VUManufacturer": ("Zelvar", 0),
    "VUType": ('"Miravo" RX 371.20.00-01', 0),
    "VUSerNo": ("00123456789012", 0),
    "VUManufacturingDate": ("03.2025", 0),
    "VUNKMSerNo": ("4410-0012345", 0),
    "W_VehicleCharacteristicConstant": ("", 6214),
    "K_ConstantOfRecordingEquipment": ("", 6214),
    "L_TyreCircumference": ("", 3215),
    "NextCalibrationDate": ("16.12.2028", seconds(16, 12, 2028)),
    "ResultLabel": ("Стойка двери водителя", 0),
    "ResultManitulation": ("Нет", 0),
    "ResultTest": ("Положительно", 1),
    "ResultRemark": ("Эксплуатация только на территории РФ.", 0),
    "iscalibration": ("", 1),
}


def record(key, text, value):
    units = text.encode("utf-16-le")
    return (key.encode("utf-8") + b"\x00" + struct.pack("<q", value)
            + struct.pack("<I", len(units) // 2) + units)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    keys = sorted(RECORDS, key=lambda k: k.encode("utf-8"))
    data = b"".join(record(k, *RECORDS[k]) for k in keys) + b"\x00"
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
