/*
 * Implements the network tests' helpers. TempDir makes a uniquely named folder, and LogCapture
 * points the process log at a file inside its own TempDir and parses records back out of it.
 * BatchCollector receives the hub's callback batches on worker threads, drops progress reports
 * unless keepProgress is set, and lets the test thread wait for a packet count and then take
 * everything. Frame builds one reply frame for a test server to send.
 */
#include "net_test_support.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/log.h"

namespace morvale::test {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    // The process id keeps parallel test processes apart, and the counter keeps apart folders in
    // one process.
    path_ = std::filesystem::temp_directory_path() /
            ("morvale-net-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Any folder left by an earlier run with the same name is removed first, so each TempDir
    // starts empty.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

// path_ can be built from dir_ because dir_ is declared first in the class and is therefore
// constructed first.
LogCapture::LogCapture() : path_(dir_.File("test.cdd")) { SetLogFilePath(path_); }

std::string LogCapture::Text() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> LogCapture::Records(const std::string& tag, const std::string& kind) const {
    // A record starts with "YYYY-MM-DD hh:mm:ss.zzz [" and runs up to the next record's start.
    const std::string text = Text();
    std::vector<size_t> starts;
    for (size_t pos = 0; pos < text.size();) {
        // A line starts a record only if it fits the timestamp shape, at least 25 characters with
        // '-' at 4 and 7, ' ' at 10, ':' at 13, ' ' at 23 and '[' at 24. Lines that fail the check
        // are continuation lines of the record before them.
        if (pos + 25 <= text.size() && text[pos + 4] == '-' && text[pos + 7] == '-' &&
            text[pos + 10] == ' ' && text[pos + 13] == ':' && text[pos + 23] == ' ' &&
            text[pos + 24] == '[') {
            starts.push_back(pos);
        }
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    std::vector<std::string> records;
    const std::string head = "[" + tag + "] " + kind + " ";
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        // The cut starts at offset 24, the '[', so the text can be matched against "[tag] kind ".
        // The record runs up to the next record's start, which keeps multi-line records whole.
        std::string record = text.substr(starts[i] + 24, end - starts[i] - 24);
        if (record.rfind(head, 0) != 0) continue;
        record.erase(0, head.size());
        // Only the record's final newline is removed; newlines inside it are kept.
        if (!record.empty() && record.back() == '\n') record.pop_back();
        records.push_back(record);
    }
    return records;
}

bool LogCapture::WaitForText(const std::string& needle, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The whole file is reread on each pass, every 5 ms, until the needle shows up or the deadline
    // has passed.
    while (Text().find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

size_t LogCapture::Count(const std::string& needle) const {
    const std::string text = Text();
    size_t count = 0;
    // The search goes on from pos + 1, so overlapping matches are counted: "aa" in "aaa" counts 2.
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++count;
    return count;
}

void BatchCollector::Add(InPacketList batch) {
    if (!keepProgress) {
        std::erase_if(batch, [](const std::unique_ptr<InPacket>& p) {
            return p->kind == DOWN_REQUEST_RETRY || p->kind == DOWN_REQUEST_ANSWERED;
        });
        // A batch left empty after filtering is dropped, so waiters are not woken and no empty
        // batch is stored.
        if (batch.empty()) return;
    }
    {
        std::lock_guard lock(mutex_);
        packets_ += batch.size();
        batches_.push_back(std::move(batch));
    }
    // The notify comes after the lock is released, so a woken waiter can take the mutex at once.
    cv_.notify_all();
}

bool BatchCollector::WaitForPackets(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Returns false if fewer than count packets have arrived when the timeout runs out.
    return cv_.wait_for(lock, timeout, [&] { return packets_ >= count; });
}

std::vector<InPacketList> BatchCollector::TakeBatches() {
    std::lock_guard lock(mutex_);
    std::vector<InPacketList> out;
    out.swap(batches_);
    // The count restarts with the taken batches, so a later WaitForPackets counts only newer
    // packets.
    packets_ = 0;
    return out;
}

InPacketList BatchCollector::TakePackets() {
    InPacketList all;
    for (auto& batch : TakeBatches()) {
        for (auto& p : batch) all.push_back(std::move(p));
    }
    return all;
}

size_t BatchCollector::PacketCount() {
    std::lock_guard lock(mutex_);
    return packets_;
}

std::string Frame(int type, int seq, const std::string& payload) {
    // A frame is byte 0x02, then type, sequence, payload length and payload separated by 0x05,
    // then 0x03. The length is the payload's byte count, so Frame(999, 1, "up") has "2" in the
    // length field.
    return "\x02" + std::to_string(type) + "\x05" + std::to_string(seq) + "\x05" +
           std::to_string(payload.size()) + "\x05" + payload + "\x03";
}

}  // namespace morvale::test
