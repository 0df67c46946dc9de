#include "service/wait_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace morvale::service {
namespace {

using namespace std::chrono_literals;

// A waiter that answers once `ready` is set (or its hold is over) and records how it ended.
struct Probe {
    bool ready = false;           // under mu
    std::promise<bool> answered;  // holdOver of the answer
    int attempts = 0;
    WaitQueue::Attempt Attempt() {
        return [this](bool holdOver) -> WaitQueue::Delivery {
            ++attempts;
            if (!ready && !holdOver) return {};
            return [this, holdOver] { answered.set_value(holdOver); };
        };
    }
};

TEST(WaitQueue, WakeAnswersReadyWaitersOnlyAndDeadlinesAnswerTheRest) {
    StateMutex mu;
    Probe a, b, late;
    auto farOff = WaitQueue::Clock::now() + 1h;
    {
        WaitQueue queue(mu);
        {
            std::lock_guard lock(mu);
            queue.Add("k", farOff, a.Attempt());
            queue.Add("k", farOff, b.Attempt());
            queue.Add("other", WaitQueue::Clock::now() + 50ms, late.Attempt());
            a.ready = true;
            queue.Wake("k");
        }
        auto aDone = a.answered.get_future();
        ASSERT_EQ(aDone.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(aDone.get());
        // b was woken too, found nothing and waits on; "other"'s hold runs out by itself.
        auto lateDone = late.answered.get_future();
        ASSERT_EQ(lateDone.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(lateDone.get());
        {
            std::lock_guard lock(mu);
            EXPECT_EQ(queue.Size(), 1u);
            EXPECT_GE(b.attempts, 1);
        }
    }
    // Ending the queue answers whoever still waits.
    auto bDone = b.answered.get_future();
    ASSERT_EQ(bDone.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(bDone.get());
}

TEST(WaitQueue, AWakeDuringAnAttemptIsNotLost) {
    // Many rounds of: a waiter registers, another thread makes it ready and wakes it at once.
    StateMutex mu;
    WaitQueue queue(mu);
    for (int round = 0; round < 200; ++round) {
        Probe p;
        {
            std::lock_guard lock(mu);
            queue.Add("k", WaitQueue::Clock::now() + 1h, p.Attempt());
        }
        std::thread maker([&] {
            std::lock_guard lock(mu);
            p.ready = true;
            queue.Wake("k");
        });
        auto done = p.answered.get_future();
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "round " << round;
        EXPECT_FALSE(done.get());
        maker.join();
    }
}

}  // namespace
}  // namespace morvale::service
