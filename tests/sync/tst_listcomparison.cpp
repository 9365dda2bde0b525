// The comparison of the service's list with the local index, on its own: for each case the
// actions it asks for, in order, as the client carries them out.
#include "database.h"
#include "databaseclient.h"
#include "listcomparison.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// "name:modified" pairs separated by ";", in index order.
std::vector<listcomparison::localfile> localOf(const QString &text)
{
    // Each item is split at its last colon, so a name may itself contain colons. For example,
    // "a:b:200" becomes the name "a:b" with time 200. A time that isn't a number becomes 0. Empty
    // text gives an empty index because of SkipEmptyParts.
    std::vector<listcomparison::localfile> local;
    for (const QString &item : text.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = item.lastIndexOf(u':');
        local.push_back({item.left(colon), item.mid(colon + 1).toInt()});
    }
    return local;
}

// "name:deleted" pairs, in queue order; the handle is the position.
std::vector<listcomparison::deletion> deletionsOf(const QString &text)
{
    // The handle is the item's position. "deletion 0" in the expected actions therefore means the
    // first listed deletion: "A:500" becomes {0, A, 500}.
    std::vector<listcomparison::deletion> deletions;
    for (const QString &item : text.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = item.lastIndexOf(u':');
        deletions.push_back({int(deletions.size()), item.left(colon), item.mid(colon + 1).toLongLong()});
    }
    return deletions;
}

QString entry(int id, const QString &name, int modified, int deleted = 0)
{
    return uR"({"id":%1,"filename":"%2","modifiedInt":%3,"deletedInt":%4,"vrn":"A 1"})"_s.arg(id)
        .arg(name)
        .arg(modified)
        .arg(deleted);
}

QString list(const QStringList &entries)
{
    // An empty list of entries gives "[]".
    return u'[' + entries.join(u',') + u']';
}

// Each kind gets one fixed phrase, matching the expected strings of the cases. An upload with id
// -1 is what the cases expect when the service has no entry for the file.
QString describe(const listcomparison::action &a)
{
    switch (a.kind) {
    case listcomparison::action::Download:
        return u"download %1 %2"_s.arg(a.filename).arg(a.id);
    case listcomparison::action::Upload:
        return u"upload %1 %2"_s.arg(a.filename).arg(a.id);
    case listcomparison::action::RemoveLocal:
        return u"remove "_s + a.filename;
    case listcomparison::action::Refuse:
        return u"refuse %1 %2"_s.arg(a.type).arg(a.filename);
    case listcomparison::action::Note:
        return u"note"_s;
    case listcomparison::action::GiveId:
        return u"deletion %1 gets %2"_s.arg(a.handle).arg(a.id);
    case listcomparison::action::DropDeletion:
        return u"deletion %1 dropped"_s.arg(a.handle);
    case listcomparison::action::DeleteAndDrop:
        return u"deletion %1 removes %2"_s.arg(a.handle).arg(a.filename);
    }
    // Reached only for a kind the switch doesn't name; it gives an empty phrase.
    return {};
}

// Every action of a comparison, described, in order.
QString described(const listcomparison::result &out)
{
    QStringList seen;
    for (const listcomparison::action &a : out.actions)
        seen << describe(a);
    // No actions gives an empty string, which equals the QString() used by the rows that expect
    // nothing.
    return seen.join(u", "_s);
}

// Both names are year-month/day folders ending in .clb, so isAcceptableFileName accepts them.
const QString A = u"2026_01/2026_01_02/a.clb"_s;
const QString B = u"2026_01/2026_01_03/b.clb"_s;

} // namespace

