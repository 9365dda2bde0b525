// Builds a calibration folder of 10,000 calibration files laid out as the automatic save
// lays them out (month / day / file), then rebuilds the database's calibration index and
// prints how fast that went, where the time went (listing, link checks, reading, rows), the
// processor time and instructions each pass took (all threads: steadier than the clock on a
// busy machine) and the process's peak memory. Figures only; nothing is asserted.
// Usage: bench_index_folder [FILES]
#include "calibrationfile.h"
#include "database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Processor time of the whole process (every thread, user and system), in seconds: on a
// busy machine steadier than the clock, and with threads it shows the work, not the wait.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

// Instructions executed in user space by this process and the threads it starts after the
// counter is made (a thread's count is added when it ends). -1 when the kernel gives no
// counter (a virtual machine without one, or a stricter perf_event_paranoid).
class instructioncounter
{
  public:
    instructioncounter()
    {
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        attr.inherit = 1;
        m_fd = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~instructioncounter()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    long long now() const
    {
        long long value = 0;
        return m_fd >= 0 && read(m_fd, &value, sizeof value) == sizeof value ? value : -1;
    }

  private:
    int m_fd = -1;
};

// A file shaped like a real one: some sixty page elements plus the identification keys.
calibrationfile sampleFile(int n, qint64 time)
{
    calibrationfile file;
    for (int k = 0; k < 60; ++k)
        file.setValue(QStringLiteral("Parameter%1").arg(k, 2, 10, QLatin1Char('0')),
                      QStringLiteral("value %1 of file %2").arg(k).arg(n), k * 1000 + n);
    file.setValue(QStringLiteral("VehicleRegistrationNumber"),
                  QStringLiteral("А%1ВС77").arg(n % 1000, 3, 10, QLatin1Char('0')), 0);
    file.setValue(QStringLiteral("VehicleIdentificationNumber"),
                  QStringLiteral("WDB9634031L%1").arg(n, 6, 10, QLatin1Char('0')), 0);
    file.setValue(QStringLiteral("CurrentDateTime"), QStringLiteral("time"), time);
    file.setValue(QStringLiteral("OrderDate"), QStringLiteral("time"), time);
    file.setValue(QStringLiteral("modified"), QStringLiteral("time"), time);
    file.setValue(QStringLiteral("NextCalibrationDate"), QString(), time + 2 * 365 * 86400);
    file.setValue(QStringLiteral("OrderNo"), QString::number(n), 0);
    file.setValue(QStringLiteral("CustomerName"), QStringLiteral("ООО Перевозчик %1").arg(n % 50), 0);
    file.setValue(QStringLiteral("OrderMaster"), QStringLiteral("Иванов И. И."), 0);
    file.setValue(QStringLiteral("iscalibration"), std::nullopt, n % 3 ? 1 : 0);
    return file;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const instructioncounter instructions;
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const QString folder = dir.path();

    // Open (and create) the database while the folder is still empty.
    database store([folder] { return folder; }, nullptr, nullptr, QStringLiteral("bench"));

    QElapsedTimer timer;
    timer.start();
    const int perDay = 40;
    const qint64 base = 1767225600; // 2026-01-01 UTC
    for (int n = 0; n < count; ++n) {
        const int day = n / perDay;
        const QString sub = QStringLiteral("%1/2026_%2/2026_%2_%3")
                                .arg(folder)
                                .arg(day / 25 + 1, 2, 10, QLatin1Char('0'))
                                .arg(day % 25 + 1, 2, 10, QLatin1Char('0'));
        if (n % perDay == 0)
            QDir().mkpath(sub);
        const QString path =
            sub + QStringLiteral("/%1_calibration_A%2.clb").arg(n % perDay, 6, 10, QLatin1Char('0')).arg(n);
        if (!sampleFile(n, base + n * 600).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const double generateSeconds = timer.nsecsElapsed() / 1e9;
    const long rssBefore = peakRssKiB();

    timer.restart();
    const int indexed = store.indexDatabase();
    const double indexSeconds = timer.nsecsElapsed() / 1e9;
    const database::IndexTimes first = store.lastIndexTimes();

    // The same files once more: the page cache is warm now, and the figure shows what the
    // database side costs on top of reading.
    timer.restart();
    const long long againStart = instructions.now();
    const double againCpuStart = cpuSeconds();
    const int again = store.indexDatabase();
    const double againSeconds = timer.nsecsElapsed() / 1e9;
    const double againCpu = cpuSeconds() - againCpuStart;
    const long long againInstructions = instructions.now() - againStart;
    const database::IndexTimes second = store.lastIndexTimes();

    timer.restart();
    const long long readStart = instructions.now();
    const double readCpuStart = cpuSeconds();
    QElapsedTimer step;
    qint64 listingNs = 0, readingNs = 0;
    int readOnly = 0;
    step.start();
    const QStringList months = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    listingNs += step.nsecsElapsed();
    for (const QString &month : months) {
        step.start();
        const QStringList days = QDir(folder + u'/' + month).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        listingNs += step.nsecsElapsed();
        for (const QString &day : days) {
            const QDir d(folder + u'/' + month + u'/' + day);
            step.start();
            const QStringList names = d.entryList({QStringLiteral("*.clb")}, QDir::Files);
            listingNs += step.nsecsElapsed();
            step.start();
            for (const QString &name : names) {
                calibrationrecord record;
                readOnly += database::calibrationRecordOfFile(d.filePath(name), record, true);
            }
            readingNs += step.nsecsElapsed();
        }
    }
    const double readSeconds = timer.nsecsElapsed() / 1e9;
    const long long readInstructions = instructions.now() - readStart;
    const double readCpu = cpuSeconds() - readCpuStart;
    const auto where = [](const char *what, const database::IndexTimes &t) {
        std::printf("  %-18s listing %.2f s, link checks %.2f s, reading %.2f s, rows %.2f s, rest %.2f s\n",
                    what, t.listingNs / 1e9, t.checksNs / 1e9, t.readingNs / 1e9, t.writingNs / 1e9,
                    (t.totalNs - t.listingNs - t.checksNs - t.readingNs - t.writingNs) / 1e9);
        std::printf("  %-18s (reading on all threads together: %.2f s)\n", "", t.readWorkNs / 1e9);
    };

    std::printf("files generated:     %d in %.2f s\n", count, generateSeconds);
    std::printf("files indexed:       %d in %.2f s\n", indexed, indexSeconds);
    std::printf("files per second:    %.0f\n", indexed / indexSeconds);
    std::printf("indexed again:       %d in %.2f s (%.0f files/s)\n", again, againSeconds,
                again / againSeconds);
    std::printf("reading files only:  %d in %.2f s (%.0f files/s)\n", readOnly, readSeconds,
                readOnly / readSeconds);
    std::printf("indexed again / reading: %.2f\n", againSeconds / readSeconds);
    std::printf("processor time:      indexed again %.2f s, reading only %.2f s, ratio %.2f\n", againCpu,
                readCpu, againCpu / readCpu);
    if (againStart >= 0 && readStart >= 0)
        std::printf("instructions:        indexed again %.0f M, reading only %.0f M, ratio %.2f\n",
                    againInstructions / 1e6, readInstructions / 1e6,
                    double(againInstructions) / readInstructions);
    else
        std::printf("instructions:        no counter on this machine\n");
    std::printf("where the time goes:\n");
    where("indexed:", first);
    where("indexed again:", second);
    std::printf("  %-18s listing %.2f s, reading %.2f s\n", "reading only:", listingNs / 1e9,
                readingNs / 1e9);
    std::printf("peak RSS before:     %ld KiB\n", rssBefore);
    std::printf("peak RSS after:      %ld KiB\n", peakRssKiB());
    return indexed == count ? 0 : 1;
}
