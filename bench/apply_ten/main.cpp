// bench_apply_ten: end-of-line programming, ten identical vehicles in a row. Starts tools/vusim
// (adapter with a family-1 VU), prepares one calibration file and runs "korvanctl apply" ten
// times, each with its own VIN and plate, the VU given back its old values between vehicles.
// Prints per vehicle the whole time (start of korvanctl to its end: identification, the page's
// read, the writes, the read-back, the file, the index row and the certificate) and the link's
// share of it: the bytes both ways at the simulator's line rate (10 bits a byte). Run from the
// build's bin folder with KORVAN_SOURCE_DIR pointing at the source tree.
#include "vusimprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int Vehicles = 10;

const char *const VuValues[] = {"set F918 401F",
                                "set F91D 401F",
                                "set F91C 4E0C",
                                "set 0018 7017",
                                "set 0019 7017",
                                "set 0179 01",
                                "set 0164 00",
                                "set 005A 00",
                                "set F922 060128",
                                "set 0028 060128",
                                "set F97E 0141422031323320434420202020",
                                "set F190 0000000000000000000000000000000000",
                                "set F921 3331352F3830523232000000000000"};

int runKorvanctl(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                 QString *err)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (err)
        *err = QString::fromUtf8(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString korvanctl = QCoreApplication::applicationDirPath() + QStringLiteral("/korvanctl");
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("KORVAN_CONFIG_DIR"), home.path() + QStringLiteral("/config"));
    env.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));

    QFile json(home.path() + QStringLiteral("/series.jsonl"));
    if (!json.open(QIODevice::WriteOnly))
        return 1;
    json.write(R"({"key": "L_TyreCircumference", "int": 3100, "text": ""}
{"key": "W_VehicleCharacteristicConstant", "int": 8100, "text": ""}
{"key": "TyreSize", "int": 0, "text": "315/80R22.5"}
{"key": "CustomerName", "int": 0, "text": "Fleet Ltd"}
)");
    json.close();
    const QString series = home.path() + QStringLiteral("/series.clb");
    if (runKorvanctl(korvanctl, {"clb", "from-json", json.fileName(), series}, env, nullptr) != 0) {
        std::fprintf(stderr, "cannot make the calibration file\n");
        return 1;
    }

    VusimProcess sim({"--mode", "adapter"});
    if (!sim.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(sim.errorString()));
        return 1;
    }
    std::printf("vehicle  total ms  line ms  line share  bytes\n");
    qint64 sumTotal = 0;
    double sumLine = 0;
    for (int i = 0; i < Vehicles; ++i) {
        for (const char *command : VuValues)
            sim.command(QString::fromLatin1(command));
        sim.command(QStringLiteral("reset-counters"));
        const QString vin = QStringLiteral("XTA210990123456%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString plate = QStringLiteral("B%1CC77").arg(100 + i);
        QElapsedTimer timer;
        timer.start();
        QString err;
        const int status =
            runKorvanctl(korvanctl,
                         {"apply", sim.ptyPath(), series, "--set", "VehicleIdentificationNumber=" + vin,
                          "--set", "VehicleRegistrationNumber=" + plate, "--order"},
                         env, &err);
        const qint64 total = timer.elapsed();
        if (status != 0) {
            std::fprintf(stderr, "vehicle %d: exit %d\n%s", i + 1, status, qPrintable(err));
            return 1;
        }
        const QMap<QString, qint64> counters = sim.counters();
        const qint64 bytes =
            counters.value(QStringLiteral("bytes_in")) + counters.value(QStringLiteral("bytes_out"));
        const qint64 baud = counters.value(QStringLiteral("pty_baud"), 0) > 0
                                ? counters.value(QStringLiteral("pty_baud"))
                                : counters.value(QStringLiteral("baud"));
        const double line = baud > 0 ? bytes * 10.0 * 1000.0 / double(baud) : 0.0;
        sumTotal += total;
        sumLine += line;
        std::printf("%7d  %8lld  %7.0f  %9.0f%%  %5lld\n", i + 1, static_cast<long long>(total), line,
                    total > 0 ? 100.0 * line / double(total) : 0.0, static_cast<long long>(bytes));
    }
    std::printf("mean     %8.0f  %7.0f  %9.0f%%\n", double(sumTotal) / Vehicles, sumLine / Vehicles,
                100.0 * sumLine / double(sumTotal));
    return 0;
}