// m_folder is one empty temporary folder shared by every case of the class as the comparison's
// folder.
class tst_listcomparison final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

  private slots:
    void actions_data()
    {
        QTest::addColumn<QString>("local");     // index rows "name:modified;..."
        QTest::addColumn<QString>("deletions"); // waiting deletions "name:deleted;..."
        QTest::addColumn<QString>("body");      // the list reply
        QTest::addColumn<QString>("actions");   // what is asked for, in order

        // Equal change times on both sides ask for nothing.
        QTest::newRow("in step") << A + u":200"_s << QString() << list({entry(7, A, 200)}) << QString();
        QTest::newRow("new on the service")
            << QString() << QString() << list({entry(7, A, 200)}) << u"download %1 7"_s.arg(A);
        QTest::newRow("new here") << A + u":100"_s << QString() << list({}) << u"upload %1 -1"_s.arg(A);
        // The larger change time wins: 300 here against 200 there uploads, and 100 here against
        // 200 there downloads.
        QTest::newRow("newer here") << A + u":300"_s << QString() << list({entry(7, A, 200)})
                                    << u"upload %1 7"_s.arg(A);
        QTest::newRow("newer there") << A + u":100"_s << QString() << list({entry(7, A, 200)})
                                     << u"download %1 7"_s.arg(A);
        // The deletion at 150 is after the local change at 100, so the local file goes.
        QTest::newRow("deleted there")
            << A + u":100"_s << QString() << list({entry(7, A, 100, 150)}) << u"remove "_s + A;
        // The local change at 300 is after the deletion at 150. The case gets a note and is
        // uploaded again under id 7.
        QTest::newRow("deleted there, changed here after")
            << A + u":300"_s << QString() << list({entry(7, A, 100, 150)}) << u"note, upload %1 7"_s.arg(A);
        QTest::newRow("deleted there, not here")
            << QString() << QString() << list({entry(7, A, 100, 150)}) << QString();
        // Names that differ only in empty or "." parts are one file.
        QTest::newRow("normalisation, in step")
            << u"2026_01//2026_01_02/a.clb:200"_s << QString()
            << list({entry(7, u"2026_01/./2026_01_02//a.clb"_s, 200)}) << QString();
        // The local name with an empty part matches A. The download is named in the service's
        // form, A.
        QTest::newRow("normalisation, newer there") << u"2026_01//2026_01_02/a.clb:100"_s << QString()
                                                    << list({entry(7, A, 200)}) << u"download %1 7"_s.arg(A);
        QTest::newRow("normalisation, only here")
            << u"2026_01/./2026_01_02/a.clb:100"_s << QString() << list({}) << u"upload %1 -1"_s.arg(A);
        // Two rows of one name (from before names were normalised): the first in index order
        // meets the entry, the other is sent as unknown to the service.
        QTest::newRow("two rows of one name")
            << u"2026_01//2026_01_02/a.clb:100;%1:300"_s.arg(A) << QString() << list({entry(7, A, 200)})
            << u"download %1 7, upload %1 -1"_s.arg(A);
        // Of two entries of one name only the latest counts.
        QTest::newRow("older duplicate entry")
            << QString() << QString() << list({entry(7, A, 300), entry(8, A, 100)})
            << u"download %1 7, note"_s.arg(A);
        // The uploads come in index order, B before A, not in name order.
        QTest::newRow("unknown local files in index order")
            << B + u":100;"_s + A + u":100"_s << QString() << list({})
            << u"upload %1 -1, upload %2 -1"_s.arg(B, A);
        // Deletions made here.
        QTest::newRow("deletion gets its id")
            << QString() << A + u":500"_s << list({entry(9, A, 200)}) << u"deletion 0 gets 9"_s;
        // The service changed the file at 200, after the deletion here at 100. The deletion is
        // dropped and the file is downloaded again.
        QTest::newRow("deletion, changed elsewhere after")
            << QString() << A + u":100"_s << list({entry(9, A, 200)})
            << u"note, deletion 0 dropped, download %1 9"_s.arg(A);
        QTest::newRow("deletion, deleted there too")
            << QString() << A + u":500"_s << list({entry(9, A, 200, 300)}) << u"deletion 0 dropped"_s;
        // The service lists only B: B is downloaded, and the waiting deletion removes the local A.
        QTest::newRow("deletion unknown to the service")
            << A + u":100"_s << A + u":500"_s << list({entry(9, B, 200)})
            << u"download %1 9, deletion 0 removes %2"_s.arg(B, A);
        // The local change at 900 is after the deletion at 500, so the deletion is dropped and A
        // is uploaded as new.
        QTest::newRow("deletion unknown, changed here after")
            << A + u":900"_s << A + u":500"_s << list({}) << u"deletion 0 dropped, upload %1 -1"_s.arg(A);
        // The data files go by their change times.
        QTest::newRow("data files") << QString() << QString()
                                    << list({entry(4, u"miscdb"_s, 5), entry(5, u"carddb"_s, 20)})
                                    << u"upload miscdb 4, download carddb 5"_s;
        // A name that leaves the folder and the index file's own name are both refused, with the
        // type and name reported.
        QTest::newRow("not a calibration file name")
            << QString() << QString() << list({entry(3, u"../x.clb"_s, 5), entry(4, u"korvan3.sqlite"_s, 5)})
            << u"refuse 5 ../x.clb, refuse 5 korvan3.sqlite"_s;
    }
    void actions()
    {
        QFETCH(QString, local);
        QFETCH(QString, deletions);
        QFETCH(QString, body);
        QFETCH(QString, actions);

        listcomparison::input in;
        in.body = body.toUtf8();
        in.folder = m_folder.path();
        in.local = localOf(local);
        in.deletions = deletionsOf(deletions);
        in.haveStore = true;
        in.localMiscTime = 10;
        // The 10 set here stays only for a data file the body names. Otherwise the time becomes 0,
        // so an unlisted data file asks for nothing.
        in.localCardTime = 10;
        // The data files in step unless the case lists them.
        if (!body.contains(u"miscdb"))
            in.localMiscTime = 0;
        if (!body.contains(u"carddb"))
            in.localCardTime = 0;
        // The flag is never set, so no comparison in these tests is cancelled.
        const std::atomic_bool cancel{false};
        const listcomparison::result out = listcomparison::compare(in, cancel);
        // Every row expects a finished comparison; only the actions differ.
        QCOMPARE(int(out.outcome), int(listcomparison::result::Done));
        QCOMPARE(described(out), actions);
    }

    // The service's plain lists are read straight from their bytes; anything unusual goes
    // through the general reader. Both must decide alike: each body is compared once as it is
    // and once with an escaped text in a field nobody reads, which takes the general reader.
    void readersAgree_data()
    {
        QTest::addColumn<QString>("body");
        const QString b = B;
        QTest::newRow("plain") << list({entry(7, A, 300), entry(8, B, 50, 60), entry(9, u"miscdb"_s, 20)});
        QTest::newRow("texts for numbers")
            << uR"([{"id":"7","filename":"%1","modifiedInt":"300","deletedInt":"0"}])"_s.arg(A);
        QTest::newRow("spaces and lines")
            << u"[ \n{ \"id\" : 7 ,\r\n\"filename\":\"%1\",\t\"modifiedInt\":300 }\n ]\n"_s.arg(A);
        QTest::newRow("missing fields") << uR"([{"id":7,"filename":"%1"},{"id":8}])"_s.arg(A);
        QTest::newRow("true, false, null")
            << uR"([{"id":7,"filename":"%1","modifiedInt":true,"deletedInt":null,"vin":false}])"_s.arg(A);
        QTest::newRow("numbers beyond 32 bits")
            << uR"([{"id":7,"filename":"%1","modifiedInt":4294967296,"deletedInt":-2147483648}])"_s.arg(A);
        QTest::newRow("negative time") << uR"([{"id":7,"filename":"%1","modifiedInt":-5}])"_s.arg(A);
        QTest::newRow("fraction") << uR"([{"id":7,"filename":"%1","modifiedInt":300.5}])"_s.arg(A);
        QTest::newRow("exponent") << uR"([{"id":7,"filename":"%1","modifiedInt":3e2}])"_s.arg(A);
        QTest::newRow("field named twice")
            << uR"([{"id":7,"filename":"%1","modifiedInt":100,"modifiedInt":300}])"_s.arg(A);
        QTest::newRow("letters outside ASCII") << list({entry(7, u"2026_01/2026_01_02/Ёлка.clb"_s, 300)});
        QTest::newRow("nested value")
            << uR"([{"id":7,"filename":"%1","modifiedInt":300,"extra":{"a":[1,2]}}])"_s.arg(A);
        QTest::newRow("id not a number") << uR"([{"id":"x","filename":"%1"}])"_s.arg(A);
        QTest::newRow("id with a fraction") << uR"([{"id":7.5,"filename":"%1"}])"_s.arg(A);
        QTest::newRow("id too large") << uR"([{"id":1234567890123,"filename":"%1"}])"_s.arg(A);
        QTest::newRow("eleven entries, in text order")
            << list({entry(1, A, 100), entry(2, b, 100), entry(3, A, 200), entry(4, b, 50), entry(5, A, 200),
                     entry(6, b, 300), entry(7, A, 100), entry(8, b, 300), entry(9, A, 150), entry(10, b, 10),
                     entry(11, A, 200, 200)});
        // The trailing comma after the last object makes this text not strict JSON.
        QTest::newRow("not strict JSON") << uR"([{"id":7,"filename":"%1","modifiedInt":300},])"_s.arg(A);
        QTest::newRow("leading zero") << uR"([{"id":07,"filename":"%1"}])"_s.arg(A);
        // The filename has no quotes, which only the flat reading accepts.
        QTest::newRow("flat reader's form") << uR"([{"id":7,"filename":%1,"modifiedInt":300}])"_s.arg(A);
        // Strings are checked eight bytes at a time: an escape or a control character at any
        // place of a long name sends the body to the general reader.
        for (int at : {0, 5, 8, 13, 16, 23}) {
            // A is 24 characters long. The positions 0, 5, 8, 13, 16 and 23 cover the start, the
            // inside of an 8-byte block, two block boundaries and the place just before the last
            // character.
            QString escaped = A, control = A;
            escaped.insert(at, u"\\u0041"_s);
            control.insert(at, u'\t');
            QTest::addRow("escape at %d", at) << list({entry(7, escaped, 300), entry(8, B, 100)});
            QTest::addRow("control character at %d", at) << list({entry(7, control, 300), entry(8, B, 100)});
        }
    }
    void readersAgree()
    {
        QFETCH(QString, body);
        // Every run uses the same index, A at 200 and B at 100. The lambda returns the outcome,
        // the problem and each action with its text, so the two readers must agree on texts as
        // well as decisions.
        auto run = [&](const QString &text) {
            listcomparison::input in;
            in.body = text.toUtf8();
            in.folder = m_folder.path();
            in.local = localOf(A + u":200;"_s + B + u":100"_s);
            in.haveStore = true;
            const std::atomic_bool cancel{false};
            const listcomparison::result out = listcomparison::compare(in, cancel);
            QStringList seen{QString::number(out.outcome), out.problem};
            for (const listcomparison::action &a : out.actions)
                seen << describe(a) + u' ' + a.text;
            return seen;
        };
        QString general = body;
        const qsizetype brace = general.indexOf(u'{');
        if (brace >= 0)
            general.insert(brace + 1, uR"("zz":"\u0041",)"_s);
        QCOMPARE(run(body), run(general));
    }

    // The index rows read ahead of the list stand for the index only while nobody has
    // committed since: a row added, changed or removed after the read ahead is seen.
    void readAheadSeesLaterCommits_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("actions");
        // The index still holds A at 200, which matches entry 7, so nothing is asked.
        QTest::newRow("nothing committed") << QString() << QString();
        QTest::newRow("a row added") << u"add"_s << u"upload %1 -1"_s.arg(B);
        // A's time is raised from 200 to 300 after the read ahead, so the upload shows that the
        // later row was used.
        QTest::newRow("a row changed") << u"change"_s << u"upload %1 7"_s.arg(A);
        QTest::newRow("a row removed") << u"remove"_s << u"download %1 7"_s.arg(A);
    }
    void readAheadSeesLaterCommits()
    {
        QFETCH(QString, change);
        QFETCH(QString, actions);
        // This case has its own folder and database, separate from m_folder.
        QTemporaryDir dir;
        const QString path = dir.path();
        database store([path] { return path; }, nullptr, nullptr, u"ahead"_s);
        QVERIFY(store.isOpen());
        auto add = [&](const QString &name, qint32 modified) {
            calibrationrecord record;
            record.filename = name;
            record.modified = modified;
            return store.addCalibration(record, true);
        };
        QVERIFY(add(A, 200));

        const std::atomic_bool cancel{false};
        // The index is read ahead before the change below is committed.
        std::shared_ptr<listcomparison::localindex> ahead =
            listcomparison::readIndexAhead(store.databaseFile(), cancel);
        QVERIFY(ahead);
        if (change == u"add")
            QVERIFY(add(B, 100));
        else if (change == u"change")
            QVERIFY(add(A, 300));
        else if (change == u"remove")
            QVERIFY(store.deleteCalibration(A));

        listcomparison::input in;
        in.body = list({entry(7, A, 200)}).toUtf8();
        in.folder = path;
        in.indexFile = store.databaseFile();
        // in.local is left empty here. The expected actions match the database as it is after the
        // change, not the rows read ahead.
        const listcomparison::result out = listcomparison::compare(in, cancel, std::move(ahead));
        QCOMPARE(int(out.outcome), int(listcomparison::result::Done));
        QCOMPARE(described(out), actions);
    }

    // Which names the service may have written or removed here.
    void acceptableNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("plain") << A << true;
        QTest::newRow("upper case extension") << u"a/b.CLB"_s << true;
        QTest::newRow("mixed case extension") << u"a/b.cLb"_s << true;
        // ".clb" alone passes, while "clb" without the dot doesn't.
        QTest::newRow("extension only") << u".clb"_s << true;
        QTest::newRow("empty part") << u"a//b.clb"_s << true;
        QTest::newRow("dots in a part") << u"a/..b/c..clb"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("too short") << u"clb"_s << false;
        QTest::newRow("other extension") << u"a/b.clbx"_s << false;
        QTest::newRow("extension not after a dot") << u"a/bclb"_s << false;
        // The first letter of this extension is Cyrillic, so the extension doesn't match.
        QTest::newRow("Cyrillic extension") << u"a/b.сlb"_s << false;
        QTest::newRow("absolute") << u"/a/b.clb"_s << false;
        QTest::newRow("dot part") << u"./b.clb"_s << false;
        QTest::newRow("dot part inside") << u"a/./b.clb"_s << false;
        QTest::newRow("parent part") << u"../b.clb"_s << false;
        QTest::newRow("parent part inside") << u"a/../b.clb"_s << false;
        QTest::newRow("backslash") << u"a\\b.clb"_s << false;
        QTest::newRow("leading backslash") << u"\\b.clb"_s << false;
        QTest::newRow("drive letter") << u"c:b.clb"_s << false;
        QTest::newRow("colon") << u"a/b:c.clb"_s << false;
        QTest::newRow("zero character") << u"a/b"_s + QChar(0) + u".clb"_s << false;
    }
    void acceptableNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, acceptable);
        // The check is static, so it needs no client.
        QCOMPARE(databaseclient::isAcceptableFileName(name), acceptable);
    }

    // A list that cannot be acted on asks for nothing at all.
    void refusedLists_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("outcome");
        QTest::newRow("object") << u"{}"_s << int(listcomparison::result::Unreadable);
        QTest::newRow("error page") << u"<html>busy</html>"_s << int(listcomparison::result::Unreadable);
        // One bad id refuses the whole list. Without it, entry 7 at 200 against the local A at 100
        // would have asked for a download.
        QTest::newRow("id 0") << list({entry(7, A, 200), entry(0, B, 100)})
                              << int(listcomparison::result::BadId);
        QTest::newRow("id not a number")
            << u"[{\"id\":\"x\",\"filename\":\"%1\",\"modifiedInt\":1,\"deletedInt\":0}]"_s.arg(A)
            << int(listcomparison::result::BadId);
    }
    void refusedLists()
    {
        QFETCH(QString, body);
        QFETCH(int, outcome);
        listcomparison::input in;
        in.body = body.toUtf8();
        in.folder = m_folder.path();
        in.local = localOf(A + u":100"_s);
        const std::atomic_bool cancel{false};
        const listcomparison::result out = listcomparison::compare(in, cancel);
        QCOMPARE(int(out.outcome), outcome);
        // No action is asked even for the entries that could be read.
        QVERIFY(out.actions.empty());
    }
};

QTEST_GUILESS_MAIN(tst_listcomparison)
#include "tst_listcomparison.moc"
