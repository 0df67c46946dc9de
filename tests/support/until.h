#pragma once

// Waiting for conditions in tests that drive other processes: poll until it holds or the time is up
// (tests never wait a fixed time); and counting occurrences in logs and transcripts.

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace morvale::test {

template <class F>
bool Until(F condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

inline std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace morvale::test
