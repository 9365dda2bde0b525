/*
 * Creates each table of the store that is absent from the caller's `tables` list, together with
 * its indexes. It rebuilds the calibrations table whenever `stored` differs from
 * database::SchemaVersion, and adds PhoneNumber to customers for files older than that version.
 * Both the table list and the stored version come from the caller; nothing here reads them from
 * the file. Every statement except the final ALTER goes through sqlitestatement::runStatement, and
 * none of their results is looked at here.
 */
#include "databaseschema.h"

#include "database.h"
#include "sqlitestatement.h"

#include <QSqlQuery>

void databaseschema::bringUp(const QSqlDatabase &db, const QStringList &tables, int stored)
{
    const auto runStatement = &sqlitestatement::runStatement;
    constexpr int SchemaVersion = database::SchemaVersion;
    // A table and its indexes are created together, only when the table name is absent; a table
    // already present keeps its columns and indexes as they are.
    if (!tables.contains(QStringLiteral("parameters"))) {
        runStatement(db, QStringLiteral("CREATE TABLE parameters (key TEXT, value TEXT)"));
        runStatement(db, QStringLiteral("CREATE INDEX parameters_name ON parameters(key ASC)"));
    }
    if (!tables.contains(QStringLiteral("cards")))
        runStatement(db, QStringLiteral(
                             "CREATE TABLE cards (cardnumber TEXT, workshopName TEXT, workshopAddress TEXT, "
                             "holderSurname TEXT, holderFirstNames TEXT)"));
    if (!tables.contains(QStringLiteral("cardcalibrations"))) {
        runStatement(
            db, QStringLiteral(
                    "CREATE TABLE cardcalibrations (cardnumber TEXT, calibrationPurpose INTEGER, "
                    "vehicleIdentificationNumber TEXT, vehicleRegistrationNumber TEXT, "
                    "wVehicleCharacteristicConstant INTEGER, kConstantOfRecordingEquipment INTEGER, "
                    "lTyreCircumference INTEGER, tyreSize TEXT, authorisedSpeed INTEGER, oldOdometerValue "
                    "INTEGER, newOdometerValue INTEGER, oldTimeValue INTEGER, newTimeValue INTEGER, "
                    "nextCalibrationDate INTEGER, vuPartNumber TEXT, vuSerialNumber TEXT)"));
        runStatement(db, QStringLiteral(
                             "CREATE INDEX cardcalibrations_cardnumber ON cardcalibrations(cardnumber ASC)"));
        runStatement(
            db, QStringLiteral(
                    "CREATE INDEX cardcalibrations_newTimeValue ON cardcalibrations(newTimeValue DESC)"));
    }
    // The calibration index is derived data: rebuilt whenever its version is not ours.
    if (!tables.contains(QStringLiteral("calibrations")) || stored != SchemaVersion) {
        // Dropping first lets the missing-table case and the stale-version case take the same
        // path; any old index rows go with the table.
        runStatement(db, QStringLiteral("DROP TABLE IF EXISTS calibrations"));
        runStatement(db,
                     QStringLiteral("CREATE TABLE calibrations (OrderNo TEXT, CustomerName TEXT, "
                                    "VehicleRegistrationNumber TEXT, OrderDate INTEGER, NextCalibrationDate "
                                    "INTEGER, OrderMaster TEXT, modified INTEGER, iscalibration INTEGER, "
                                    "filename TEXT)"));
        runStatement(db, QStringLiteral("CREATE INDEX calibrations_filename ON calibrations(filename ASC)"));
        runStatement(db,
                     QStringLiteral("CREATE INDEX calibrations_OrderDate ON calibrations(OrderDate DESC)"));
    }
    // CustomerId as INTEGER PRIMARY KEY is SQLite's rowid alias, so an insert that leaves it out
    // gets a fresh id, which addCustomer reads back with lastInsertId.
    if (!tables.contains(QStringLiteral("customers")))
        runStatement(
            db, QStringLiteral("CREATE TABLE customers (CustomerName TEXT, CustomerAddress TEXT, PhoneNumber "
                               "TEXT, VehicleManufacturer TEXT, VehicleModel TEXT, CustomerId INTEGER "
                               "PRIMARY KEY)"));
    // For example, a file stored at an older version whose customers table predates PhoneNumber
    // gets the column here, with NULL in every existing row.
    if (stored < SchemaVersion) {
        // Fails, harmlessly, when the column is already there (a table created just now).
        QSqlQuery alter(db);
        // The result of exec is not checked, so the duplicate-column error from a table that
        // already has PhoneNumber stops nothing.
        alter.exec(QStringLiteral("ALTER TABLE customers ADD COLUMN PhoneNumber TEXT"));
    }
}
