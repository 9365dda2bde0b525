// startup: how long a workshop PC waits for the main menu. Starts itself again as a child
// process (offscreen, a fresh home and config folder, so nothing of the user's is read) that
// builds the main window exactly as the entry point does and reports, once the main menu has
// been painted, the milliseconds since its main() began and its peak RSS. The parent measures
// from just before the child's fork to that report, which includes loading the libraries.
// Prints the median and the spread of several runs.
//   build/bin/startup [RUNS]
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QLocale>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "korvan.h"
#include "mainmenu.h"
#include "screenmetrics.h"

namespace {

// Reports once, after the first paint of the main menu has been delivered.
class PaintWatch final : public QObject
{
  public:
    explicit PaintWatch(const QElapsedTimer &sinceMain, qint64 windowBuiltMs)
        : m_sinceMain(sinceMain), m_windowBuiltMs(windowBuiltMs)
    {
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // After this paint has been handled.
            QTimer::singleShot(0, watched, [this] {
                rusage usage{};
                getrusage(RUSAGE_SELF, &usage);
                std::printf("painted %lld %lld %ld\n", static_cast<long long>(m_sinceMain.elapsed()),
                            static_cast<long long>(m_windowBuiltMs), usage.ru_maxrss);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

  private:
    const QElapsedTimer &m_sinceMain;
    qint64 m_windowBuiltMs;
    bool m_seen = false;
};

int child(int argc, char *argv[])
{
    QElapsedTimer sinceMain;
    sinceMain.start();
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QScreen *screen = QGuiApplication::primaryScreen();
    const WindowMetrics metrics =
        windowMetrics(screen ? screen->availableGeometry().size() : QSize(1280, 720));
    if (metrics.fontPixelSize > 0) {
        QFont font = QApplication::font();
        font.setPixelSize(metrics.fontPixelSize);
        QApplication::setFont(font);
    }
    KorvanOptions options;
    options.windowSize = metrics.windowSize;
    options.smallScreen = metrics.smallScreen;
    Korvan window(options);
    const qint64 built = sinceMain.elapsed();
    auto *menu = window.findChild<mainmenu *>();
    if (!menu) {
        std::fprintf(stderr, "startup: no main menu\n");
        return 1;
    }
    PaintWatch watch(sinceMain, built);
    menu->installEventFilter(&watch);
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(2); });
    return app.exec();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv);

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), root.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.path() + QStringLiteral("/xdg-config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.path() + QStringLiteral("/xdg-data"));
    env.insert(QStringLiteral("KORVAN_CONFIG_DIR"), root.path() + QStringLiteral("/config"));

    std::vector<double> total, inMain, built, rss;
    for (int run = 0; run < runs; ++run) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        if (!process.waitForReadyRead(30000)) {
            std::fprintf(stderr, "startup: the child did not report (%s)\n",
                         qPrintable(process.errorString()));
            return 1;
        }
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        const QList<QByteArray> fields = process.readLine().trimmed().split(' ');
        process.waitForFinished(10000);
        if (fields.size() != 4 || fields[0] != "painted") {
            std::fprintf(stderr, "startup: unexpected report\n");
            return 1;
        }
        total.push_back(elapsed);
        inMain.push_back(fields[1].toDouble());
        built.push_back(fields[2].toDouble());
        rss.push_back(fields[3].toDouble() / 1024.0);
        // The first run of a series fills the first-start files (config, database); both
        // kinds of start are the user's, so every run counts.
    }
    std::printf("runs:                              %d (first one on an empty config folder)\n", runs);
    std::printf("process start -> menu painted:     %.0f ms median (min %.0f, max %.0f)\n", median(total),
                *std::min_element(total.begin(), total.end()), *std::max_element(total.begin(), total.end()));
    std::printf("  main() -> window built:          %.0f ms median\n", median(built));
    std::printf("  main() -> menu painted:          %.0f ms median\n", median(inMain));
    std::printf("peak RSS:                          %.1f MiB median (max %.1f)\n", median(rss),
                *std::max_element(rss.begin(), rss.end()));
    return 0;
}
