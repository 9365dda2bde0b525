// The reply reader: the service's flat reading of objects and arrays, and strict JSON with
// escapes read as JSON.
#include "replyreader.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Fields = QMap<QString, QString>;

class tst_replyreader final : public QObject
{
    Q_OBJECT

  private slots:
    // Each expected reply is a map of field name to field text.
    void objects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<Fields>("fields");

        QTest::newRow("empty object") << u"{}"_s << true << Fields{};
        // A lone brace, empty text, and text not starting with the brace are all invalid.
        QTest::newRow("one character") << u"{"_s << false << Fields{};
        QTest::newRow("nothing") << u""_s << false << Fields{};
        QTest::newRow("not framed") << u"x{}"_s << false << Fields{};
        // Numbers are kept as text: expires_in reads as "1209599".
        QTest::newRow("token reply")
            << QString::fromUtf8(R"({"access_token":"abc","token_type":"bearer","expires_in":1209599})")
            << true
            << Fields{{u"access_token"_s, u"abc"_s},
                      {u"token_type"_s, u"bearer"_s},
                      {u"expires_in"_s, u"1209599"_s}};
        // Not JSON: read flat, quotes dropped, a piece without a key skipped.
        QTest::newRow("flat, not JSON") << QString::fromUtf8(R"({a:1,"b":x y,":z})") << true
                                        << Fields{{u"a"_s, u"1"_s}, {u"b"_s, u"x y"_s}};
        // Only the first colon separates key from value, so "12:30" stays whole.
        QTest::newRow("flat, colon in value") << QString::fromUtf8(R"({"t":12:30,"u":v})") << true
                                              << Fields{{u"t"_s, u"12:30"_s}, {u"u"_s, u"v"_s}};
        // Valid JSON with escapes is read as JSON: the name keeps its quote and backslash.
        QTest::newRow("escapes") << QString::fromUtf8(R"({"filename":"a\"b\\c\/d\u0401.clb"})") << true
                                 << Fields{{u"filename"_s, u"a\"b\\c/d\u0401.clb"_s}};
        // A nested object is kept as its raw text.
        QTest::newRow("nested object") << QString::fromUtf8(R"({"a":{"b":1},"c":2})") << true
                                       << Fields{{u"a"_s, QString::fromUtf8(R"({"b":1})")}, {u"c"_s, u"2"_s}};
    }
    void objects()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(Fields, fields);
        // An object never comes back marked as an array.
        const syncreply reply = readSyncReply(text);
        QCOMPARE(reply.valid, valid);
        QVERIFY(!reply.isArray);
        QCOMPARE(reply.fields, fields);
    }

    void arrays()
    {
        QVERIFY(readSyncReply(u"["_s).valid == false);
        const syncreply empty = readSyncReply(u"[]"_s);
        QVERIFY(empty.valid && empty.isArray && empty.items.isEmpty());

        // Eleven entries: processed in the text order of their keys, "10" before "2".
        QString text = u"["_s;
        for (int i = 0; i < 11; ++i)
            text += (i ? u","_s : QString()) + QString::fromUtf8(R"({"id":%1,"filename":"f%1"})").arg(i);
        text += u"]"_s;
        // The general reader and the flat reader must give the same items for this plain array.
        for (const syncreply &reply : {readSyncReply(text), readFlatReply(text)}) {
            QVERIFY(reply.valid && reply.isArray);
            // Item keys are positions sorted as text, which puts "10" between "1" and "2".
            QCOMPARE(reply.items.keys(), QStringList({u"0"_s, u"1"_s, u"10"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s,
                                                      u"6"_s, u"7"_s, u"8"_s, u"9"_s}));
            QCOMPARE(reply.items.value(u"10"_s).value(u"filename"_s), u"f10"_s);
            // replyInt turns the field text "10" into the number 10.
            QCOMPARE(replyInt(reply.items.value(u"10"_s), u"id"_s), 10);
        }
        // Not JSON (no quotes around a name): the flat reader's pieces.
        const syncreply flat =
            readSyncReply(QString::fromUtf8(R"([{id:1,"filename":a},{"id":2,"filename":b}])"));
        QVERIFY(flat.valid);
        // Item "1" is the second object, read flat with its quotes dropped.
        QCOMPARE(flat.items.value(u"1"_s), (Fields{{u"id"_s, u"2"_s}, {u"filename"_s, u"b"_s}}));
    }

    void integers()
    {
        const Fields fields{{u"a"_s, u"12"_s},
                            {u"b"_s, u"x"_s},
                            {u"c"_s, u"1.5"_s},
                            {u"d"_s, u"99999999999"_s},
                            {u"e"_s, u"-7"_s}};
        // Only whole numbers that fit are read. Letters, the fraction 1.5, 99999999999 and a
        // missing field all read as 0, while -7 keeps its sign.
        QCOMPARE(replyInt(fields, u"a"_s), 12);
        QCOMPARE(replyInt(fields, u"b"_s), 0);
        QCOMPARE(replyInt(fields, u"c"_s), 0);
        QCOMPARE(replyInt(fields, u"d"_s), 0);
        QCOMPARE(replyInt(fields, u"e"_s), -7);
        QCOMPARE(replyInt(fields, u"missing"_s), 0);
    }
};

QTEST_GUILESS_MAIN(tst_replyreader)
#include "tst_replyreader.moc"
