// A data folder without most code-page tables: the texts of the missing pages degrade, the
// program does not fail, and a later load does not replace what the first one found.

#include "codepages.h"
#include "parameterdictionary.h"

#include <QtTest>

class TestCodePagesMissing final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void missingTablesStayEmpty();
    void ia5WithoutTable();
    void cpTextWithOnePage();
    void loadedOnce();

  private:
    QTemporaryDir m_data;
};

// Runs before anything in this process touches the tables.
void TestCodePagesMissing::initTestCase()
{
    QVERIFY(m_data.isValid());
    QVERIFY(QDir(m_data.path()).mkpath("ISO8859"));
    QFile latin1(m_data.path() + "/ISO8859/8859-1.TXT");
    QVERIFY(latin1.open(QIODevice::WriteOnly));
    // Only a few characters, with a line that does not parse.
    latin1.write("0x20\t0x0020\t# SPACE\n0x41\t0x0041\n0x42\t0x0042\nnonsense\n0xE9 0x00E9\n");
    latin1.close();
    qputenv("KORVAN_DATA_DIR", m_data.path().toUtf8());
    ParameterDictionary dictionary; // loads the tables
    QCOMPARE(codepages::table(1).entries, 4);
}

void TestCodePagesMissing::missingTablesStayEmpty()
{
    for (int page = 2; page <= 11; ++page)
        QCOMPARE(codepages::table(page).entries, 0);
    QCOMPARE(codepages::table(codepages::Cp1251).entries, 0);
}

void TestCodePagesMissing::ia5WithoutTable()
{
    ParameterValue record;
    record.type = TypeIa5;
    record.raw = "AB";
    QCOMPARE(decodeValue(record, false), 0);
    QCOMPARE(record.text, QString(2, QChar(0)));

    ParameterDictionary dictionary;
    record.text = "AB";
    QCOMPARE(encodeValue(dictionary, record, false), 0);
    QCOMPARE(record.raw, QByteArray(2, '\0'));

    QCOMPARE(toCp1251("AB", -1), QByteArray("  "));
    QCOMPARE(cp1251ToScriptText("AB"), QByteArray(2, '\0'));
}

void TestCodePagesMissing::cpTextWithOnePage()
{
    ParameterDictionary dictionary;
    ParameterValue record;
    record.type = TypeCpText;
    record.text = "AB";
    QCOMPARE(encodeValue(dictionary, record, true), 0);
    QCOMPARE(record.raw, QByteArray("\x01"
                                    "AB"));
    record.text = "C"; // not in the shortened table
    QCOMPARE(encodeValue(dictionary, record, true), 1);
    QVERIFY(record.raw.isEmpty());
    record.text = QString::fromUtf8("Ж");
    QCOMPARE(encodeValue(dictionary, record, true), 1);

    ParameterValue read;
    read.type = TypeCpText;
    read.raw = QByteArray("\x05\xB6", 2);
    QCOMPARE(decodeValue(read, true), 0);
    QCOMPARE(read.text, QString(1, QChar(0)));
}

void TestCodePagesMissing::loadedOnce()
{
    const QString real = QCoreApplication::applicationDirPath() + "/data"; // the installed tables
    QVERIFY(QFile::exists(real + "/MICSFT/CP1251.TXT"));
    codepages::load(real);
    QCOMPARE(codepages::table(codepages::Cp1251).entries, 0);
    QCOMPARE(codepages::table(1).entries, 4);
}

QTEST_GUILESS_MAIN(TestCodePagesMissing)
#include "tst_codepagesmissing.moc"
