/*
 * Tests of the multipart form body and of the send-file worker that uploads it. The first tests
 * build a TMsMultiPartFormDataStream directly, call PrepareStreamForDispatch after the last field
 * or file, and compare Bytes() or what Read() returns with an exact expected body. The later tests
 * go through Net, with a raw or a stalling loopback server, and check the request bytes, the event
 * packets reaching the callback and the records in a captured log. They cover a closed connection,
 * an error status, a refused connection and files that are missing, not regular, too large or that
 * change size mid-upload.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "core/app_config.h"
#include "net/ms_multi_part_form_data_stream.h"
#include "net/net.h"
#include "net_test_support.h"
#include "support/test_http_server.h"

namespace morvale::test {
namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(MultiPartStream, BoundaryIsHyphensAndTheLocalTimeDigits) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 9;
    t.tm_hour = 13;
    t.tm_min = 45;
    t.tm_sec = 7;
    // The boundary is 27 hyphens and then 15 digits. Traced from the expected value, those are
    // month, day, two-digit year, hour, minute and second at two digits each, then the
    // milliseconds at three. tm_mon counts from zero, so tm_mon 11 gives the month digits "12",
    // and 123 gives the last three digits.
    EXPECT_EQ(TMsMultiPartFormDataStream::MakeBoundary(t, 123), std::string(27, '-') + "120926134507123");
    TMsMultiPartFormDataStream now;
    // A stream built without a boundary makes one from the current time, so only its length, 27 +
    // 15 = 42, can be checked.
    EXPECT_EQ(now.Boundary().size(), 27u + 15u);
    EXPECT_EQ(now.ContentType(), "multipart/form-data; boundary=" + now.Boundary());
}

TEST(MultiPartStream, FieldsThenFileThenClosingBoundary) {
    TempDir dir;
    const std::string file = dir.File("a b.txt");
    // The content holds a NUL and a CR LF, so the file's bytes must be copied unchanged, even
    // those that look like line ends.
    WriteFile(file, std::string("bytes\0\r\n", 8));
    TMsMultiPartFormDataStream s("BND");
    s.AddFormField("vid", "V1");
    // A field value that is already percent-escaped goes out as given; no second escaping is
    // applied.
    s.AddFormField("rid", "R%D6%D0");
    std::string error;
    // An empty content type still writes a "Content-Type: " line, with nothing after the colon.
    ASSERT_TRUE(s.AddFile("file", file, "", &error)) << error;
    s.PrepareStreamForDispatch();
    const std::string expected =
        "--BND\r\n"
        "Content-Disposition: form-data; name=\"vid\"\r\n"
        "\r\n"
        "V1\r\n"
        "--BND\r\n"
        "Content-Disposition: form-data; name=\"rid\"\r\n"
        "\r\n"
        "R%D6%D0\r\n"
        "--BND\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"" +
        file +
        "\"\r\n"
        "Content-Type: \r\n"
        "\r\n" +
        std::string("bytes\0\r\n", 8) +
        "\r\n"
        "--BND--\r\n";
    // Fields come first in the order added, each part is closed by CR LF before the next boundary,
    // and the body ends with the boundary followed by "--".
    EXPECT_EQ(s.Bytes(), expected);
    // Preparing leaves the read position at the start, so a Read after this returns the body from
    // its first byte.
    EXPECT_EQ(s.Position(), 0u);
}

TEST(MultiPartStream, AFileOnlyBodyStartsWithCrLfAndEmptyFilesHaveEmptyParts) {
    TempDir dir;
    const std::string file = dir.File("empty.xml");
    WriteFile(file, "");
    TMsMultiPartFormDataStream s("B");
    std::string error;
    ASSERT_TRUE(s.AddFile("faqfile", file, "", &error));
    s.PrepareStreamForDispatch();
    // With no field before it, the file part is still preceded by CR LF, so the body does not
    // start with the boundary. An empty file gives an empty part between the blank line and the
    // closing CR LF.
    EXPECT_EQ(s.Bytes(), "\r\n--B\r\nContent-Disposition: form-data; name=\"faqfile\"; filename=\"" + file +
                             "\"\r\nContent-Type: \r\n\r\n\r\n--B--\r\n");
    // A file that cannot be found is refused when added, and the error text names its path.
    EXPECT_FALSE(s.AddFile("x", dir.File("missing"), "", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

// UTF-8 text (narrow literals are GBK in this build).
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

TEST(MultiPartStream, TheFileNameGoesOutInGbk) {
    TempDir dir;
    // The name on disk is UTF-8, built with U8 because plain literals in this build are not UTF-8.
    const std::string file = dir.File(U8(u8"价格表😀.txt"));
    WriteFile(file, "x");
    TMsMultiPartFormDataStream s("B");
    std::string error;
    ASSERT_TRUE(s.AddFile("file", file, "", &error)) << error;
    s.PrepareStreamForDispatch();
    // The plain literal here is already in the build's narrow encoding, so a byte match shows that
    // the stream converted the UTF-8 path, emoji included, rather than copying it.
    const std::string wireName = dir.Path().string() + "/价格表😀.txt";  // GB18030, the emoji included
    EXPECT_NE(s.Bytes().find("; filename=\"" + wireName + "\"\r\n"), std::string::npos) << s.Bytes();
}

// The file's bytes are read while the body is read; a file that is no longer as long as when it was
// added fails the read instead of sending a body of the wrong length.
TEST(MultiPartStream, ReadsTheFileAsItGoesAndFailsWhenItChangesSize) {
    TempDir dir;
    const std::string file = dir.File("data.bin");
    const std::string content(100000, 'a');
    // The file is made one byte shorter and then one byte longer; both directions must fail the
    // read.
    for (const long change : {-1L, +1L}) {
        WriteFile(file, content);
        TMsMultiPartFormDataStream s("B");
        std::string error;
        ASSERT_TRUE(s.AddFile("file", file, "", &error));
        s.PrepareStreamForDispatch();
        // Size is fixed when the stream is prepared, from the file's length at that time, and
        // matches the body that Bytes() assembles.
        const std::uint64_t size = s.Size();
        EXPECT_EQ(size, s.Bytes().size());
        EXPECT_GT(size, content.size());
        // The file is resized only after preparing, so the mismatch shows up only while Read pulls
        // the file's bytes.
        ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(content.size()) + change), 0);
        std::string read;
        char buf[4096];
        std::optional<std::size_t> n;
        while ((n = s.Read(buf, sizeof buf)) && *n > 0) read.append(buf, *n);
        // Read signals the failure by returning no value, not zero; a zero would mean a normal end
        // of the body.
        EXPECT_FALSE(n) << change;
        // The failure comes before the full prepared size has been delivered, so a caller never
        // gets a body of the wrong length.
        EXPECT_LT(read.size(), size);
        EXPECT_NE(s.Error().find("changed size while it was sent"), std::string::npos) << s.Error();
    }
    // Unchanged, it reads to the end.
    WriteFile(file, content);
    TMsMultiPartFormDataStream s("B");
    std::string error;
    ASSERT_TRUE(s.AddFile("file", file, "", &error));
    s.PrepareStreamForDispatch();
    std::string read;
    char buf[1000];
    // The 1000-byte buffer is smaller than the body, so the body is read over many calls and the
    // stream must track its position across them.
    for (std::optional<std::size_t> n; (n = s.Read(buf, sizeof buf)) && *n > 0;) read.append(buf, *n);
    EXPECT_EQ(read, s.Bytes());
    // After a complete read the position equals the prepared size.
    EXPECT_EQ(s.Position(), s.Size());
}

// Upload over the wire: the bytes a server receives, checked byte for byte.
struct UploadHub {
    // The raw server keeps each request's exact bytes, which the tests need in order to compare
    // the request line and body.
    RawHttpServer raw;
    BatchCollector events;
    Net net;
    // The base URL and the callback are set before StartWorkers, so the workers start with both in
    // place.
    UploadHub() {
        net.SetBaseUrl(raw.BaseUrl());
        net.SetCallback([this](InPacketList b) { events.Add(std::move(b)); });
        net.SendFile().SetInterval(10);
        net.StartWorkers();
    }
};

// The reply has an explicit length and closes the connection, so the client reads exactly this one
// body.
std::string HttpReply(const std::string& body) {
    // Frame(999, 1, "up") is 12 bytes long, which gives the "Content-Length: 12" that a later test
    // expects in the log.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TEST(SendFileThread, SendsTheMultipartBodyAndParsesTheReply) {
    LogCapture log;
    TempDir dir;
    const std::string file = dir.File("photo.jpg");
    WriteFile(file, "JPEGDATA");
    UploadHub hub;
    hub.raw.SetDefault({HttpReply(Frame(999, 1, "up"))});
    hub.net.SendPacket(std::make_unique<OutSendFilePacket>("v 1", "r1", file));
    ASSERT_TRUE(hub.events.WaitForPackets(1));
    InPacketList packets = hub.events.TakePackets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0]->body, "up");

    ASSERT_EQ(hub.raw.RequestCount(), 1u);
    const RecordedRequest req = hub.raw.Requests()[0];
    const std::string raw = hub.raw.RawRequests()[0];
    // The request line is HTTP/1.0, and the path keeps its trailing "?" even though no query
    // follows it.
    EXPECT_EQ(raw.rfind("POST /c/asendfile.php? HTTP/1.0\r\n", 0), 0u);
    const std::string contentType = req.Header("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(contentType.rfind(prefix, 0), 0u);
    const std::string b = contentType.substr(prefix.size());
    // The boundary length 42 matches that of a boundary made from the current time.
    EXPECT_EQ(b.size(), 42u);
    // The vid "v 1" goes out escaped as "v%201", and the parts follow the order vid, rid, file.
    EXPECT_EQ(req.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"vid\"\r\n\r\nv%201\r\n--" + b +
                            "\r\nContent-Disposition: form-data; name=\"rid\"\r\n\r\nr1\r\n--" + b +
                            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file +
                            "\"\r\nContent-Type: \r\n\r\nJPEGDATA\r\n--" + b + "--\r\n");
    // No Accept header is sent with the upload.
    EXPECT_FALSE(req.HasHeader("Accept"));

    const std::string url = hub.raw.BaseUrl() + "/c/asendfile.php?";
    const auto info = log.Records("NetSF", "Information");
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0], "▼▼SF --> " + url + "......");
    // The elapsed milliseconds vary from run to run, so the regex replaces them with a fixed
    // marker before the prefix is compared.
    const std::string done = std::regex_replace(info[1], std::regex("^▼▼SF <-- [0-9]+ms"), "▼▼SF <-- <ms>ms");
    EXPECT_EQ(done.rfind("▼▼SF <-- <ms>ms " + url + "    ---------    \r\nHost: 127.0.0.1:", 0), 0u) << done;
    EXPECT_NE(done.find("Content-Type: " + contentType + "\r\nContent-Length: "), std::string::npos);
    // Traced through Frame, the reply body is 1 + 3 + 1 + 1 + 1 + 1 + 1 + 2 + 1 = 12 bytes, which
    // is the logged Content-Length.
    const std::string tail =
        "\r\n<<<<\r\nContent-Length: 12\r\nConnection: close\r\n\r\n<<<<\r\n" + Frame(999, 1, "up") + "\r\n";
    EXPECT_EQ(done.substr(done.size() - tail.size()), tail);
    // The L2 record is written after the reply packet reaches the callback, so the test waits for
    // its text before reading it.
    ASSERT_TRUE(log.WaitForText("<<<<<\r\n"));
    const auto level2 = log.Records("NetSF", "L2");
    ASSERT_EQ(level2.size(), 1u);
    // The L2 record lists the form fields as name=value lines, the file as file=path, and then the
    // reply after the "<<<<<" marker.
    EXPECT_EQ(level2[0], "----/c/asendfile.php?  --------  \r\nvid=v%201\r\nrid=r1\r\n\r\nfile=" + file +
                             "\r\n\r\n<<<<<\r\n" + Frame(999, 1, "up") + "\r\n");
}

TEST(SendFileThread, AMissingFileOrARefusedConnectionIsOneTimeoutWithoutRetry) {
    LogCapture log;
    TempDir dir;
    const std::string present = dir.File("faq.xml");
    WriteFile(present, "<faq/>");
    BatchCollector events;
    Net net;
    // UnusedPort gives a port with nothing listening on it, so the upload of the existing file
    // gets a refused connection.
    net.SetBaseUrl("http://127.0.0.1:" + std::to_string(UnusedPort()));
    net.SetCallback([&](InPacketList b) { events.Add(std::move(b)); });
    net.SendFile().SetInterval(10);
    net.SendPacket(std::make_unique<OutFAQUpPacket>(dir.File("missing.xml")));
    net.SendPacket(std::make_unique<OutFAQUpPacket>(present));
    // The packets are queued before the workers start, so they are handled in the order queued
    // once the workers run.
    net.StartWorkers();
    ASSERT_TRUE(events.WaitForPackets(2));
    InPacketList packets = events.TakePackets();
    ASSERT_EQ(packets.size(), 2u);
    for (const auto& p : packets) {
        auto* t = dynamic_cast<InTimeoutPacket*>(p.get());
        ASSERT_NE(t, nullptr);
        ASSERT_NE(t->request, nullptr);
        // A missing file and a refused connection both become a timeout packet that carries the
        // original request, with the same request kind.
        EXPECT_EQ(t->request->requestKind, RequestKind{504});
    }
    const auto exceptions = log.Records("NetSF", "Exception");
    // Only the missing file logs an exception; it fails before any connection is attempted.
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_NE(exceptions[0].find("Cannot open file"), std::string::npos);
    EXPECT_EQ(log.Records("NetSF", "Warning").size(), 1u);  // the refused connection, once
    const auto level2 = log.Records("NetSF", "L2");
    ASSERT_EQ(level2.size(), 2u);
    // The second L2 record ends with the logged failure text in place of a reply, after the
    // "<<<<<" marker.
    EXPECT_EQ(level2[1], "----/c/acannedxml.php?action=save_canned&  --------  \r\n\r\nfaqfile=" + present +
                             "\r\n\r\n<<<<<网络异常");
}

// A FIFO, a device and a file above the limit are refused when the upload opens them: no request is
// made, nothing blocks, and the uploads queued after them still go out.
TEST(SendFileThread, RefusesWhatIsNoRegularFileWithinTheLimitWithoutAHang) {
    LogCapture log;
    TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir.File("huge.bin");
    WriteFile(huge, "");
    // The file is sparse, so it takes no disk space. At 50 * kBytesPerMB + 1 bytes it is one byte
    // over the limit, and the message below reports it as 51 MB.
    ASSERT_EQ(truncate(huge.c_str(), 50 * kBytesPerMB + 1), 0);  // sparse
    const std::string small = dir.File("small.txt");
    WriteFile(small, "ok");
    UploadHub hub;
    hub.raw.SetDefault({HttpReply(Frame(999, 1, "sent"))});
    // The FIFO is never opened for reading by anyone, so a plain open would block; it and
    // /dev/zero must be refused before any read.
    for (const std::string& path : {fifo, std::string("/dev/zero"), huge, small}) {
        hub.net.SendPacket(std::make_unique<OutSendFilePacket>("v", "r", path));
    }
    ASSERT_TRUE(hub.events.WaitForPackets(4));
    InPacketList packets = hub.events.TakePackets();
    ASSERT_EQ(packets.size(), 4u);
    // The first three packets are timeouts in queue order, and only the small file reaches the
    // server.
    for (int i = 0; i < 3; ++i) EXPECT_NE(dynamic_cast<InTimeoutPacket*>(packets[i].get()), nullptr) << i;
    EXPECT_EQ(packets[3]->body, "sent");
    EXPECT_EQ(hub.raw.RequestCount(), 1u);
    const auto exceptions = log.Records("NetSF", "Exception");
    ASSERT_EQ(exceptions.size(), 3u);
    EXPECT_NE(exceptions[0].find("\"" + fifo + "\": not a regular file"), std::string::npos) << exceptions[0];
    EXPECT_NE(exceptions[1].find("\"/dev/zero\": not a regular file"), std::string::npos) << exceptions[1];
    EXPECT_NE(exceptions[2].find("51 MB is more than the upload limit of 50 MB"), std::string::npos)
        << exceptions[2];
}

// A loopback server that takes a request's first bytes and then reads nothing until told to, so that
// an upload stays in the middle of its body.
class StallingServer {
  public:
    StallingServer() {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A small receive buffer makes the client's sends block soon after the server stops
        // reading, which keeps the upload in the middle of its body.
        const int small = 4096;
        setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding to port zero lets the system pick a free port, which getsockname then reads back
        // into port_.
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listen_, 4);
        socklen_t len = sizeof addr;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            char buf[65536];
            // Only one byte is read before waiting, so started_ means the request has begun but
            // most of the body is still unread.
            if (recv(fd, buf, 1, 0) == 1) started_ = true;
            {
                std::unique_lock lock(mutex_);
                // The thread stays blocked here until Drain sets the flag; the predicate covers
                // spurious wakeups and a Drain that came first.
                drainCv_.wait(lock, [this] { return drain_; });
            }
            // Reads are discarded until the peer closes the connection or an error occurs.
            while (recv(fd, buf, sizeof buf, 0) > 0) {
            }
            ended_ = true;  // the client closed the connection
            close(fd);
        });
    }
    // The drain flag is set and the listening socket is shut down before the join, the two things
    // the thread can be blocked on.
    ~StallingServer() {
        Drain();
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        close(listen_);
    }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void Drain() {
        std::lock_guard lock(mutex_);
        drain_ = true;
        drainCv_.notify_all();
    }
    // Set by the server thread and polled by the test through WaitUntil.
    std::atomic<bool> started_{false}, ended_{false};

  private:
    int listen_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable drainCv_;
    // Guarded by mutex_ and read by the condition variable's predicate.
    bool drain_ = false;
    std::thread thread_;
};

TEST(SendFileThread, AFileThatShrinksWhileItIsSentFailsTheUploadCleanly) {
    LogCapture log;
    TempDir dir;
    const std::string file = dir.File("growing.log");
    WriteFile(file, "");
    // A sparse 32 MB file is much larger than the socket buffers, so the upload cannot finish
    // while the server stalls.
    ASSERT_EQ(truncate(file.c_str(), 32 * kBytesPerMB), 0);
    StallingServer server;
    BatchCollector events;
    Net net;
    net.SetBaseUrl(server.BaseUrl());
    net.SetCallback([&](InPacketList b) { events.Add(std::move(b)); });
    net.SendFile().SetInterval(10);
    net.StartWorkers();
    net.SendPacket(std::make_unique<OutSendFilePacket>("v", "r", file));
    ASSERT_TRUE(WaitUntil([&] { return server.started_.load(); }));
    // The file shrinks while the upload is blocked. Drain then lets the client go on, and its next
    // read of the file finds the size change.
    ASSERT_EQ(truncate(file.c_str(), kBytesPerMB), 0);
    server.Drain();
    ASSERT_TRUE(events.WaitForPackets(1));
    InPacketList packets = events.TakePackets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_NE(dynamic_cast<InTimeoutPacket*>(packets[0].get()), nullptr);
    // After the failure the client closes the connection, which ends the server thread's read loop
    // and sets ended_.
    EXPECT_TRUE(WaitUntil([&] { return server.ended_.load(); }));  // the connection was closed
    const auto exceptions = log.Records("NetSF", "Exception");
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_NE(exceptions[0].find("\"" + file + "\" changed size while it was sent"), std::string::npos)
        << exceptions[0];
    ASSERT_TRUE(log.WaitForText("<<<<<网络异常"));
}

TEST(SendFileThread, AClosedConnectionIsSuccessAnErrorStatusIsAFailure) {
    LogCapture log;
    TempDir dir;
    const std::string file = dir.File("f.txt");
    WriteFile(file, "x");
    UploadHub hub;
    // An empty reply means the server reads the upload and closes without answering. That counts
    // as success, so no packet and no warning come from it.
    hub.raw.Enqueue({});  // read the upload, close without a reply
    // An error status fails the upload: it gives a timeout packet and an exception record
    // containing the reply.
    hub.raw.Enqueue({"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
    hub.raw.SetDefault({HttpReply(Frame(999, 1, "third"))});
    for (int i = 0; i < 3; ++i) hub.net.SendPacket(std::make_unique<OutSendFilePacket>("v", "r", file));
    // Three uploads produce only two packets, because the closed connection produces none.
    ASSERT_TRUE(hub.events.WaitForPackets(2));
    InPacketList packets = hub.events.TakePackets();
    ASSERT_EQ(packets.size(), 2u);
    auto* failed = dynamic_cast<InTimeoutPacket*>(packets[0].get());
    ASSERT_NE(failed, nullptr);
    // The failed upload's timeout carries request kind 513, not the 504 seen for a missing file or
    // a refused connection.
    EXPECT_EQ(failed->request->requestKind, RequestKind{513});
    EXPECT_EQ(packets[1]->body, "third");
    EXPECT_EQ(hub.raw.RequestCount(), 3u);
    const auto exceptions = log.Records("NetSF", "Exception");
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_NE(exceptions[0].find("    ---------    \r\nHTTP/1.1 500 Internal Server Error"),
              std::string::npos);
    EXPECT_TRUE(log.Records("NetSF", "Warning").empty());
}

}  // namespace
}  // namespace morvale::test
