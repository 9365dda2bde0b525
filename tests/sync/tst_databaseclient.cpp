// The synchronisation client against the sync test server: workstations that converge, the
// list decisions, the data files, the exact request bodies, and every failure of the service.
#include "databaseblobs.h"
#include "log.h"
#include "synctesthelpers.h"
#include "syncserverprocess.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString User = u"master@workshop.example"_s;
const QString Password = u"пароль 1"_s;
const QString A = u"2026_01/2026_01_02/a.clb"_s;
const QString B = u"2026_01/2026_01_03/b.clb"_s;

QJsonObject entryOf(const QJsonArray &entries, const QString &filename)
{
    for (const QJsonValue &v : entries)
        if (v.toObject().value(u"filename"_s).toString() == filename)
            return v.toObject();
    return {};
}

QByteArray bodyOf(const QJsonValue &request)
{
    return QByteArray::fromBase64(request.toObject().value(u"body"_s).toString().toLatin1());
}

QString kindsOf(const QJsonArray &requests)
{
    QStringList kinds;
    for (const QJsonValue &v : requests)
        kinds << v.toObject().value(u"method"_s).toString() + u' ' + v.toObject().value(u"path"_s).toString();
    return kinds.join(u", "_s);
}

// The multipart layout the service reads, written out by hand from the field list.
QByteArray formPart(const QByteArray &boundary, const QByteArray &name, const QByteArray &value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
           "\r\n";
}

QByteArray filePart(const QByteArray &boundary, const QByteArray &bytes)
{
    return "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           QByteArray::number(bytes.size()) +
           "\r\nContent-Disposition: form-data; name=\"0\"; filename=\"file\"\r\n\r\n" + bytes + "\r\n";
}

// The client's log lines (the log reaches an installed window only).
class LogSink final : public QObject
{
    Q_OBJECT
  public:
    Q_INVOKABLE void addLogMessage(int type, const QString &text)
    {
        if (type == LogError)
            errors << text;
    }
    bool has(const QString &part) const
    {
        for (const QString &line : errors)
            if (line.contains(part))
                return true;
        return false;
    }
    QStringList errors;
};

// The "id" part of a multipart body, or "" when it has none.
QByteArray idPartOf(const QByteArray &body)
{
    const QByteArray head = "name=\"id\"\r\n\r\n";
    const qsizetype at = body.indexOf(head);
    if (at < 0)
        return {};
    const qsizetype start = at + head.size();
    return body.mid(start, body.indexOf("\r\n", start) - start);
}

// The upload requests of one file ("logFilename" part), in order.
QList<QByteArray> uploadsOf(const QJsonArray &requests, const QString &filename)
{
    QList<QByteArray> bodies;
    for (const QJsonValue &v : requests) {
        const QByteArray body = QByteArray::fromBase64(v.toObject().value(u"body"_s).toString().toLatin1());
        if (body.contains("name=\"logFilename\"\r\n\r\n" + filename.toUtf8() + "\r\n"))
            bodies << body;
    }
    return bodies;
}

int countOf(const QJsonArray &requests, const QString &method, const QString &path)
{
    int n = 0;
    for (const QJsonValue &v : requests)
        n += v.toObject().value(u"method"_s).toString() == method &&
             v.toObject().value(u"path"_s).toString() == path;
    return n;
}

QByteArray boundaryOf(const QJsonValue &request)
{
    const QString type =
        request.toObject().value(u"headers"_s).toObject().value(u"content-type"_s).toString();
    const QString prefix = u"multipart/form-data; boundary="_s;
    return type.startsWith(prefix) ? type.mid(prefix.size()).toLatin1() : QByteArray();
}

// How many descriptors of this process are open on that file (its SQLite connections).
int openCount(const QString &file)
{
    const QString target = QFileInfo(file).canonicalFilePath();
    const QDir descriptors(u"/proc/self/fd"_s);
    int n = 0;
    for (const QString &fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        n += QFile::symLinkTarget(descriptors.filePath(fd)) == target;
    return n;
}

// Whether a synchronisation has ended among the syncStatus signals seen.
bool ended(const QSignalSpy &status)
{
    for (const QList<QVariant> &args : status)
        if (args.at(0).toInt() != 0 || args.at(1).toInt() == 0)
            return true;
    return false;
}

} // namespace

