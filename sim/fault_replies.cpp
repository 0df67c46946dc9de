/*
 * Turns a fault taken from the fault table into the HTTP reply. ReplacesReply tells the caller
 * whether the normal handler's work is replaced, and ApplyFaultReply then rewrites the Response in
 * place. Truncate, Gzip and BadGzip rework the body the normal handler already produced, so they
 * must be applied after it. Delay, Silence and Close leave the Response untouched.
 */
#include <httplib.h>

#include <algorithm>
#include <memory>
#include <random>

#include "faults.h"
#include "service/wire.h"

namespace morvale::sim {
namespace {

constexpr const char* kGbkHtml = "text/html; charset=GBK";

// Several broken frames joined into one body, each broken as its trailing comment says. The last
// one has no closing byte at all, so a parser reading to the end runs out of input in the middle
// of a frame.
std::string MalformedFrames() {
    std::string s;
    s += "\x02"
         "104\x05"
         "1\x05"
         "99\x05"
         "1\x06"
         "x\x03";  // length beyond the frame
    s += "junk\x02"
         "106\x05"
         "2\x03";  // too few separators
    s += "\x02"
         "110\x05"
         "3\x05"
         "5\x05"
         "a\x06"
         "abc\x03";  // time that is not a number
    s += "\x02"
         "x\x05"
         "y\x05"
         "z\x05"
         "\x03";  // no digits at all
    s += "\x02"
         "112\x05"
         "4\x05"
         "100\x05"
         "unterminated";
    return s;
}

}  // namespace

// Only the kinds whose reply is built from the fault alone. Truncate, Gzip and BadGzip are left
// out because they need the normal body.
bool ReplacesReply(const Fault& f) {
    return f.kind == FaultKind::Status || f.kind == FaultKind::Empty || f.kind == FaultKind::Garbage ||
           f.kind == FaultKind::Malformed || f.kind == FaultKind::Raw;
}

void ApplyFaultReply(const Fault& f, httplib::Response& res) {
    switch (f.kind) {
        case FaultKind::Status:
            res.status = f.status;
            res.set_content(f.body, f.contentType);
            return;
        case FaultKind::Empty:
            res.status = 200;
            res.set_content("", kGbkHtml);
            return;
        case FaultKind::Truncate: {
            // Held in a shared_ptr because the provider lambda runs after this function returns.
            // An empty normal body is swapped for a short text so there is something to cut.
            auto body =
                std::make_shared<std::string>(res.body.empty() ? std::string("truncated reply") : res.body);
            std::string type = res.get_header_value("Content-Type");
            res.body.clear();
            // The announced length is the full body, but only the first half is written at offset
            // 0, and returning false ends the provider. A 100-byte body is announced as 100 bytes
            // and only 50 are sent.
            res.set_content_provider(body->size(), type.empty() ? kGbkHtml : type,
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) sink.write(body->data(), body->size() / 2);
                                         return false;
                                     });
            return;
        }
        case FaultKind::Garbage: {
            // Random bytes in a block of at most 64 KiB, repeated: a reply of many megabytes is made
            // at once instead of keeping the client waiting past its read time-out.
            std::mt19937 rng(static_cast<unsigned>(f.size) * 7919u + 17u);
            const std::size_t size = static_cast<std::size_t>(f.size);
            std::string block(std::min<std::size_t>(size, 65536), '\0');
            for (char& b : block) b = static_cast<char>(rng() & 0xFF);
            std::string bytes;
            bytes.reserve(size);
            while (bytes.size() < size) bytes.append(block, 0, std::min(block.size(), size - bytes.size()));
            res.status = 200;
            res.set_content(bytes, "application/octet-stream");
            return;
        }
        case FaultKind::Malformed:
            res.status = 200;
            res.set_content(MalformedFrames(), kGbkHtml);
            return;
        case FaultKind::Gzip: {
            std::string packed = GzipCompress(res.body);
            res.set_content(packed, "application/octet-stream");
            res.set_header("Content-Encoding", "gzip");
            return;
        }
        case FaultKind::BadGzip:
            res.set_content(res.body, "application/octet-stream");
            res.set_header("Content-Encoding", "gzip");
            return;
        case FaultKind::Raw:
            res.status = f.status;
            res.set_content(f.body, f.contentType);
            return;
        case FaultKind::Delay:
        case FaultKind::Silence:
        case FaultKind::Close:
            return;
    }
}

}  // namespace morvale::sim
