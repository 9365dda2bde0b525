// Work handed to the owner's thread: where it runs, in what order, and what happens to work
// still queued when the owner goes. Under ./test.sh --tsan this also shows that what a poster
// wrote is seen by the owner's thread without a report.

#include "threadpost.h"

#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

class tst_threadpost : public QObject
{
    Q_OBJECT

  private slots:
    void postsFromOtherThreadsRunOnOwnerThreadInOrder();
    void runIsImmediateOnOwnerThreadAndPostIsNot();
    void workQueuedWhenOwnerGoesIsDropped();
};

void tst_threadpost::postsFromOtherThreadsRunOnOwnerThreadInOrder()
{
    QObject owner;
    auto *post = new ThreadPost(&owner);
    constexpr int PerThread = 500;
    // Written only by the owner's thread, read after the loop below: no lock of its own.
    std::vector<std::pair<int, int>> ran;
    bool offThread = false;

    auto poster = [&](int id) {
        for (int i = 0; i < PerThread; ++i) {
            // A buffer filled by the poster and read by the owner's thread.
            auto payload = std::make_shared<std::vector<int>>(8, i);
            post->run([&, id, i, payload] {
                offThread = offThread || QThread::currentThread() != owner.thread();
                if ((*payload)[7] == i)
                    ran.emplace_back(id, i);
            });
        }
    };
    std::thread first(poster, 1);
    std::thread second(poster, 2);
    first.join();
    second.join();
    QTRY_COMPARE(int(ran.size()), 2 * PerThread);

    QVERIFY(!offThread);
    // Each poster's work ran in the order it was posted.
    int next[3] = {0, 0, 0};
    for (const auto &[id, i] : ran) {
        QCOMPARE(i, next[id]);
        ++next[id];
    }
}

void tst_threadpost::runIsImmediateOnOwnerThreadAndPostIsNot()
{
    QObject owner;
    ThreadPost post(&owner);
    QStringList order;
    post.post([&] { order << QStringLiteral("posted"); });
    post.run([&] { order << QStringLiteral("run"); });
    QCOMPARE(order, QStringList{QStringLiteral("run")});
    QTRY_COMPARE(order, (QStringList{QStringLiteral("run"), QStringLiteral("posted")}));
}

void tst_threadpost::workQueuedWhenOwnerGoesIsDropped()
{
    bool ran = false;
    auto owner = std::make_unique<QObject>();
    auto *post = new ThreadPost(owner.get());
    std::thread([&] { post->run([&] { ran = true; }); }).join();
    owner.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QVERIFY(!ran);
}

QTEST_GUILESS_MAIN(tst_threadpost)
#include "tst_threadpost.moc"
