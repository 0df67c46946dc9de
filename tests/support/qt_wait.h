#pragma once

// Waiting for a condition in widget tests: the event loop runs until it holds or the time is up.

#include <QTest>
#include <functional>

namespace morvale::test {

inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

}  // namespace morvale::test
