#include "service/kept_file_reply.h"

#include <cstdio>

#include "core/text_utils.h"

namespace morvale::service {
namespace {

bool StartsWith(std::string_view bytes, std::string_view magic) {
    return bytes.substr(0, magic.size()) == magic;
}

// RFC 8187's attr-char stays; every other byte becomes %XX.
std::string ExtValue(std::string_view utf8) {
    std::string out;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos;
        if (keep) {
            out += ch;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The name in printable ASCII without quotes, backslashes or separators: every run of anything else
// becomes one "_"; a name left without a letter or digit before its extension is "file".
std::string AsciiStandIn(std::string_view utf8) {
    std::string out;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain =
            c > 0x20 && c < 0x7F && std::string_view("\"\\;%/").find(ch) == std::string_view::npos;
        if (plain) {
            out += ch;
        } else if (out.empty() || out.back() != '_') {
            out += '_';
        }
    }
    const std::size_t dot = out.rfind('.');
    const std::string stem = out.substr(0, dot);
    if (stem.find_first_not_of("_.-") == std::string::npos)
        out = "file" + (dot == std::string::npos ? std::string() : out.substr(dot));
    return out;
}

}  // namespace

std::string KeptFilePath(std::string_view id, std::string_view name) {
    std::string path = "/files/" + std::string(id) + "/";
    for (const char c : UrlEncode(name)) {
        if (c == '\'') {
            path += "%27";
        } else {
            path += c;
        }
    }
    return path;
}

std::string SniffedFileType(std::string_view bytes) {
    if (StartsWith(bytes, "\x89PNG\r\n\x1A\n")) return "image/png";
    if (StartsWith(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
    if (StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a")) return "image/gif";
    if (StartsWith(bytes, "RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (StartsWith(bytes, "%PDF-")) return "application/pdf";
    return {};
}

std::string ContentDisposition(bool inlined, std::string_view utf8Name) {
    return std::string(inlined ? "inline" : "attachment") + "; filename=\"" + AsciiStandIn(utf8Name) +
           "\"; filename*=UTF-8''" + ExtValue(utf8Name);
}

HttpReply KeptFileReply(std::string_view utf8Name, std::string bytes) {
    const std::string sniffed = SniffedFileType(bytes);
    HttpReply r;
    r.status = 200;
    r.headers = {
        {"Content-Type", sniffed.empty() ? "application/octet-stream" : sniffed},
        {"Content-Disposition", ContentDisposition(!sniffed.empty(), utf8Name)},
        // The bytes are whatever a visitor sent: never read as another type, never run as a page of
        // this origin, never embedded by another site.
        {"X-Content-Type-Options", "nosniff"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "private, no-store"},
    };
    // Chromium's PDF viewer refuses to run in a sandboxed document (it would show "blocked" instead of
    // the file): a PDF, which the browser only ever hands to its viewer (nosniff), goes without.
    if (sniffed != "application/pdf")
        r.headers.emplace_back(
            "Content-Security-Policy",
            "sandbox; default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'");
    r.body = std::move(bytes);
    return r;
}

}  // namespace morvale::service
