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
#include <utility>
#include <vector>

class calibrationfile;
class calibrationindex;
class databasebatch;
class indexprogress;

// The workshop's local records in one SQLite file "korvan3.sqlite" in the calibration
// folder: the index of calibration files (derived, rebuilt at will), customer templates,
// workshop-card records and a few named parameters (primary data, never dropped).
//
// Every TEXT value is stored as the Base64 form of its UTF-8 bytes (the key column of
// "parameters" excepted); this is part of the file format. Values always travel as bound
// parameters.
//
// One instance, owned by the main window; every call on the GUI thread. What opening found
// wrong with the file (damaged, not readable or writable for this user, held by another
// program) is kept in openReport() for the window to tell the user once. Only a file SQLite
// itself calls damaged ("not a database", "corrupt") is set aside, under a dated name, and
// replaced by a fresh database; a file this user may not read or write (another user's file
// in a shared folder, a read-only medium) or that another program holds is left exactly as
// it is.
class database final : public QObject
{
  public:
    static constexpr int SchemaVersion = 9;
    // How long a statement waits for another program (a second workstation on a shared
    // folder) to release the file before it fails.
    static constexpr int BusyTimeoutMs = 5000;

    enum class OpenProblem
    {
        None,
        Recovered,   // damaged: kept beside, a fresh database made and indexed
        NotReplaced, // damaged, and no fresh database could be made in its place: none is used
        NoAccess,    // this user may not read the file (or its journal): left alone, none is used
        Unwritable,  // the file or its folder cannot be written (read-only, full disk)
        Busy,        // another program held the file past the busy timeout
    };
    // What keeps this user from the file, for a message that says how to fix it.
    enum class AccessBlock
    {
        Unknown,        // nothing the file system shows (a full disk, an I/O error)
        File,           // the database file's owner and mode
        Journal,        // the journal another program left beside the file
        Folder,         // the calibration folder's owner and mode: SQLite writes its journal there
        ReadOnlyMedium, // the folder lies on a file system mounted read-only
    };
    struct AccessDetail
    {
        AccessBlock block = AccessBlock::Unknown;
        QString path;  // the file or folder named by block
        QString owner; // its owner's user name (the number when the name is unknown)
        QString mode;  // its permissions, "rw-r----- (0640)"
        QString user;  // the user this program runs as
    };
    struct OpenReport
    {
        OpenProblem problem = OpenProblem::None;
        QString file;        // the database file
        QString cause;       // SQLite's own words
        QString keptFile;    // Recovered: the damaged file's new name
        int indexed = 0;     // Recovered: calibrations indexed into the fresh database
        AccessDetail access; // NoAccess, Unwritable: what stands in the way
    };
    // Why this user may not read (or, with write, write) file: the first of the file, a
    // journal beside it, the folder and the medium that refuses.
    static AccessDetail accessDetail(const QString &file, bool write);
    // Why the last write that reported false (addCalibration, updateCalibration, the card,
    // customer and parameter writes, a transaction) wrote nothing although its input was good.
    enum class WriteFailure
    {
        None,
        Busy,
        Unwritable
    };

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

    // Makes the database of newFolder the open one: copies the old file there unless both are
    // the same file; without an old file simply opens the new one. A database already in
    // newFolder (another workstation's, an older copy, or its journal) is never replaced: the
    // move stops, with that file's path in inTheWay. Missing tables are created in the new
    // file; its index is rebuilt at the next start when its version is not 9. False, with the
    // reason in error, when the new folder could not take the database: the old file then
    // stays the open one, and nothing in either folder has changed.
    bool moveDatabase(const QString &oldFolder, const QString &newFolder, QString *error = nullptr,
                      QString *inTheWay = nullptr);

    // Writes report whether they were made: false (with lastWriteFailure saying why) when the
    // file is held by another program past the busy timeout, cannot be written, or is not open.
    //
    // A caller that began a transaction and saw a write fail rolls it back, so that nothing of
    // it is kept; commitTransaction is false when the commit did not happen (the transaction
    // is then still open and must be rolled back).
    bool beginTransaction();
    bool commitTransaction();
    void rollbackTransaction();

