#pragma once

#include "databaserecords.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <map>

class calibrationfile;
class calibrationindex;
class indexprogress;

// The workshop's local records in one SQLite file "korvan3.sqlite" in the calibration
// folder: the index of calibration files (derived, rebuilt at will), customer templates,
// workshop-card records and a few named parameters (primary data, never dropped).
//
// Every TEXT value is stored as the Base64 form of its UTF-8 bytes (the key column of
// "parameters" excepted); this is part of the file format. Values always travel as bound
// parameters.
//
// One instance, owned by the main window; every call on the GUI thread. Operations report
// nothing beyond the booleans they return. What opening found wrong with the file (damaged,
// read-only, held by another program) is kept in openReport() for the window to tell the
// user once: a damaged file is never used, it is kept beside under a dated name and a fresh
// database is built in its place.
class database final : public QObject
{
  public:
    static constexpr int SchemaVersion = 9;
    // How long a statement waits for another program (a second workstation on a shared
    // folder) to release the file before it fails.
    static constexpr int BusyTimeoutMs = 5000;

    enum class OpenProblem {
        None,
        Recovered,   // damaged or unreadable: kept beside, a fresh database made and indexed
        NotReplaced, // damaged, and no fresh database could be made in its place: none is used
        Unwritable,  // the file or its folder cannot be written (read-only, full disk)
        Busy,        // another program held the file past the busy timeout
    };
    struct OpenReport
    {
        OpenProblem problem = OpenProblem::None;
        QString file;     // the database file
        QString cause;    // SQLite's own words
        QString keptFile; // Recovered: the damaged file's new name
        int indexed = 0;  // Recovered: calibrations indexed into the fresh database
    };
    // Why the last addCalibration or updateCalibration wrote no row although its file name
    // was good.
    enum class WriteFailure { None, Busy, Unwritable };

    // Gives the current calibration folder whenever a path is built (the main window's
    // "calibration_folder" setting).
    using FolderProvider = std::function<QString()>;

    // Opens or creates the file and brings the schema to version 9; an index that is
    // missing or of another version is rebuilt, showing its progress through `progress`
    // (may be null; not owned, must outlive this object or be replaced).
    explicit database(FolderProvider folderProvider, QObject *parent = nullptr,
                      indexprogress *progress = nullptr,
                      const QString &connectionName = QLatin1String(QSqlDatabase::defaultConnection));
    ~database() override;
    Q_DISABLE_COPY_MOVE(database)

    bool isOpen() const;
    QString databaseFile() const;
    const OpenReport &openReport() const { return m_report; }
    WriteFailure lastWriteFailure() const { return m_lastWriteFailure; }
    void setIndexProgress(indexprogress *progress) { m_progress = progress; }
    // Whether opening rebuilt the calibration index (the stored schema was not version 9).
    bool indexedAtOpen() const { return m_indexedAtOpen; }

    // Makes the database of newFolder the open one: copies the old file there (replacing a
    // file of that name) unless both are the same file; without an old file simply opens
    // the new one. Missing tables are created in the new file; its index is rebuilt at the
    // next start when its version is not 9. False, with the reason in error, when the new
    // folder could not take the database: the old file then stays the open one.
    bool moveDatabase(const QString &oldFolder, const QString &newFolder, QString *error = nullptr);

    void beginTransaction();
    void commitTransaction();

    QString getParameterValue(const QString &key) const;
    void setParameterValue(const QString &key, const QString &value);
    qint32 readMiscFileTime() const;
    qint32 readCardFileTime() const;
    // A negative time means now.
    void writeMiscFileTime(qint32 time);
    void writeCardFileTime(qint32 time);

    void addCard(const cardrecord &card); // ignored when the card number is already stored
    void addCardCalibration(const cardcalibrationrecord &record); // ignored when an equal row exists
    void getCards(QList<cardrecord> &list) const;
    // All cards' records when cardnumber is empty; newest newTimeValue first.
    void getCardCalibrations(const QString &cardnumber, QList<cardcalibrationrecord> &list) const;
    void deleteCard(const QString &cardnumber);
    void deleteAllCards();