class tst_databaseclient final : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncServerProcess> server;
    int connections = 0;
    LogSink logSink;

    std::unique_ptr<Workstation> workstation()
    {
        auto ws = std::make_unique<Workstation>(u"ws%1"_s.arg(++connections));
        if (ws->login(server->url(), User, Password) != 0)
            return nullptr;
        return ws;
    }

  private slots:
    void initTestCase() { setLogWindow(&logSink); }

    void init()
    {
        logSink.errors.clear();
        server = std::make_unique<SyncServerProcess>(QStringList{User + u':' + Password});
        QVERIFY2(server->start(), qPrintable(server->errorString()));
    }
    void cleanup() { server.reset(); }

    // Two workstations edit on both sides, remove a file on one, change customer data, and
    // end with the same files, index and data; a further round moves nothing.
    void twoWorkstationsConverge()
    {
        auto one = workstation(), two = workstation();
        QVERIFY(one && two);
        one->save(A, 1000);
        two->save(B, 2000);

        QCOMPARE(one->sync(), 0);
        QCOMPARE(one->transfers, QStringList{u"upload "_s + A});
        QCOMPARE(two->sync(), 0);
        QCOMPARE(two->transfers, QStringList({u"download "_s + A, u"upload "_s + B}));
        QCOMPARE(one->sync(), 0);
        QCOMPARE(one->transfers, QStringList{u"download "_s + B});
        for (const QString &name : {A, B}) {
            QCOMPARE(one->bytes(name), two->bytes(name));
            QCOMPARE(one->modified(name), two->modified(name));
        }

        // Newer wins in both directions.
        one->save(A, 3000, u"E 777 KX"_s);
        two->save(B, 4000, u"M 555 OP"_s);
        QCOMPARE(one->sync(), 0);
        QCOMPARE(two->sync(), 0);
        QCOMPARE(two->transfers, QStringList({u"download "_s + A, u"upload "_s + B}));
        QCOMPARE(one->sync(), 0);
        QCOMPARE(one->bytes(A), two->bytes(A));
        QCOMPARE(one->bytes(B), two->bytes(B));
        QCOMPARE(two->modified(A), 3000);
        QCOMPARE(one->modified(B), 4000);
        QCOMPARE(server->entries().size(), 2); // updated under their ids, not added again

        // Customer data and the last order number move with their change time.
        customerrecord customer{u"ООО Ромашка"_s, u"Москва"_s, u"+7 495"_s, u"КАМАЗ"_s, u"5490"_s, 0};
        one->store->addCustomer(customer);
        one->store->setParameterValue(u"lastorderno"_s, u"42"_s);
        one->store->writeMiscFileTime(5000);
        QCOMPARE(one->sync(), 0);
        QCOMPARE(one->transfers, QStringList{u"upload miscdb"_s});
        QCOMPARE(two->sync(), 0);
        QCOMPARE(two->transfers, QStringList{u"download miscdb"_s});
        QCOMPARE(two->store->readMiscFileTime(), 5000);
        QCOMPARE(two->store->getParameterValue(u"lastorderno"_s), u"42"_s);
        QList<customerrecord> customers;
        two->store->getCustomers(customers);
        QCOMPARE(customers.size(), 1);
        QCOMPARE(customers.at(0).CustomerName, u"ООО Ромашка"_s);

        // A removal on one reaches the other.
        one->client->enqueueDelete(A, 0);
        QVERIFY(one->store->deleteCalibration(A));
        QCOMPARE(one->sync(), 0);
        QCOMPARE(one->transfers, QStringList{u"delete "_s + A});
        QVERIFY(entryOf(server->entries(), A).value(u"deletedInt"_s).toInt() > 0);
        QCOMPARE(two->sync(), 0);
        QCOMPARE(two->transfers, QStringList{u"removed "_s + A});
        QVERIFY(!QFile::exists(two->folder.filePath(A)));
        QCOMPARE(two->indexed(), QStringList{B});

        // In step: equal times cause no transfer, only the list.
        server->clearRequests();
        QCOMPARE(one->sync(), 0);
        QCOMPARE(two->sync(), 0);
        QVERIFY(one->transfers.isEmpty() && two->transfers.isEmpty());
        QCOMPARE(kindsOf(server->requests()),
                 u"GET /apiservice/CalibrationFile, GET /apiservice/CalibrationFile"_s);
    }

    // One local file against one service entry: what the list decides.
    void listDecisions_data()
    {
        QTest::addColumn<qint32>("local");    // local modified, -1: no local file
        QTest::addColumn<qint32>("modified"); // service entry, -1: no entry
        QTest::addColumn<qint32>("deleted");
        QTest::addColumn<QString>("transfer"); // what happens, "" for nothing
        QTest::addColumn<bool>("keptLocally");

        QTest::newRow("service newer") << 100 << 200 << 0 << u"download "_s + A << true;
        QTest::newRow("local newer") << 300 << 200 << 0 << u"upload "_s + A << true;
        QTest::newRow("equal") << 200 << 200 << 0 << QString() << true;
        // A deletion removes only what it saw: a local change after it wins and goes up again.
        QTest::newRow("deleted, local changed after") << 900 << 200 << 500 << u"upload "_s + A << true;
        QTest::newRow("deleted, local older") << 300 << 200 << 500 << u"removed "_s + A << false;
        QTest::newRow("deleted, not here") << -1 << 200 << 500 << QString() << false;
        QTest::newRow("only on the service") << -1 << 200 << 0 << u"download "_s + A << true;
        QTest::newRow("only here") << 100 << -1 << 0 << u"upload "_s + A << true;
    }
    void listDecisions()
    {
        QFETCH(qint32, local);
        QFETCH(qint32, modified);
        QFETCH(qint32, deleted);
        QFETCH(QString, transfer);
        QFETCH(bool, keptLocally);

        // The service's copy comes from another workstation.
        Workstation other(u"other"_s);
        other.save(A, modified, u"SERVICE"_s);
        const QByteArray serviceBytes = other.bytes(A);
        int id = -1;
        if (modified >= 0)
            id = server->put(A, modified, deleted, serviceBytes);

        auto ws = workstation();
        QVERIFY(ws);
        if (local >= 0)
            ws->save(A, local, u"LOCAL"_s);
        const QByteArray localBytes = ws->bytes(A);
        server->clearRequests();

        QCOMPARE(ws->sync(), 0);
        QCOMPARE(ws->transfers, transfer.isEmpty() ? QStringList() : QStringList{transfer});
        QCOMPARE(QFile::exists(ws->folder.filePath(A)), keptLocally);
        QCOMPARE(ws->indexed(), keptLocally ? QStringList{A} : QStringList());
        if (transfer.startsWith(u"download"))
            QCOMPARE(ws->bytes(A), serviceBytes);
        else if (keptLocally)
            QCOMPARE(ws->bytes(A), localBytes);

        const QJsonArray requests = server->requests();
        if (transfer.startsWith(u"upload")) {
            const QByteArray body = bodyOf(requests.last());
            // Known to the service: updated under its id; unknown: sent without one.
            QCOMPARE(body.contains("name=\"id\"\r\n\r\n" + QByteArray::number(id) + "\r\n"), id > 0);
            QCOMPARE(body.contains("name=\"id\""), id > 0);
            QCOMPARE(entryOf(server->entries(), A).value(u"modifiedInt"_s).toInt(), local);
            QCOMPARE(entryOf(server->entries(), A).value(u"deletedInt"_s).toInt(), 0);
        }
    }

    // The exact bodies of a token request, a calibration upload, a data-file upload and a
    // deletion, against the layout written out by hand.
    void requestBodies()
    {
        auto ws = workstation();
        QVERIFY(ws);
        QJsonArray requests = server->requests();
        QCOMPARE(requests.size(), 1);
        const QJsonObject token = requests.at(0).toObject();
        QCOMPARE(token.value(u"path"_s).toString(), u"/apiservice/token"_s);
        QCOMPARE(token.value(u"headers"_s).toObject().value(u"content-type"_s).toString(),
                 u"application/x-www-form-urlencoded"_s);
        QCOMPARE(bodyOf(token),
                 "grant_type=password&username=master%40workshop.example&password=" +
                     QCryptographicHash::hash(Password.toUtf8(), QCryptographicHash::Md5).toHex());
        QCOMPARE(
            databaseclient::tokenRequestBody(u"a b+ü~"_s, u""_s),
            QByteArray(
                "grant_type=password&username=a%20b%2B%C3%BC~&password=d41d8cd98f00b204e9800998ecf8427e"));

        ws->save(A, 1234);
        ws->store->writeCardFileTime(777);
        server->clearRequests();
        QCOMPARE(ws->sync(), 0);
        requests = server->requests();
        QCOMPARE(kindsOf(requests),
                 u"GET /apiservice/CalibrationFile, POST /apiservice/CalibrationFileUpload, "
                 "POST /apiservice/CalibrationFileUpload"_s);
        const QJsonObject list = requests.at(0).toObject().value(u"headers"_s).toObject();
        QCOMPARE(list.value(u"authorization"_s).toString().section(u' ', 0, 0), u"bearer"_s);
        QCOMPARE(list.value(u"content-type"_s).toString(), u"application/x-www-form-urlencoded"_s);

        QByteArray b = boundaryOf(requests.at(1));
        QVERIFY(!b.isEmpty());
        QCOMPARE(bodyOf(requests.at(1)),
                 formPart(b, "logFilename", A.toUtf8()) + filePart(b, ws->bytes(A)) +
                     formPart(b, "vin", "XTA21099012345678") + formPart(b, "vrn", "A 123 BC") +
                     formPart(b, "orderNumber", "17") + formPart(b, "calibrationDate", "1767225600") +
                     formPart(b, "nextCalibrationDate", "1830297600") + formPart(b, "modified", "1234") +
                     formPart(b, "deleted", "0") + formPart(b, "CompanyName", "ООО Ромашка") +
                     formPart(b, "performerName", "Иванов") + "--" + b + "--\r\n");

        QByteArray blob;
        ws->store->writeCardData(blob);
        blob.append('\0');
        b = boundaryOf(requests.at(2));
        QCOMPARE(bodyOf(requests.at(2)),
                 formPart(b, "logFilename", "carddb") + formPart(b, "vin", "carddb") +
                     formPart(b, "vrn", "carddb") + formPart(b, "orderNumber", "carddb") +
                     formPart(b, "calibrationDate", "1") + formPart(b, "nextCalibrationDate", "1") +
                     filePart(b, blob) + formPart(b, "modified", "777") + "--" + b + "--\r\n");

        // A deletion with a known id goes straight out: "id", then "deleted" = now.
        const int id = entryOf(server->entries(), A).value(u"id"_s).toInt();
        server->clearRequests();
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        ws->client->enqueueDelete(A, id);
        QSignalSpy status(ws->client.get(), &databaseclient::syncStatus);
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && status.last().at(1).toInt() == 0, 20000);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        requests = server->requests();
        QCOMPARE(requests.size(), 1);
        b = boundaryOf(requests.at(0));
        const QByteArray body = bodyOf(requests.at(0));
        const QByteArray head = formPart(b, "id", QByteArray::number(id)) + "--" + b +
                                "\r\nContent-Disposition: form-data; name=\"deleted\"\r\n\r\n";
        QVERIFY2(body.startsWith(head), body.constData());
        QVERIFY(body.endsWith("\r\n--" + b + "--\r\n"));
        const qint64 deleted = body.mid(head.size(), body.size() - head.size() - b.size() - 8).toLongLong();
        QVERIFY(deleted >= before && deleted <= after);
    }

    // "[]" from the service: every local calibration and both data files go up, the data
    // files without an id.
    void emptyListUploadsEverything()
    {
        auto ws = workstation();
        QVERIFY(ws);
        ws->save(A, 10);
        ws->save(B, 20);
        ws->store->writeMiscFileTime(30);
        ws->store->writeCardFileTime(40);
        QCOMPARE(ws->sync(), 0);
        QStringList sorted = ws->transfers;
        sorted.sort();
        QCOMPARE(sorted,
                 QStringList({u"upload "_s + A, u"upload "_s + B, u"upload carddb"_s, u"upload miscdb"_s}));
        const QJsonArray entries = server->entries();
        QCOMPARE(entryOf(entries, u"miscdb"_s).value(u"modifiedInt"_s).toInt(), 30);
        QCOMPARE(entryOf(entries, u"carddb"_s).value(u"modifiedInt"_s).toInt(), 40);
        // Each went up once, and without an id: the service knew none of them.
        const QJsonArray requests = server->requests();
        for (const QString &name : {A, B, u"miscdb"_s, u"carddb"_s}) {
            const QList<QByteArray> uploads = uploadsOf(requests, name);
            QCOMPARE(uploads.size(), 1);
            QVERIFY2(!uploads.at(0).contains("name=\"id\""), qPrintable(name));
        }

        // Data files with a zero change time that the service lacks stay here.
        auto fresh = std::make_unique<Workstation>(u"fresh"_s);
        SyncServerProcess empty({User + u':' + Password});
        QVERIFY(empty.start());
        QCOMPARE(fresh->login(empty.url(), User, Password), 0);
        QCOMPARE(fresh->sync(), 0);
        QVERIFY(fresh->transfers.isEmpty());
    }

    // Only one list task is queued at a time, and nothing without an account.
    void startSyncQueuesOneList()
    {
        Workstation ws(u"queue"_s);
        ws.client->setBaseUrl(server->url());
        ws.client->startSync();
        QCOMPARE(ws.client->queuedTasks(), 0);
        ws.client->enqueueUpload(A, 1);
        ws.client->enqueueDelete(A, 0);
        QCOMPARE(ws.client->queuedTasks(), 0);
        QVERIFY(ws.login(server->url(), User, Password) == 0);
        ws.client->startSync();
        ws.client->startSync();
        // One list, and the deletion made before there was an account (kept for this one).
        QCOMPARE(ws.client->queuedTasks(), 2);
        QSignalSpy status(ws.client.get(), &databaseclient::syncStatus);
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && status.last().at(1).toInt() == 0, 20000);
    }

    // Logging in: what each answer of the service gives.
    void token_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("token");

        QTest::newRow("granted") << QString() << QByteArray() << Password << 0 << QString();
        QTest::newRow("wrong password") << QString() << QByteArray() << u"x"_s << 2 << QString();
        QTest::newRow("401") << u"fault=refuse&on=token"_s << QByteArray() << Password << 2 << QString();
        QTest::newRow("500 explained")
            << u"fault=fail&on=token"_s << QByteArray() << Password << 2 << QString();
        QTest::newRow("hang-up") << u"fault=hangup&on=token&count=0"_s << QByteArray() << Password << 1
                                 << QString();
        QTest::newRow("one character")
            << u"fault=body&on=token"_s << QByteArray("{") << Password << 1 << QString();
        QTest::newRow("not a reply") << u"fault=body&on=token"_s << QByteArray("<html>") << Password << 1
                                     << QString();
        QTest::newRow("escaped token")
            << u"fault=body&on=token"_s
            << QByteArray("{\"access_token\":\"a\\\"b\\/c\",\"token_type\":\"bearer\"}") << Password << 0
            << u"bearer a\"b/c"_s;
        QTest::newRow("flat token") << u"fault=body&on=token"_s
                                    << QByteArray(R"({"token_type":"bearer","access_token":abc})") << Password
                                    << 0 << u"bearer abc"_s;
        // A flood (400 MiB unless stopped) instead of the token.
        QTest::newRow("flood") << u"fault=big&on=token"_s << QByteArray() << Password << 1 << QString();
        QTest::newRow("flood with its length")
            << u"fault=big&on=token&length=1"_s << QByteArray() << Password << 1 << QString();
    }
    void token()
    {
        QFETCH(QString, control);
        QFETCH(QByteArray, body);
        QFETCH(QString, password);
        QFETCH(int, error);
        QFETCH(QString, token);
        if (!control.isEmpty())
            QVERIFY(server->control(control, body));
        Workstation ws(u"token"_s);
        ws.client->setBaseUrl(server->url());
        QSignalSpy result(ws.client.get(), &databaseclient::getAccessTokenResult);
        QSignalSpy status(ws.client.get(), &databaseclient::syncStatus);
        ws.client->requestAccessToken(User, password);
        QVERIFY(result.wait(20000));
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.at(0).at(0).toInt(), error);
        const QString got = result.at(0).at(1).toString();
        if (error != 0)
            QVERIFY(got.isEmpty());
        else if (!token.isEmpty())
            QCOMPARE(got, token);
        else
            QVERIFY(got.startsWith(u"bearer "_s) && got.size() > 7);
        QCOMPARE(ws.client->queuedTasks(), 0);
        QVERIFY(status.isEmpty()); // a lone token request is no synchronisation
        if (control.startsWith(u"fault=big"_s))
            QVERIFY(logSink.has(u"answer to the token request was larger than"_s));
    }

    // The service fails in the middle of a synchronisation: the error is reported, the queue
    // is emptied, and nothing is lost here.
    void serviceFailures_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");

        QTest::newRow("token refused at the list") << u"fault=refuse&on=list"_s << QByteArray() << 2;
        QTest::newRow("token refused at an upload")
            << u"fault=refuse&on=upload&skip=1"_s << QByteArray() << 2;
        QTest::newRow("500 at the second upload") << u"fault=fail&on=upload&skip=1"_s << QByteArray() << 1;
        QTest::newRow("500 at a download") << u"fault=fail&on=download"_s << QByteArray() << 1;
        QTest::newRow("hang-up at a download") << u"fault=hangup&on=download&count=0"_s << QByteArray() << 1;
        QTest::newRow("hang-up at the list") << u"fault=hangup&on=list&count=0"_s << QByteArray() << 1;
        QTest::newRow("download refused") << u"fault=refuse&on=download"_s << QByteArray() << 2;
        QTest::newRow("slow answers") << u"fault=slow&on=any&count=0&delay=0.2"_s << QByteArray() << 0;
        // Floods (400 MiB unless stopped) where a list or an upload's id should be.
        QTest::newRow("flood at the list") << u"fault=big&on=list"_s << QByteArray() << 1;
        QTest::newRow("flood at the list with its length")
            << u"fault=big&on=list&length=1"_s << QByteArray() << 1;
        QTest::newRow("flood at an upload") << u"fault=big&on=upload"_s << QByteArray() << 1;
        QTest::newRow("flood at an upload with its length")
            << u"fault=big&on=upload&length=1"_s << QByteArray() << 1;
    }
    void serviceFailures()
    {
        QFETCH(QString, control);
        QFETCH(QByteArray, body);
        QFETCH(int, error);

        Workstation other(u"other"_s);
        other.save(B, 50, u"SERVICE"_s);
        server->put(B, 50, 0, other.bytes(B));
        server->put(u"2026_02/2026_02_01/c.clb"_s, 60, 0, other.bytes(B));

        auto ws = workstation();
        QVERIFY(ws);
        ws->save(A, 10);
        ws->save(u"2026_01/2026_01_04/d.clb"_s, 11);
        const QByteArray before = ws->bytes(A);
        QVERIFY(server->control(control, body));
        QSignalSpy status(ws->client.get(), &databaseclient::syncStatus);

        QCOMPARE(ws->sync(), error);
        QCOMPARE(ws->client->queuedTasks(), 0);
        QCOMPARE(ws->bytes(A), before);
        QVERIFY(ws->indexed().contains(A) && ws->indexed().contains(u"2026_01/2026_01_04/d.clb"_s));
        if (control.startsWith(u"fault=big"_s))
            QVERIFY(logSink.has(u"was larger than"_s));
        if (error != 0) {
            QCOMPARE(status.last().at(0).toInt(), error); // the error is the last word
            // The next synchronisation, with the service well again, completes the work.
            QVERIFY(server->control(u"clear=1"_s));
            QCOMPARE(ws->sync(), 0);
        }
        QCOMPARE(ws->indexed().size(), 4);
        QCOMPARE(server->entries().size(), 4);
    }

    // A request that never ends counts as a lost connection once the transfer times out.
    void stalledService()
    {
        auto ws = workstation();
        QVERIFY(ws);
        ws->client->setTransferTimeout(300);
        QVERIFY(server->control(u"fault=slow&on=list&delay=5"_s));
        QCOMPARE(ws->sync(), 1);
        QCOMPARE(ws->client->queuedTasks(), 0);
    }

    // The index is read while the service makes its list; what was saved here meanwhile is
    // compared all the same: a new file and a changed one go up.
    void savedWhileListWaited()
    {
        Workstation other(u"other"_s);
        other.save(A, 100);
        server->put(A, 100, 0, other.bytes(A));
        auto ws = workstation();
        QVERIFY(ws);
        ws->save(A, 100);
        QCOMPARE(ws->sync(), 0);
        QVERIFY(ws->transfers.isEmpty()); // in step

        QVERIFY(server->control(u"fault=slow&on=list&delay=1"_s));
        server->clearRequests();
        QSignalSpy status(ws->client.get(), &databaseclient::syncStatus);
        ws->transfers.clear();
        ws->client->startSync();
        // The list is asked for (and the index read) before the service sees the request.
        QTRY_COMPARE(countOf(server->requests(), u"GET"_s, u"/apiservice/CalibrationFile"_s), 1);
        ws->save(B, 200);
        ws->save(A, 300);
        QTRY_VERIFY_WITH_TIMEOUT(ended(status), 30000);
        QCOMPARE(status.last().at(0).toInt(), 0);
        ws->transfers.sort();
        QCOMPARE(ws->transfers, QStringList({u"upload "_s + A, u"upload "_s + B}));
        QCOMPARE(entryOf(server->entries(), A).value(u"modifiedInt"_s).toInt(), 300);
        QCOMPARE(entryOf(server->entries(), B).value(u"modifiedInt"_s).toInt(), 200);
    }

    // The index read ahead of a list that is not compared (the request failed, or the client
    // ends while it waits) leaves no connection open behind it.
    void readAheadLeavesNothingBehind_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("error"); // -1: the client ends while the list is awaited
        QTest::newRow("list fails") << u"fault=fail&on=list"_s << 1;
        QTest::newRow("list refused") << u"fault=refuse&on=list"_s << 2;
        QTest::newRow("hang-up") << u"fault=hangup&on=list&count=0"_s << 1;
        QTest::newRow("client ends while waiting") << u"fault=slow&on=list&delay=3"_s << -1;
    }
    void readAheadLeavesNothingBehind()
    {
        QFETCH(QString, control);
        QFETCH(int, error);
        auto ws = workstation();
        QVERIFY(ws);
        ws->save(A, 100);
        const QString file = ws->store->databaseFile();
        const int own = openCount(file); // the database's own connection
        QVERIFY(own > 0);
        QVERIFY(server->control(control));
        if (error >= 0) {
            QCOMPARE(ws->sync(), error);
        } else {
            ws->client->startSync();
            QTRY_COMPARE(countOf(server->requests(), u"GET"_s, u"/apiservice/CalibrationFile"_s), 1);
            QTRY_VERIFY(openCount(file) > own); // the read ahead's connection
            ws->restartClient();
            QCOMPARE(openCount(file), own);
            QCOMPARE(ws->login(server->url(), User, Password), 0);
        }
        QCOMPARE(openCount(file), own);
        // The next synchronisation goes on as ever.
        QVERIFY(server->control(u"clear=1"_s));
        QCOMPARE(ws->sync(), 0);
        QCOMPARE(ws->transfers, QStringList{u"upload "_s + A});
        QCOMPARE(openCount(file), own);
    }

    // Lists that are broken or hostile: nothing is written outside the folder, nothing local
    // is lost, and the synchronisation ends. A list that cannot be read, or that names an id
    // that is not a positive number, ends it with an error before anything is done.
    void badLists_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("transfers");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("uploadId"); // the id the upload of A carries, 0: none, -1: no upload
        QTest::addColumn<QStringList>("failed");

        const QByteArray a = A.toUtf8();
        QTest::newRow("one character") << QByteArray("[") << QStringList() << 1 << -1 << QStringList();
        QTest::newRow("not a list") << QByteArray("<html>error</html>") << QStringList() << 1 << -1
                                    << QStringList();
        QTest::newRow("an object, not a list") << QByteArray(R"({"message":"An error has occurred."})")
                                               << QStringList() << 1 << -1 << QStringList();
        QTest::newRow("id not a number")
            << QByteArray(
                   R"([{"id":"x","filename":"2026_01/2026_01_02/a.clb","modifiedInt":"soon","deletedInt":"no"}])")
            << QStringList() << 1 << -1 << QStringList();
        QTest::newRow("id zero")
            << QByteArray(
                   R"([{"id":0,"filename":"2026_01/2026_01_02/a.clb","modifiedInt":1,"deletedInt":0}])")
            << QStringList() << 1 << -1 << QStringList();
        QTest::newRow("times not numbers")
            << QByteArray(
                   R"([{"id":3,"filename":"2026_01/2026_01_02/a.clb","modifiedInt":"soon","deletedInt":"no"}])")
            << QStringList{u"upload "_s + A} << 0 << 3 << QStringList();
        // The newer entry of a name listed twice decides: the local file (time 500) is newer
        // than both, so it goes up under the newer entry's id, and the old one never comes down.
        QTest::newRow("named twice") << QByteArray(R"([{"id":1,"filename":")" + a +
                                                   R"(","modifiedInt":100,"deletedInt":0},)"
                                                   R"({"id":2,"filename":")" +
                                                   a + R"(","modifiedInt":400,"deletedInt":0}])")
                                     << QStringList{u"upload "_s + A} << 0 << 2 << QStringList();
        QTest::newRow("escaping names")
            << QByteArray(R"([{"id":1,"filename":"../evil.clb","modifiedInt":9,"deletedInt":0},)"
                          R"({"id":2,"filename":"/tmp/evil.clb","modifiedInt":9,"deletedInt":0},)"
                          R"({"id":3,"filename":"C:/evil.clb","modifiedInt":9,"deletedInt":0},)"
                          R"({"id":4,"filename":"2026_01\\..\\..\\evil.clb","modifiedInt":9,"deletedInt":0},)"
                          R"({"id":5,"filename":"korvan3.sqlite","modifiedInt":9,"deletedInt":0},)"
                          R"({"id":6,"filename":"2026_01/../../evil.clb","modifiedInt":9,"deletedInt":9},)"
                          R"({"id":7,"filename":"a\u0000.clb","modifiedInt":9,"deletedInt":0},)"
                          R"({"id":8,"filename":")" +
                          a + R"(","modifiedInt":500,"deletedInt":0}])")
            << QStringList() << 0 << -1 << QStringList{u"../evil.clb"_s,    u"/tmp/evil.clb"_s,
                                                       u"C:/evil.clb"_s,    u"2026_01\\..\\..\\evil.clb"_s,
                                                       u"korvan3.sqlite"_s, QString::fromUtf8("a\0.clb", 6)};
    }
    void badLists()
    {
        QFETCH(QByteArray, list);
        QFETCH(QStringList, transfers);
        QFETCH(int, error);
        QFETCH(int, uploadId);
        QFETCH(QStringList, failed);

        // Every id names a real file on the service, in case the client asks for one.
        Workstation other(u"other"_s);
        other.save(A, 1, u"EVIL"_s);
        for (int i = 0; i < 8; ++i)
            server->put(u"x%1.clb"_s.arg(i), 1, 0, other.bytes(A));

        auto ws = workstation();
        QVERIFY(ws);
        ws->save(A, 500);
        const QString before = ws->snapshot();
        const QStringList filesBefore =
            QDir(ws->folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY(server->control(u"fault=body&on=list&count=0"_s, list));
        server->clearRequests();

        QCOMPARE(ws->sync(), error);
        QCOMPARE(ws->transfers, transfers);
        QCOMPARE(ws->client->queuedTasks(), 0);
        QCOMPARE(ws->snapshot(), before);
        QCOMPARE(QDir(ws->folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), filesBefore);
        QVERIFY(!QFile::exists(QFileInfo(ws->folder.path()).dir().filePath(u"evil.clb"_s)));
        QVERIFY(!QFile::exists(u"/tmp/evil.clb"_s));
        QStringList names = ws->failedFiles();
        names.sort();
        failed.sort();
        QCOMPARE(names, failed);

        const QJsonArray requests = server->requests();
        QCOMPARE(countOf(requests, u"GET"_s, u"/apiservice/CalibrationFile"_s), 1); // the list, once
        const QList<QByteArray> uploads = uploadsOf(requests, A);
        QCOMPARE(uploads.size(), uploadId < 0 ? 0 : 1);
        if (uploadId >= 0)
            QCOMPARE(idPartOf(uploads.at(0)), uploadId > 0 ? QByteArray::number(uploadId) : QByteArray());
        if (error != 0)
            QVERIFY(logSink.has(u"Synchronisation stopped"_s));
    }

    // A name with quotes and letters outside ASCII, listed with JSON escapes, comes down
    // under its real name.
    void escapedNames()
    {
        const QString name = u"2026_01/2026_01_02/Ёлка \"Север\".clb"_s;
        Workstation other(u"other"_s);
        other.save(name, 70);
        server->put(name, 70, 0, other.bytes(name));
        QVERIFY(server->control(u"escape=1"_s));
        auto ws = workstation();
        QVERIFY(ws);
        QCOMPARE(ws->sync(), 0);
        QCOMPARE(ws->transfers, QStringList{u"download "_s + name});
        QCOMPARE(ws->bytes(name), other.bytes(name));
        QCOMPARE(ws->indexed(), QStringList{name});
    }

    // A service, proxy or captive portal that sends what it should not, with the faults the
    // test server plays on command. Every case ends with this workstation's files and tables
    // exactly as before, and the files that were not transferred named.
    void hostileService_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("transfers");
        QTest::addColumn<QStringList>("failed");

        const QString G = u"2026_01/2026_01_02/g.clb"_s;
        const QString X = u"2027_01/2027_01_01/x.clb"_s;
        const QByteArray page = "<html><body>Portal: please log in</body></html>";
        QTest::newRow("garbage body as a newer copy")
            << u"newer A"_s << u"fault=body&on=download"_s << page << 0 << QStringList() << QStringList{A};
        QTest::newRow("cut body without a length") << u"newer A"_s << u"fault=cut&on=download"_s
                                                   << QByteArray() << 0 << QStringList() << QStringList{A};
        QTest::newRow("oversized body") << u"newer A"_s << u"fault=big&on=download"_s << QByteArray() << 0
                                        << QStringList() << QStringList{A};
        QTest::newRow("oversized body with its length")
            << u"newer A"_s << u"fault=big&on=download&length=1"_s << QByteArray() << 0 << QStringList()
            << QStringList{A};
        QTest::newRow("cut carddb") << u"newer carddb"_s << u"fault=cut&on=download"_s << QByteArray() << 0
                                    << QStringList() << QStringList{u"carddb"_s};
        QTest::newRow("garbage miscdb") << u"newer miscdb"_s << u"fault=body&on=download"_s << page << 0
                                        << QStringList() << QStringList{u"miscdb"_s};
        QTest::newRow("non-canonical older names") << u"non-canonical"_s << QString() << QByteArray() << 0
                                                   << QStringList{u"upload "_s + G} << QStringList();
        QTest::newRow("list redirected to another port")
            << u"redirect"_s << u"fault=redirect&on=list"_s << QByteArray() << 1 << QStringList()
            << QStringList();
        QTest::newRow("download redirected to another port")
            << u"redirect newer A"_s << u"fault=redirect&on=download"_s << QByteArray() << 1 << QStringList()
            << QStringList();
        QTest::newRow("unreadable list with a deletion pending")
            << u"deletion pending"_s << u"fault=body&on=list&count=0"_s << page << 1 << QStringList()
            << QStringList();
        QTest::newRow("deletion older than the local change")
            << u"old deletion"_s << QString() << QByteArray() << 0 << QStringList{u"upload "_s + A}
            << QStringList();
        QTest::newRow("deletion lost to a network error")
            << u"deletion pending"_s << u"fault=fail&on=delete"_s << QByteArray() << 1 << QStringList()
            << QStringList();
        QTest::newRow("deletion lost to a hang-up")
            << u"deletion pending"_s << u"fault=hangup&on=delete&count=0"_s << QByteArray() << 1
            << QStringList() << QStringList();
        QTest::newRow("torn local file")
            << u"torn A"_s << QString() << QByteArray() << 0 << QStringList() << QStringList{A};
        QTest::newRow("symlinked subfolder")
            << u"symlink"_s << QString() << QByteArray() << 0 << QStringList() << QStringList{X};
        QTest::newRow("over-long name")
            << u"long name"_s << QString() << QByteArray() << 0 << QStringList()
            << QStringList{u"2026_01/2026_01_02/"_s + QString(300, u'n') + u".clb"_s};
    }
    void hostileService()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, control);
        QFETCH(QByteArray, body);
        QFETCH(int, error);
        QFETCH(QStringList, transfers);
        QFETCH(QStringList, failed);

        // This workstation, in step with the service: two calibrations, a card and a customer.
        auto ws = workstation();
        QVERIFY(ws);
        ws->save(A, 500, u"LOCAL"_s);
        ws->save(B, 600, u"LOCAL B"_s);
        ws->store->addCard({u"C1"_s, u"Мастерская"_s, u""_s, u"Иванов"_s, u""_s});
        cardcalibrationrecord calibration;
        calibration.cardnumber = u"C1"_s;
        calibration.vehicleRegistrationNumber = u"А123ВС77"_s;
        calibration.newTimeValue = 1700000000;
        ws->store->addCardCalibration(calibration);
        ws->store->writeCardFileTime(100);
        customerrecord customer{u"ООО Ромашка"_s, u"Москва"_s, u""_s, u"КАМАЗ"_s, u"5490"_s, 0};
        ws->store->addCustomer(customer);
        ws->store->writeMiscFileTime(100);
        QCOMPARE(ws->sync(), 0);
        QCOMPARE(ws->transfers.size(), 4);

        // What another workstation would have sent: other bytes for every name.
        Workstation other(u"other"_s);
        other.save(A, 900, u"SERVICE"_s);
        const int idA = entryOf(server->entries(), A).value(u"id"_s).toInt();
        QByteArray cards, misc;
        // Mostly card calibrations, so that a body cut in half ends inside their section (a
        // cut there used to replace the cards and drop the local calibrations).
        cardcalibrationrecord foreign = calibration;
        foreign.cardnumber = u"C9"_s;
        foreign.vehicleIdentificationNumber = u"XTA21099012345678"_s;
        foreign.tyreSize = u"315/80 R22.5"_s;
        foreign.vuPartNumber = u"1381.1"_s;
        databaseblobs::writeCard(cards, 900, {cardrecord{u"C9"_s, u"W"_s, u""_s, u""_s, u""_s}},
                                 {foreign, foreign, foreign});
        databaseblobs::writeMisc(misc, 900, u"99"_s,
                                 {customerrecord{u"Чужой"_s, u""_s, u""_s, u""_s, u""_s, 0}});
        SyncServerProcess elsewhere({User + u':' + Password});
        QVERIFY(elsewhere.start());
        const QString G = u"2026_01/2026_01_02/g.clb"_s;
        QTemporaryDir outside;

        if (scenario.endsWith(u"newer A"_s))
            QVERIFY(server->put(A, 900, 0, other.bytes(A), idA) == idA);
        if (scenario == u"newer carddb"_s)
            QVERIFY(server->put(u"carddb"_s, 900, 0, cards + '\0',
                                entryOf(server->entries(), u"carddb"_s).value(u"id"_s).toInt()) > 0);
        if (scenario == u"newer miscdb"_s)
            QVERIFY(server->put(u"miscdb"_s, 900, 0, misc + '\0',
                                entryOf(server->entries(), u"miscdb"_s).value(u"id"_s).toInt()) > 0);
        if (scenario == u"non-canonical"_s) {
            // G is newer here than the service's copies listed under other spellings of it.
            ws->save(G, 700, u"LOCAL G"_s);
            server->put(u"2026_01//2026_01_02/g.clb"_s, 100, 0, other.bytes(A));
            server->put(u"2026_01/./2026_01_02/g.clb"_s, 90, 0, other.bytes(A));
        }
        if (scenario.startsWith(u"redirect"_s))
            control +=
                u"&location="_s + QString::fromLatin1(QUrl::toPercentEncoding(elsewhere.url().toString()));
        if (scenario == u"old deletion"_s)
            QVERIFY(server->put(A, 100, 300, other.bytes(A), idA) == idA);
        if (scenario == u"torn A"_s) {
            ws->save(A, 800, u"LOCAL"_s);
            QFile file(ws->folder.filePath(A));
            const QByteArray whole = ws->bytes(A);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(whole.left(whole.size() / 2)) > 0);
        }
        if (scenario == u"symlink"_s) {
            QVERIFY(QFile::link(outside.path(), ws->folder.filePath(u"2027_01"_s)));
            server->put(u"2027_01/2027_01_01/x.clb"_s, 900, 0, other.bytes(A));
        }
        if (scenario == u"long name"_s)
            server->put(u"2026_01/2026_01_02/"_s + QString(300, u'n') + u".clb"_s, 900, 0, other.bytes(A));
        if (!control.isEmpty())
            QVERIFY(server->control(control, body));
        const QJsonArray entriesBefore = server->entries();
        server->clearRequests();
        if (scenario == u"deletion pending"_s) {
            // Removed here; the service must learn of it, whatever happens on the way. (No
            // call to the server from here on until the synchronisation: the request is out.)
            QVERIFY(ws->store->deleteCalibration(B));
            ws->client->enqueueDelete(B, 0);
        }
        const QString before = ws->snapshot();

        QCOMPARE(ws->sync(), error);
        QCOMPARE(ws->transfers, transfers);
        QCOMPARE(ws->failedFiles(), failed);
        QCOMPARE(ws->client->queuedTasks(), 0);
        QCOMPARE(ws->snapshot(), before);
        for (const QString &name : std::as_const(failed))
            QVERIFY2(logSink.has(name + u" failed: "_s), qPrintable(name));
        // Nothing reached the other address, credentials least of all, and the log says why.
        QVERIFY(elsewhere.requests().isEmpty());
        if (scenario.startsWith(u"redirect"_s))
            QVERIFY2(logSink.has(u"redirected the request to "_s + elsewhere.url().toString()),
                     qPrintable(logSink.errors.join(u'|')));
        QVERIFY(QDir(outside.path()).isEmpty());
        // One list, however the service answered.
        QCOMPARE(countOf(server->requests(), u"GET"_s, u"/apiservice/CalibrationFile"_s), 1);

        if (scenario == u"deletion pending"_s) {
            QCOMPARE(ws->client->pendingDeletions(), QStringList{B});
            QCOMPARE(server->entries(), entriesBefore);
            // Next time (after a restart, too) the deletion goes out, and B does not come back.
            QVERIFY(server->control(u"clear=1"_s));
            ws->restartClient();
            QCOMPARE(ws->login(server->url(), User, Password), 0);
            QCOMPARE(ws->sync(), 0);
            QCOMPARE(ws->transfers, QStringList{u"delete "_s + B});
            QVERIFY(entryOf(server->entries(), B).value(u"deletedInt"_s).toInt() > 0);
            QVERIFY(ws->client->pendingDeletions().isEmpty());
            QVERIFY(!QFile::exists(ws->folder.filePath(B)));
            QCOMPARE(ws->indexed(), QStringList{A});
        }
        if (scenario == u"old deletion"_s) {
            QCOMPARE(entryOf(server->entries(), A).value(u"deletedInt"_s).toInt(), 0);
            QCOMPARE(entryOf(server->entries(), A).value(u"modifiedInt"_s).toInt(), 500);
        }
        if (scenario == u"non-canonical"_s) {
            // G went up under the id of the newest entry of its name.
            const QList<QByteArray> uploads = uploadsOf(server->requests(), G);
            QCOMPARE(uploads.size(), 1);
            QVERIFY(!idPartOf(uploads.at(0)).isEmpty());
        }
        if (scenario == u"torn A"_s) // nothing of it went up
            QCOMPARE(entryOf(server->entries(), A).value(u"modifiedInt"_s).toInt(), 500);
    }

    // A deletion made before the account was set is kept, and sent once there is one.
    void deletionWithoutAccount()
    {
        Workstation other(u"other"_s);
        other.save(A, 100);
        const int id = server->put(A, 100, 0, other.bytes(A));
        Workstation ws(u"noaccount"_s);
        ws.save(A, 100);
        QVERIFY(ws.store->deleteCalibration(A));
        ws.client->enqueueDelete(A, 0);
        QCOMPARE(ws.client->queuedTasks(), 0);
        QCOMPARE(ws.client->pendingDeletions(), QStringList{A});
        QCOMPARE(ws.login(server->url(), User, Password), 0);
        QCOMPARE(ws.sync(), 0);
        QCOMPARE(ws.transfers, QStringList{u"delete "_s + A});
        QVERIFY(!QFile::exists(ws.folder.filePath(A)));
        QVERIFY(ws.indexed().isEmpty());
        QVERIFY(entryOf(server->entries(), A).value(u"deletedInt"_s).toInt() > 0);
        QCOMPARE(entryOf(server->entries(), A).value(u"id"_s).toInt(), id);
        QVERIFY(ws.client->pendingDeletions().isEmpty());
    }

    // A download that cannot be written, and an upload whose file cannot be read: each task
    // ends with a log line naming the file, the rest of the queue goes on, and the local
    // state is untouched.
    void localFailures()
    {
        Workstation other(u"other"_s);
        other.save(A, 900, u"SERVICE"_s);
        server->put(A, 900, 0, other.bytes(A));
        auto ws = workstation();
        QVERIFY(ws);
        // A folder where the downloaded file would go: the file cannot replace it.
        QVERIFY(QDir().mkpath(ws->folder.filePath(A)));
        // An indexed file that has gone from the disk.
        ws->save(B, 5);
        QVERIFY(QFile::remove(ws->folder.filePath(B)));
        ws->save(u"2026_01/2026_01_05/e.clb"_s, 6);

        QCOMPARE(ws->sync(), 0);
        QCOMPARE(ws->transfers, QStringList{u"upload 2026_01/2026_01_05/e.clb"_s});
        QVERIFY(QFileInfo(ws->folder.filePath(A)).isDir());
        QVERIFY(entryOf(server->entries(), B).isEmpty());
        QStringList failed = ws->failedFiles();
        failed.sort();
        QCOMPARE(failed, QStringList({A, B}));
        QVERIFY2(logSink.has(u"Synchronisation: download "_s + A + u" failed: the file cannot be written"_s),
                 qPrintable(logSink.errors.join(u'|')));
        QVERIFY2(logSink.has(u"Synchronisation: upload "_s + B + u" failed: the file cannot be read"_s),
                 qPrintable(logSink.errors.join(u'|')));
    }
};

QTEST_GUILESS_MAIN(tst_databaseclient)
#include "tst_databaseclient.moc"
