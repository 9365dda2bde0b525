// korvanctl clb show / from-json as a user runs them: the JSON lines go back to the very
// same bytes, through a file and through standard input.
#include "calibrationfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Runs the command-line tool as a child process, the way a user would, and checks its exit status,
// its standard output and its standard error for the clb subcommands.
class tst_clbcli final : public QObject
{
    Q_OBJECT

    QString m_korvanctl;

    // Outcome of one run of the tool. The status keeps -1 when the process did not start or did
    // not exit normally, so a comparison against 0, 1 or 2 fails rather than passing on a default.
    struct Result
    {
        int status = -1;
        QByteArray out;
        QByteArray err;
    };

    // Starts the tool with the given arguments and writes the input to its standard input before
    // closing that channel, so a subcommand reading "-" meets end of file. It then waits up to 30
    // seconds and collects both output channels. A crash maps to status -1.
    Result korvanctl(const QStringList &args, const QByteArray &input = {})
    {
        QProcess process;
        process.start(m_korvanctl, args);
        if (!process.waitForStarted())
            return {};
        process.write(input);
        // Closing the write channel is what ends the tool's read of standard input; without it,
        // from-json with "-" would wait until the 30-second timeout.
        process.closeWriteChannel();
        process.waitForFinished(30000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // Gives an empty array for a file that cannot be opened, so two missing files compare equal;
    // the callers check the exit status first.
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

  private slots:
    void initTestCase()
    {
        // The tool is expected in the same folder as this test binary.
        m_korvanctl = QCoreApplication::applicationDirPath() + u"/korvanctl"_s;
        QVERIFY2(QFile::exists(m_korvanctl), qPrintable(m_korvanctl));
    }

    void roundTrip()
    {
        QTemporaryDir dir;
        calibrationfile file;
        // The entries cover a two-letter key, quotes and non-ASCII text, a lone low surrogate with
        // a negative value, a key holding a non-ASCII byte and a text with a newline. Every one of
        // them must come back byte for byte through the JSON lines.
        file.setValue(QByteArrayLiteral("AB"), u"x"_s, 1);
        file.setValue(QByteArrayLiteral("VehicleRegistrationNumber"), u"А 123 ВС \"77\""_s, 0);
        file.setValue(QByteArrayLiteral("CurrentDateTime"), u"16.12.2026 08:00"_s, 1797408000);
        file.setValue(QByteArrayLiteral("lone"), QString(QChar(0xDC00)), -7);
        file.setValue(QByteArray("\x80raw", 4), u"line\nbreak"_s, 0);
        const QString original = dir.filePath(u"original.clb"_s);
        QVERIFY(file.save(original));

        const Result shown = korvanctl({u"clb"_s, u"show"_s, original});
        QCOMPARE(shown.status, 0);
        // The first line fixes the output form: one JSON object per entry, with the fields in the
        // order key, int, text.
        QVERIFY(shown.out.startsWith("{\"key\": \"AB\", \"int\": 1, \"text\": \"x\"}\n"));
        // Five entries give exactly five lines, so the newline inside a text is written escaped
        // rather than raw.
        QCOMPARE(shown.out.count('\n'), 5);

        // Through a file.
        const QString jsonPath = dir.filePath(u"original.json"_s);
        QFile json(jsonPath);
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write(shown.out);
        json.close();
        const QString fromFile = dir.filePath(u"fromfile.clb"_s);
        QCOMPARE(korvanctl({u"clb"_s, u"from-json"_s, jsonPath, fromFile}).status, 0);
        QCOMPARE(readAll(fromFile), readAll(original));

        // Through standard input.
        const QString fromStdin = dir.filePath(u"fromstdin.clb"_s);
        QCOMPARE(korvanctl({u"clb"_s, u"from-json"_s, u"-"_s, fromStdin}, shown.out).status, 0);
        QCOMPARE(readAll(fromStdin), readAll(original));
        // Showing the file rebuilt from standard input gives the very output shown for the
        // original.
        QCOMPARE(korvanctl({u"clb"_s, u"show"_s, fromStdin}).out, shown.out);
    }

    void errors()
    {
        QTemporaryDir dir;
        const Result missing = korvanctl({u"clb"_s, u"show"_s, dir.filePath(u"missing.clb"_s)});
        QCOMPARE(missing.status, 1);
        QVERIFY(!missing.err.isEmpty());

        const QString out = dir.filePath(u"out.clb"_s);
        const Result bad = korvanctl({u"clb"_s, u"from-json"_s, u"-"_s, out}, "{\"key\": \"a\"}\n");
        QCOMPARE(bad.status, 1);
        QVERIFY(bad.err.contains("line 1"));
        QVERIFY(!QFile::exists(out));

        // An unknown subcommand exits with 2, distinct from the 1 of a failed operation.
        QCOMPARE(korvanctl({u"clb"_s, u"frobnicate"_s}).status, 2);

        // A damaged file shows what was read, says so, and fails: a script must not take the
        // entries for the whole file.
        QFile damaged(dir.filePath(u"damaged.clb"_s));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // The 16 bytes are key "A", its zero byte, the int64 1 and a text length of 0, which make
        // 14 bytes; the last 2 start a key "B" with no record after it, so the file ends without
        // its end marker.
        damaged.write(QByteArray("A\0\1\0\0\0\0\0\0\0\0\0\0\0B\0", 16));
        damaged.close();
        const Result shown = korvanctl({u"clb"_s, u"show"_s, damaged.fileName()});
        QCOMPARE(shown.status, 1);
        QCOMPARE(shown.out, QByteArray("{\"key\": \"A\", \"int\": 1, \"text\": \"\"}\n"));
        QVERIFY(shown.err.contains("end marker"));
    }
};

QTEST_GUILESS_MAIN(tst_clbcli)
#include "tst_clbcli.moc"
