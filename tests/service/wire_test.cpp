/*
 * Checks the wire helpers in isolation: frame building is compared byte for byte and read back
 * through the simulator's frame reader, field joining, multipart and urlencoded form parsing,
 * cookie lookup, and the strict JSON parser with its dump round trip. Every test is
 * self-contained, so none depends on another's order.
 */
#include "service/wire.h"

#include <gtest/gtest.h>

#include "service/http_util.h"
#include "service/json.h"
#include "sim/frame_reader.h"

namespace morvale::service {
namespace {

TEST(ServiceWire, FrameBytesAreExact) {
    // A frame is 0x02, type, 0x05, sequence, 0x05, payload length, 0x05, payload, 0x03. The
    // payload "0\x06x" is three bytes, so the length field reads 3.
    EXPECT_EQ(Frame(104, 7, std::string("0\x06x")), std::string("\x02"
                                                                "104\x05"
                                                                "7\x05"
                                                                "3\x05"
                                                                "0\x06x\x03"));
    // An empty payload still gets its length field "0" and the closing 0x05 before 0x03.
    EXPECT_EQ(Frame(123, 0, ""), std::string("\x02"
                                             "123\x05"
                                             "0\x05"
                                             "0\x05\x03"));
}

TEST(ServiceWire, PayloadLengthCountsNormalisedLineBreaks) {
    // The workbench turns every line break into CR LF before applying the length.
    struct Case {
        const char* name;
        std::string in, payload;
    } cases[] = {
        {"lone LF", "a\nb", "a\r\nb"},
        {"lone CR", "a\rb", "a\r\nb"},
        {"CR LF kept", "a\r\nb", "a\r\nb"},
        {"CR CR LF", "a\r\r\nb", "a\r\n\r\nb"},
        {"0x03 dropped",
         "a\x03"
         "b",
         "ab"},
    };
    // Each input goes through Frame and then the reader, so the check covers what a reader sees
    // rather than the raw bytes Frame wrote.
    for (const auto& c : cases) {
        auto r = sim::test::ReadFrames(Frame(112, 1, c.in));
        ASSERT_TRUE(r.error.empty()) << c.name << ": " << r.error;
        ASSERT_EQ(r.frames.size(), 1u) << c.name;
        EXPECT_EQ(r.frames[0].payload, c.payload) << c.name;
    }
}

// Each control byte used as a frame or field delimiter (0x02, 0x03, 0x05, 0x06) is replaced by a
// space inside a field. A trailing empty field still leaves its 0x06 separator.
TEST(ServiceWire, FieldsCannotBreakTheFrame) {
    std::string payload = JoinFields({"V1",
                                      std::string("a\x06"
                                                  "b\x03"
                                                  "c\x02"
                                                  "d\x05"
                                                  "e"),
                                      ""});
    EXPECT_EQ(payload, std::string("V1\x06"
                                   "a b c d e\x06"));
    auto r = sim::test::ReadFrames(Frame(112, 1, payload));
    ASSERT_TRUE(r.error.empty());
    // The reader splits the payload on 0x06 back into three fields, keeping the empty last one.
    EXPECT_EQ(r.frames[0].fields, (std::vector<std::string>{"V1", "a b c d e", ""}));
}

// The third part's body holds a line "--x" that is not the boundary, so it stays in the data.
TEST(ServiceWire, MultipartAsTheWorkbenchSendsIt) {
    const std::string b = "---------------------------120926134507123";
    const std::string upload =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"vid\"\r\n\r\nV%31\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"rid\"\r\n\r\nR9\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\a\\b.txt\"\r\n"
        "Content-Type: \r\n\r\nline1\r\n--x\r\n\r\n--" +
        b + "--\r\n";
    auto parts = ParseMultipart("multipart/form-data; boundary=" + b, upload);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ((*parts)[0].name, "vid");
    EXPECT_EQ((*parts)[0].data, "V%31");  // decoding is the caller's business
    EXPECT_EQ((*parts)[2].fileName, "C:\\a\\b.txt");
    // Only the CR LF just before the closing boundary is removed; the one after "--x" stays.
    EXPECT_EQ((*parts)[2].data, "line1\r\n--x\r\n");

    // The library upload has no plain part and starts with CR LF before the first boundary.
    const std::string faq =
        "\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"faqfile\"; filename=\"/tmp/x.xml\"\r\n"
        "Content-Type: \r\n\r\n<root/>\r\n--" +
        b + "--\r\n";
    parts = ParseMultipart("multipart/form-data; boundary=" + b, faq);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].name, "faqfile");
    EXPECT_EQ((*parts)[0].data, "<root/>");

    // Without a boundary parameter in the content type the parse fails instead of guessing one.
    EXPECT_FALSE(ParseMultipart("multipart/form-data", faq));
}

TEST(ServiceWire, FormDecoding) {
    // In the value "%zz%4" the first escape has no hex digits and the second is cut short.
    auto p = ParseForm("vid=V1&msg=%D6%D0+a%20b&empty=&flag&bad=%zz%4");
    EXPECT_EQ(Param(p, "vid"), "V1");
    EXPECT_EQ(Param(p, "msg"), "\xD6\xD0 a b");
    EXPECT_EQ(Param(p, "empty"), "");
    EXPECT_EQ(p.count("flag"), 1u);
    // Broken escapes are kept literally rather than dropped or failing the whole form.
    EXPECT_EQ(Param(p, "bad"), "%zz%4");
    // The value is trimmed of surrounding spaces.
    EXPECT_EQ(CookieValue("a=1; PHPSESSID=abc ; b=2", "PHPSESSID"), "abc");
    // The name must match whole; "XPHPSESSID" does not count as a match for "PHPSESSID".
    EXPECT_EQ(CookieValue("XPHPSESSID=abc", "PHPSESSID"), "");
}

TEST(ServiceWire, JsonParsesStrictly) {
    auto j = ParseJson(R"({"a":"x\u4e2d\n","n":-1.5,"b":true,"l":[1,{"c":null}]})");
    ASSERT_TRUE(j);
    EXPECT_EQ(TextOf(*j, "a"), "x\xE4\xB8\xAD\n");
    EXPECT_EQ(NumberOf(*j, "n"), -1.5);
    EXPECT_TRUE(FlagOf(*j, "b"));
    EXPECT_EQ(j->at("l").size(), 2u);
    // Dumping, parsing and dumping again must give the same text, so the dump format is stable.
    EXPECT_EQ(DumpJson(*ParseJson(DumpJson(*j))), DumpJson(*j));
    // Rejected inputs include trailing garbage, a raw control byte inside a string, a truncated
    // literal and a number too large for a double.
    for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "{} x", "\"\x01\"", "nul", "1e999"})
        EXPECT_FALSE(ParseJson(bad)) << bad;
    // Two hundred nested arrays are refused, so the parser has a depth limit below that.
    std::string deep(200, '[');
    EXPECT_FALSE(ParseJson(deep + std::string(200, ']')));
}

}  // namespace
}  // namespace morvale::service