    // With relative clear, record.filename is an absolute path inside the calibration
    // folder and is rewritten to its relative form. False for a name outside the folder,
    // an empty name, a relative name that could leave the folder ("..", absolute), or a row
    // that could not be written (addCalibration; see lastWriteFailure).
    // addCalibration updates the row of that file name or inserts one; updateCalibration
    // only updates an existing row.
    bool addCalibration(calibrationrecord &record, bool relative);
    bool updateCalibration(calibrationrecord &record, bool relative);
    // Deletes the rows of that relative name and the file itself. False for an empty name
    // or one that could leave the calibration folder (also through a symbolically linked
    // folder); a file that cannot be removed is ignored.
    bool deleteCalibration(const QString &relativeName);
    void getCalibrations(QList<calibrationrecord> &list) const; // newest OrderDate first
    // The same rows, newest OrderDate first, with only what the calibrations list shows and
    // its texts left in their stored form: the cheap read for a list of 100,000 rows.
    void getCalibrationIndex(calibrationindex &index) const;
    // Rebuilds the calibration index from the files two folder levels below the
    // calibration folder. Returns the number of calibrations indexed.
    int indexDatabase();

    void addCustomer(customerrecord &record); // sets record.CustomerId
    void getCustomers(QList<customerrecord> &list) const;
    void updateCustomer(const customerrecord &record);
    void deleteCustomer(qint64 customerId);
    void deleteAllCustomers();

    // The "miscdb" and "carddb" blobs. Reading replaces the local customer or card data
    // with the blob's; a blob that is not complete (no "eof", a section shorter or longer
    // than its counts) changes nothing, not even the change time, and gives false.
    void writeMiscData(QByteArray &out) const;
    void writeCardData(QByteArray &out) const;
    bool readMiscData(const QByteArray &blob);
    bool readCardData(const QByteArray &blob);

    // The index row of one calibration file. Missing "OrderDate" is taken from
    // "CurrentDateTime" and written into the file; a file whose "modified" is 0 is
    // rewritten too (only when its bytes change, and never a file that ended early).
    // With requireVehicle, a file without "VehicleRegistrationNumber" gives false.
    static bool calibrationRecordOfFile(const QString &path, calibrationrecord &record, bool requireVehicle);

    // The index row of a file the calibration view has just saved automatically:
    // registration number, OrderDate = modified = "CurrentDateTime", NextCalibrationDate,
    // iscalibration, and the absolute path (addCalibration makes it relative).
    static calibrationrecord autoSaveRecord(const calibrationfile &file, const QString &absolutePath,
                                            int iscalibration);

    // A relative file name that stays inside the folder: not empty, not absolute, no "."
    // or ".." parts, no zero character.
    static bool isSafeRelativeName(const QString &name);
    // A relative name with empty and "." parts dropped ("a//b", "a/./b" and "a/b/" are "a/b");
    // a leading "/" is kept.
    static QString normaliseRelativeName(const QString &name);
    // Whether folder + "/" + name lies inside the folder once symbolic links on the way are
    // resolved (the parts that do not exist yet are taken as they are).
    static bool insideFolderByRealPath(const QString &folder, const QString &relativeName);
    // calibration folder + "/" + name, or an empty text when the name is not safe.
    QString calibrationFilePath(const QString &relativeName) const;

    static QString encodeText(const QString &text);
    static QString decodeText(const QVariant &stored);

  private:
    QSqlDatabase connection() const;
    QString calibrationFolder() const;
    void open(const QString &file);
    void openChecked(const QString &file);
    bool setAside(const QString &file, QString &keptFile) const;
    void ensureSchema(bool allowIndex);
    bool normaliseFileName(calibrationrecord &record, bool relative) const;
    bool updateCalibrationRow(const calibrationrecord &record);
    void noteWriteFailure(const QSqlError &error);
    bool beginIfSupported();
    void commitIfBegun(bool begun);
    // Prepared statements of the hot paths (re-indexing thousands of files), kept until the
    // connection closes. The statement text is the cache key.
    QSqlQuery &prepared(const QString &statement);
    void dropPrepared();

    FolderProvider m_folder;
    indexprogress *m_progress = nullptr;
    QString m_connection;
    bool m_indexedAtOpen = false;
    OpenReport m_report;
    WriteFailure m_lastWriteFailure = WriteFailure::None;
    std::map<QString, QSqlQuery> m_prepared;
};
