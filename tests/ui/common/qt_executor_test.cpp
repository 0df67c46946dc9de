/*
 * Checks that QtExecutor runs posted tasks on the thread that made it, in the order they were
 * posted, and only when that thread's event loop runs. Tasks still queued when the executor is
 * destroyed are dropped.
 */
#include "ui/common/qt_executor.h"

#include <QCoreApplication>
#include <QThread>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/qt_wait.h"

namespace morvale::ui {
namespace {

TEST(QtExecutor, TasksPostedFromAnotherThreadRunOnTheUiThreadInOrder) {
    QtExecutor executor;
    std::vector<int> ran;
    bool allOnUiThread = true;
    QThread* ui = QThread::currentThread();
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            executor.Post([&, i] {
                allOnUiThread = allOnUiThread && QThread::currentThread() == ui;
                ran.push_back(i);
            });
    });
    poster.join();
    // This thread has not processed events since the posts, so an empty list shows that Post only
    // queues the tasks.
    EXPECT_TRUE(ran.empty()) << "nothing runs before the event loop does";
    ASSERT_TRUE(test::WaitUntil([&] { return ran.size() == 100; }));
    EXPECT_TRUE(allOnUiThread);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<size_t>(i)], i);
}

TEST(QtExecutor, TasksStillQueuedWhenTheExecutorGoesAreDropped) {
    bool ran = false;
    {
        QtExecutor executor;
        executor.Post([&] { ran = true; });
    }
    // Here any event still pending would be delivered; ran staying false shows the queued task was
    // dropped along with the executor.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace morvale::ui
