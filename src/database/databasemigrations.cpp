#include "databasemigrations.h"

#include "database.h"
#include "log.h"
#include "sqlitestatement.h"

#include <QSqlQuery>
#include <QStringList>

#include <functional>

namespace databasemigrations {

namespace {

const auto runStatement = &sqlitestatement::runStatement;

bool hasTable(const QSqlDatabase &db, const QString &table)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(table);
    return sqlitestatement::run(q) && q.next();
}

bool hasColumn(const QSqlDatabase &db, const QString &table, const QString &column)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM pragma_table_info(?) WHERE name = ?"));
    q.addBindValue(table);
    q.addBindValue(column);
    return sqlitestatement::run(q) && q.next();
}

// Runs the statements in order while they succeed.
bool runAll(const QSqlDatabase &db, std::initializer_list<const char *> statements)
{
    for (const char *statement : statements)
        if (!runStatement(db, QLatin1StringView(statement)))
            return false;
    return true;
}

// Step 1: the first schema, as the program made it before its steps were numbered. A file from
// then may lack tables its version did not have yet (cards, card calibrations, customers) and
// the customers' phone column (added at version 9); what is there is kept as it is.
bool firstSchema(const QSqlDatabase &db)
{
    if (!hasTable(db, QStringLiteral("parameters")) &&
        !runAll(db, {"CREATE TABLE parameters (key TEXT, value TEXT)",
                     "CREATE INDEX parameters_name ON parameters(key ASC)"}))
        return false;
    if (!hasTable(db, QStringLiteral("cards")) &&
        !runAll(db, {"CREATE TABLE cards (cardnumber TEXT, workshopName TEXT, workshopAddress TEXT, "
                     "holderSurname TEXT, holderFirstNames TEXT)"}))
        return false;
    if (!hasTable(db, QStringLiteral("cardcalibrations")) &&
        !runAll(db, {"CREATE TABLE cardcalibrations (cardnumber TEXT, calibrationPurpose INTEGER, "
                     "vehicleIdentificationNumber TEXT, vehicleRegistrationNumber TEXT, "
                     "wVehicleCharacteristicConstant INTEGER, kConstantOfRecordingEquipment INTEGER, "
                     "lTyreCircumference INTEGER, tyreSize TEXT, authorisedSpeed INTEGER, oldOdometerValue "
                     "INTEGER, newOdometerValue INTEGER, oldTimeValue INTEGER, newTimeValue INTEGER, "
                     "nextCalibrationDate INTEGER, vuPartNumber TEXT, vuSerialNumber TEXT)",
                     "CREATE INDEX cardcalibrations_cardnumber ON cardcalibrations(cardnumber ASC)",
                     "CREATE INDEX cardcalibrations_newTimeValue ON cardcalibrations(newTimeValue DESC)"}))
        return false;
    if (!hasTable(db, QStringLiteral("customers")))
        return runAll(db, {"CREATE TABLE customers (CustomerName TEXT, CustomerAddress TEXT, PhoneNumber "
                           "TEXT, VehicleManufacturer TEXT, VehicleModel TEXT, CustomerId INTEGER "
                           "PRIMARY KEY)"});
    if (!hasColumn(db, QStringLiteral("customers"), QStringLiteral("PhoneNumber")))
        return runAll(db, {"ALTER TABLE customers ADD COLUMN PhoneNumber TEXT"});
    return true;
}

// Step 2: what a second-generation card records beyond the first-generation columns, in a
// table of its own, so that the cardcalibrations rows (which older workstations and the
// service read) keep their exact shape. One row per calibration row, by the columns that tell
// a card's calibrations apart.
bool secondGenerationCards(const QSqlDatabase &db)
{
    return runAll(db, {"CREATE TABLE cardcalibrations2 (cardnumber TEXT, vehicleIdentificationNumber TEXT, "
                       "calibrationPurpose INTEGER, newTimeValue INTEGER, sensorGnssSerial TEXT, rcmSerial "
                       "TEXT, vuAbility INTEGER, seals TEXT)",
                       "CREATE UNIQUE INDEX cardcalibrations2_calibration ON cardcalibrations2(cardnumber, "
                       "vehicleIdentificationNumber, calibrationPurpose, newTimeValue)"});
}

using Step = bool (*)(const QSqlDatabase &);
// Step n is Steps[n - 1]. Steps are only ever appended.
constexpr Step Steps[] = {firstSchema, secondGenerationCards};
static_assert(std::size(Steps) == Latest);

} // namespace

int userVersion(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("PRAGMA user_version"));
    return sqlitestatement::run(q) && q.next() ? q.value(0).toInt() : -1;
}

int migrate(const QSqlDatabase &db)
{
    int version = userVersion(db);
    if (version < 0)
        return version;
    if (version > Latest) {
        log(LogInfo, "database: schema step %d is newer than this program's %d; left as it is\n", version,
            Latest);
        return version;
    }
    while (version < Latest) {
        const int next = version + 1;
        // BEGIN IMMEDIATE: the step's reads and writes see one state of a shared file.
        bool ok = runStatement(db, QStringLiteral("BEGIN IMMEDIATE"));
        if (!ok)
            break;
        ok = Steps[next - 1](db) && runStatement(db, QStringLiteral("PRAGMA user_version = %1").arg(next)) &&
             runStatement(db, QStringLiteral("COMMIT"));
        if (!ok) {
            runStatement(db, QStringLiteral("ROLLBACK"));
            log(LogError, "database: schema step %d failed; the file stays at step %d\n", next, version);
            break;
        }
        version = next;
    }
    return version;
}

bool rebuildIndexTable(const QSqlDatabase &db, int storedVersion)
{
    if (hasTable(db, QStringLiteral("calibrations")) && storedVersion == database::SchemaVersion)
        return false;
    runAll(db, {"DROP TABLE IF EXISTS calibrations",
                "CREATE TABLE calibrations (OrderNo TEXT, CustomerName TEXT, VehicleRegistrationNumber TEXT, "
                "OrderDate INTEGER, NextCalibrationDate INTEGER, OrderMaster TEXT, modified INTEGER, "
                "iscalibration INTEGER, filename TEXT)",
                "CREATE INDEX calibrations_filename ON calibrations(filename ASC)",
                "CREATE INDEX calibrations_OrderDate ON calibrations(OrderDate DESC)"});
    return true;
}

} // namespace databasemigrations