    QString getParameterValue(const QString &key) const;
    bool setParameterValue(const QString &key, const QString &value);
    qint32 readMiscFileTime() const;
    qint32 readCardFileTime() const;
    // A negative time means now.
    bool writeMiscFileTime(qint32 time);
    bool writeCardFileTime(qint32 time);

    bool addCard(const cardrecord &card); // true, changing nothing, when the card number is already stored
    bool addCardCalibration(
        const cardcalibrationrecord &record); // true, changing nothing, when an equal row exists
    void getCards(QList<cardrecord> &list) const;
    // All cards' records when cardnumber is empty; newest newTimeValue first.
    void getCardCalibrations(const QString &cardnumber, QList<cardcalibrationrecord> &list) const;
    bool deleteCard(const QString &cardnumber); // its calibrations and its row, all or nothing
    bool deleteAllCards();
    // What a second-generation card records beyond a cardcalibrations row, kept beside that
    // row (same card, VIN, purpose and new time) and removed with it: a row of the same
    // calibration replaces the one stored. Never part of the "carddb" blob; an import keeps
    // those whose calibration rows it brings back.
    bool addCardCalibration2(const cardcalibration2record &record);
    // All cards' when cardnumber is empty; newest newTimeValue first.
    void getCardCalibrations2(const QString &cardnumber, QList<cardcalibration2record> &list) const;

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
    // Each index row's file name in its stored form (decodeText reads it) and its modified
    // time, in getCalibrations' order: the cheap read for comparing the service's list of
    // tens of thousands of files, whose names are then decoded on a worker thread.
    void getCalibrationTimes(std::vector<std::pair<QByteArray, qint32>> &rows) const; // calibrationtimes.cpp
    // Rebuilds the calibration index from the files two folder levels below the
    // calibration folder. Returns the number of calibrations indexed.
    int indexDatabase();
    // Where the last re-index spent its time (nanoseconds): listing the folders, the real-path
    // checks of links, reading the files and writing the rows (with emptying the table and the
    // commit).
    struct IndexTimes
    {
        qint64 listingNs = 0, checksNs = 0, readingNs = 0, writingNs = 0, totalNs = 0;
        // The files are read on several threads: readingNs is what the writing thread spent
        // reading or waiting for reads, readWorkNs the reading time of all threads together.
        qint64 readWorkNs = 0;
    };
    const IndexTimes &lastIndexTimes() const { return m_indexTimes; }

    bool addCustomer(customerrecord &record); // sets record.CustomerId
    void getCustomers(QList<customerrecord> &list) const;
    bool updateCustomer(const customerrecord &record);
    bool deleteCustomer(qint64 customerId);
    bool deleteAllCustomers();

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
    // A batch of index rows (databasebatch) keeps its transaction open across calls; it is
    // committed before anything begins a transaction of its own, moves or closes the file.
    friend class databasebatch;
    void closeOpenBatch(); // in databasebatch.cpp
    databasebatch *m_openBatch = nullptr;

    QSqlDatabase connection() const;
    QString calibrationFolder() const;
    void open(const QString &file);
    void openChecked(const QString &file);
    void ensureSchema(bool allowIndex);
    bool normaliseFileName(calibrationrecord &record, bool relative) const;
    bool updateCalibrationRow(const calibrationrecord &record);
    bool insertCalibrationRow(const calibrationrecord &record);
    // The card tables emptied; the second-generation rows too when secondGeneration is set.
    bool deleteCardRows(bool secondGeneration);
    // Second-generation rows whose calibration row is gone.
    bool deleteOrphanedCardCalibrations2();
    void noteWriteFailure(const QSqlError &error);
    bool failedWith(const QSqlError &error); // notes the failure; false
    // Runs work in a transaction of its own (or in the caller's, when one is open) and keeps
    // it only when work returned true.
    bool inOneTransaction(const std::function<bool()> &work);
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
    IndexTimes m_indexTimes;
};
