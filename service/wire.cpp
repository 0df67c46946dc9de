/*
 * Builds the service's reply packets and a few HTTP helpers. Field values pass through CleanField,
 * which blanks the control bytes and turns every line break into CR LF; JoinFields puts 0x06
 * between the cleaned values; Frame wraps a payload with its type, sequence and byte length. Frame
 * normalises again itself, so the length it writes matches the bytes actually sent even for a
 * payload that did not come through JoinFields. The other functions are standalone: kind names for
 * logs and tests, HTTP dates, gzip through zlib, and formatted local time.
 */
#include "service/wire.h"

#include <zlib.h>

#include <cstdio>

#include "core/text_utils.h"

namespace morvale::service {

// clang-format off
std::string_view WireTypeName(WireType type) {
    switch (type) {
        case kOpMustRelogin: return "kOpMustRelogin";
        case kCheckSite: return "kCheckSite";
        case kRegSite: return "kRegSite";
        case kLoginServer: return "kLoginServer";
        case kLogin: return "kLogin";
        case kVisitorAdd: return "kVisitorAdd";
        case kVisitorChangePage: return "kVisitorChangePage";
        case kVisitorCall: return "kVisitorCall";
        case kVisitorChat: return "kVisitorChat";
        case kVisitorLeft: return "kVisitorLeft";
        case kVisitorMsg: return "kVisitorMsg";
        case kVisitorEndChat: return "kVisitorEndChat";
        case kVisitorAll: return "kVisitorAll";
        case kFaqChanged: return "kFaqChanged";
        case kFaqUpOk: return "kFaqUpOk";
        case kOpLogin: return "kOpLogin";
        case kVisitorPreMsg: return "kVisitorPreMsg";
        case kVisitorGuest: return "kVisitorGuest";
        case kVisitorChatContent: return "kVisitorChatContent";
        case kVisitorEndCall: return "kVisitorEndCall";
        case kLeaveMsgCount: return "kLeaveMsgCount";
        case kVisitorTransfer: return "kVisitorTransfer";
        case kMsgReceipt: return "kMsgReceipt";
    }
    // A number cast to WireType that matches no case falls out of the switch and gets an empty
    // view.
    return {};
}
// clang-format on

std::string NormalizeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // A CR followed by LF is taken as one break, so "a\r\nb" stays as it is, while "a\rb"
            // and "a\nb" both become "a\r\nb".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string CleanField(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '\x02' || c == '\x03' || c == '\x05' || c == '\x06') c = ' ';
    return NormalizeLineBreaks(out);
}

std::string JoinFields(std::initializer_list<std::string_view> fields) {
    std::string out;
    bool first = true;
    for (std::string_view f : fields) {
        // The separator goes only between fields: {"a","b"} gives "a\x06b", one field gives no
        // 0x06, and an empty list gives an empty string.
        if (!first) out += '\x06';
        first = false;
        out += CleanField(f);
    }
    return out;
}

std::string JoinFields(const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += '\x06';
        out += CleanField(fields[i]);
    }
    return out;
}

std::string Frame(int type, std::int64_t seq, std::string_view payload) {
    std::string body = NormalizeLineBreaks(payload);
    // Only 0x03 is removed, so it can appear only as the terminator; 0x06 stays because payloads
    // carry it between fields.
    std::erase(body, '\x03');
    std::string out;
    out.reserve(body.size() + 32);
    out += '\x02';
    out += std::to_string(type);
    out += '\x05';
    out += std::to_string(seq);
    out += '\x05';
    // The length is taken after both steps and counts bytes, e.g. Frame(112, 7, "hi\n") sends 0x02
    // "112" 0x05 "7" 0x05 "4" 0x05 "hi\r\n" 0x03.
    out += std::to_string(body.size());
    out += '\x05';
    out += body;
    out += '\x03';
    return out;
}

std::string HttpDate(std::time_t t) {
    std::tm tm{};
    // gmtime_r gives UTC without the shared buffer of gmtime, so concurrent calls do not
    // interfere.
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

std::string GzipCompress(std::string_view data) {
    z_stream zs{};
    // A window of 15 + 16 asks zlib for a gzip header and trailer instead of the zlib wrapper.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out;
    // The output buffer is sized from deflateBound so one deflate call with Z_FINISH can finish;
    // if it does not, rc is not Z_STREAM_END and the result is empty.
    out.resize(deflateBound(&zs, data.size()) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    // total_out is read before deflateEnd, which is called on both the success and failure paths
    // to release the stream.
    size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return {};
    out.resize(produced);
    return out;
}

std::string ChinaTimeText(std::time_t t) {
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", UnixToLocal(static_cast<std::int64_t>(t)));
}

}  // namespace morvale::service
