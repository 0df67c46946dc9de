/*
 * Tests the file logger: the format of each line, private file modes, masking of password values,
 * copying lines to an echo stream, silently dropping lines on a bad path, whole lines under
 * concurrent writers, size-based rotation and debug output to stderr. Before each test the fixture
 * points the log at a fresh file in its own temp directory. Afterwards it clears the echo and
 * points the log at another file in that directory, so the next test starts clean.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace morvale {
namespace {

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override { SetLogFilePath(path_); }
    void TearDown() override {
        SetLogEcho(nullptr);
        // Switching the sink to after.cdd releases app.cdd, which the sink would otherwise keep
        // open.
        SetLogFilePath(dir_ / "after.cdd");
    }
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        std::istringstream in(test::ReadFile(path_));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    test::TempDir dir_;
    std::string path_ = dir_ / "app.cdd";
};

TEST_F(LogTest, LineFormatForLevelsAndTypes) {
    test::WriteFile(path_, "old line\n");
    // Numeric levels outside 0..2 are clamped, 7 to L2 and -1 to L0, while LogMsgType values print
    // by name.
    LogLine("Form", 0, "发现升级包 1.0");
    LogLine("Net", 2, "▼▼G /c/a.php?");
    LogLine("Client", 7, "clamped high");
    LogLine("Client", -1, "clamped low");
    LogLine("Client", LogMsgType::Information, "i");
    LogLine("Client", LogMsgType::Warning, "w");
    LogLine("Client", LogMsgType::Error, "e");
    LogLine("Client", LogMsgType::Exception, "x");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "old line");  // appended, not truncated
    // Every line starts with a local timestamp to the millisecond and a blank before the tag.
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*)$)");
    const char* rest[] = {"[Form] L0 发现升级包 1.0", "[Net] L2 ▼▼G /c/a.php?", "[Client] L2 clamped high",
                          "[Client] L0 clamped low",  "[Client] Information i", "[Client] Warning w",
                          "[Client] Error e",         "[Client] Exception x"};
    for (size_t i = 0; i < 8; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i + 1], m, stamp)) << lines[i + 1];
        EXPECT_EQ(m[1].str(), rest[i]);
    }
    // The timestamp and its blank take 24 bytes and "[Form] L0 " 10 more, so the message starts at
    // 34; the GBK bytes found there show that the text is written unconverted.
    EXPECT_EQ(lines[1].find("\xB7\xA2\xCF\xD6"), 34u);  // the GBK bytes of 发现 after "[Form] L0 "
}

TEST_F(LogTest, NewFileIsPrivate) {
    LogLine("Client", 0, "x");
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An existing log with looser mode bits is narrowed to 0600 on the next write, and its old line is
// kept.
TEST_F(LogTest, AnExistingLogReadableByOthersBecomesPrivate) {
    test::WriteFile(path_, "old line\n");
    ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
    LogLine("Client", 0, "x");
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Lines().size(), 2u);
}

// The sign-in request carries the password; no line of the log (copied into crash reports) shows it.
TEST_F(LogTest, PasswordValuesAreMaskedTheRestOfTheLineKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"▼▼G 5ms 9c - http://h/live/c/alogin.php?action=login&site=demo&user=op01&pass=12%2034&app=morvale",
         "▼▼G 5ms 9c - http://h/live/c/alogin.php?action=login&site=demo&user=op01&pass=***&app=morvale"},
        {"----/c/alogin.php?  --------  \r\nsite=demo\r\npass=s3cret\r\n\r\n<<<<<",
         "----/c/alogin.php?  --------  \r\nsite=demo\r\npass=***\r\n\r\n<<<<<"},
        {"pass=a&x=1&pass=b c", "pass=***&x=1&pass=*** c"},
        {"a.php?pass=", "a.php?pass=***"},
        {"ProxyPass=keep&bypass=keep pass", "ProxyPass=keep&bypass=keep pass"},
    };
    // Only a parameter named exactly pass, at the start, after '?' or '&' or on its own line, is
    // masked up to the next '&', blank or line end; ProxyPass and bypass keep their values, and an
    // empty value still becomes ***.
    for (const auto& [text, masked] : cases) LogLine("Net", LogMsgType::Information, text);
    const std::string all = test::ReadFile(path_);
    for (const auto& [text, masked] : cases) {
        EXPECT_NE(all.find(std::string(" [Net] Information ") + masked + "\n"), std::string::npos) << masked;
    }
    for (const char* secret : {"12%2034", "s3cret", "pass=a", "pass=b"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
}

// While an echo stream is set each line also goes there; after SetLogEcho(nullptr) only the file
// gets "two", so the file has two lines.
TEST_F(LogTest, EchoCopiesEveryLine) {
    char* buf = nullptr;
    size_t size = 0;
    std::FILE* mem = open_memstream(&buf, &size);
    SetLogEcho(mem);
    LogLine("Trace", 1, "one");
    SetLogEcho(nullptr);
    LogLine("Trace", 1, "two");
    // open_memstream updates buf and size on fflush or fclose, so the stream is closed before they
    // are read, and the buffer is then freed by the caller.
    std::fclose(mem);
    const std::string echoed(buf, size);
    std::free(buf);
    EXPECT_NE(echoed.find("[Trace] L1 one\n"), std::string::npos);
    EXPECT_EQ(echoed.find("two"), std::string::npos);
    EXPECT_EQ(Lines().size(), 2u);
}

// Lines sent to a path whose directory does not exist are dropped without error, and pointing back
// at a good path works again, so the file holds only "kept".
TEST_F(LogTest, UnwritableSinkDropsLinesQuietly) {
    SetLogFilePath(dir_ / "no/such/dir/app.cdd");
    for (int i = 0; i < 100; ++i) LogLine("Net", 0, "lost");
    SetLogFilePath(path_);
    LogLine("Net", 0, "kept");
    ASSERT_EQ(Lines().size(), 1u);
}

// Each thread logs under its own tag T0..T3 with a 200-byte body of one letter; every line must
// carry its tag's letter throughout, so no two writes were interleaved.
TEST_F(LogTest, ConcurrentLinesStayWhole) {
    constexpr int kThreads = 4, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string text(200, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) LogLine("T" + std::to_string(t), 0, text);
        });
    }
    for (auto& th : threads) th.join();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const auto& l : lines) {
        const size_t p = l.find("] L0 ");
        ASSERT_NE(p, std::string::npos);
        const char tagDigit = l[p - 1];
        EXPECT_EQ(l.substr(p + 5), std::string(200, static_cast<char>('a' + (tagDigit - '0'))));
    }
}

// Only a file larger than 2097152 bytes is rotated: one of exactly that size stays put and the
// older .2 copy is left as it was.
TEST_F(LogTest, RotationMovesOnlyLargerThanTwoMebibytes) {
    const std::string aside = path_ + ".2";
    test::WriteFile(aside, "older rotation");
    test::WriteFile(path_, std::string(2097152, 'x'));
    EXPECT_FALSE(RotateLog(path_));
    EXPECT_EQ(test::ReadFile(aside), "older rotation");

    LogLine("Form", 0, "y");  // the sink holds the file open while it grows past the limit
    // Rotation renames the log to path_ + ".2", replacing the older copy, and leaves no file at
    // path_.
    EXPECT_TRUE(RotateLog(path_));
    EXPECT_GT(test::ReadFile(aside).size(), 2097152u);
    struct stat st {};
    EXPECT_NE(stat(path_.c_str(), &st), 0);

    LogLine("Form", 0, "after rotation");  // goes to a fresh file, not the moved one
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_NE(Lines()[0].find("after rotation"), std::string::npos);
    // A missing file is not rotated.
    EXPECT_FALSE(RotateLog(dir_ / "missing.cdd"));
}

// DebugOutput writes the text and a newline to stderr and nothing to the log file.
TEST_F(LogTest, DebugOutputGoesToStandardErrorOnly) {
    ::testing::internal::CaptureStderr();
    DebugOutput("TLoadForm::FormClose");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "TLoadForm::FormClose\n");
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace morvale
