/*
 * Turns the service's visitor-list XML into entries, one per child of the root element, with every
 * text value in GBK. A document not declared UTF-8 is widened byte by byte to UTF-8, parsed, and
 * narrowed back by Utf8AsBytes; a UTF-8 one is converted with Utf8ToGbk. Attributes are taken by
 * position, not by name, and a badly formed document yields its error and no entries.
 */
#include "session/visitor_list_xml.h"

#include <charconv>
#include <cstring>

#include "core/gbk.h"
#include "core/safe_xml.h"
#include "core/text_utils.h"

namespace morvale {
namespace {

// Only a UTF-8 byte-order mark or a declared utf-8 or utf8 encoding, in any case, counts; no
// declaration at all means GBK.
bool DeclaresUtf8(std::string_view xml) {
    if (xml.substr(0, 3) == "\xEF\xBB\xBF") return true;
    const std::string encoding = XmlDeclaredEncoding(xml);
    return EqualsNoCase(encoding, "utf-8") || EqualsNoCase(encoding, "utf8");
}

// Back from the parser: characters up to U+00FF are the original bytes; larger ones can only come
// from character references and are converted to GBK.
std::string Utf8AsBytes(const char* s) {
    std::string out;
    out.reserve(std::strlen(s));
    while (*s != '\0') {
        const auto b = static_cast<unsigned char>(*s);
        if (b < 0x80) {
            // The run takes bytes 1 to 0x7F: a NUL wraps round to a large unsigned value, so
            // copying stops at the string's end as well as at a high byte.
            const char* run = s;
            while (static_cast<unsigned char>(*s) - 1u < 0x7Fu) ++s;
            out.append(run, static_cast<std::size_t>(s - run));
        } else if ((b == 0xC2 || b == 0xC3) && s[1] != '\0') {
            // A C2 or C3 lead decodes to the single byte it widened, e.g. C3 A9 gives (3 << 6) |
            // 0x29 = 0xE9.
            out += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(s[1]) & 0x3F));
            s += 2;
        } else {
            // The lead byte and all its continuation bytes are converted together.
            const char* start = s++;
            while ((static_cast<unsigned char>(*s) & 0xC0) == 0x80) ++s;
            out += Utf8ToGbk(std::string_view(start, static_cast<std::size_t>(s - start)),
                             GbkFallback::Question);
        }
    }
    return out;
}

// Empty text or anything that is not one whole integer, such as "12x", gives 0.
DateTime TimeOf(const std::string& text) {
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return UnixToLocal(seconds);
}

struct Reader {
    VisitorListResult* result = nullptr;
    bool gbk = true;
    int depth = 0;

    std::string Value(const unsigned char* v) const {
        const char* s = reinterpret_cast<const char*>(v);
        return gbk ? Utf8AsBytes(s) : Utf8ToGbk(s, GbkFallback::Question);
    }
};

Reader& ReaderOf(void* ctx) { return *static_cast<Reader*>(SafeXmlUser(ctx)); }

void OnStartElement(void* ctx, const unsigned char*, const unsigned char** atts) {
    Reader& r = ReaderOf(ctx);
    // depth counts the elements already open: the root opens at 0, its children at 1 become
    // entries, and deeper elements only move the count, which OnEndElement lowers again.
    if (r.depth++ != 1) return;
    VisitorListEntry entry;
    entry.visitor = std::make_unique<Visitor>();
    Visitor& v = *entry.visitor;
    v.state = vsBrowsing;
    std::string chatTime;
    // atts alternates names and values up to a null name; pos counts pairs, so a value's position
    // alone picks its field.
    for (int pos = 0; atts != nullptr && atts[2 * pos] != nullptr; ++pos) {
        const unsigned char* value = atts[2 * pos + 1];
        if (value == nullptr) continue;
        switch (pos) {
            case 0:
                v.vid = r.Value(value);
                break;
            case 1:
                v.arriveTime = TimeOf(r.Value(value));
                break;
            case 3:
                v.ip = r.Value(value);
                break;
            case 4:
                v.area = r.Value(value);
                break;
            case 5:
                v.pageUrl = r.Value(value);
                break;
            case 6:
                v.pageTitle = r.Value(value);
                break;
            case 7:
                v.referUrl = r.Value(value);
                break;
            case 8:
                v.keyName = r.Value(value);
                break;
            case 9:
                v.keyValue = r.Value(value);
                break;
            case 10:
                v.guestId = r.Value(value);
                break;
            case 11:
                v.guestName = r.Value(value);
                break;
            case 12:
                entry.rid = r.Value(value);
                break;
            case 13:
                entry.opId = r.Value(value);
                break;
            case 14:
                entry.opLogin = r.Value(value);
                break;
            case 15:
                entry.opName = r.Value(value);
                break;
            case 16:
                chatTime = r.Value(value);
                break;
            default:
                break;
        }
    }
    // A non-empty rid marks a chat in progress, and only then is the chat time read.
    entry.chatting = !entry.rid.empty();
    if (entry.chatting) entry.chatTime = TimeOf(chatTime);
    r.result->entries.push_back(std::move(entry));
}

void OnEndElement(void* ctx, const unsigned char*) { --ReaderOf(ctx).depth; }

}  // namespace

VisitorListResult ReadVisitorList(std::string_view xml) {
    VisitorListResult result;
    Reader reader;
    reader.result = &result;
    reader.gbk = !DeclaresUtf8(xml);
    std::string converted;
    if (reader.gbk) {
        // GBK bytes are handed to the parser as if they were Latin-1 (every byte one character), which
        // keeps them intact through the parse; markup bytes never occur inside a GBK character.
        converted = Latin1ToUtf8(xml);
        xml = converted;
    }
    const SafeXmlResult parsed =
        ParseXmlSafely(xml, {OnStartElement, OnEndElement, nullptr}, &reader, reader.gbk);
    // Entries read before the parser stopped are dropped, so a broken document gives only the
    // error.
    if (!parsed.wellFormed) {
        result.error = parsed.message;
        result.entries.clear();
    }
    return result;
}

}  // namespace morvale
