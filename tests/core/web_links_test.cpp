/*
 * Checks two pieces of text handling: finding web addresses in chat text, and recognising and
 * signing links to kept files. Marked renders what FindWebAddresses returns so each case can
 * compare one string. The file-link test reads the id out of a "/files/<id>" path and builds a MAC
 * bound to that id, a sign-in id and an expiry. It also checks that the MAC is appended as a query
 * only to links that point at kept files.
 */
#include "core/web_links.h"

#include <gtest/gtest.h>

#include "core/file_link.h"

namespace morvale {
namespace {

// Each address found: "[text|href]" in place of its text, the rest as it was.
std::string Marked(std::string_view text) {
    std::string out;
    // at is the end of the last address copied, so the text between addresses is kept; this relies
    // on addresses coming back in ascending, non-overlapping order.
    std::size_t at = 0;
    for (const WebAddress& a : FindWebAddresses(text)) {
        out += std::string(text.substr(at, a.begin - at)) + "[" +
               std::string(text.substr(a.begin, a.end - a.begin)) + "|" + a.href + "]";
        at = a.end;
    }
    // Whatever follows the last address, or the whole text when none is found, is appended
    // unchanged.
    return out + std::string(text.substr(at));
}

// The cases pin the rules: www addresses get an https href, while http and https keep their scheme
// and case as written. Closing punctuation, entities, markup and quotes end an address, and a
// match inside a word or after another scheme is refused.
TEST(WebLinksTest, HttpHttpsAndWwwAddressesAreFoundAndNothingElse) {
    const struct {
        const char* name;
        std::string text;
        std::string marked;
    } cases[] = {
        {"https", "see https://example.com/size-chart please",
         "see [https://example.com/size-chart|https://example.com/size-chart] please"},
        {"www gets https", "www.example.org/faq", "[www.example.org/faq|https://www.example.org/faq]"},
        {"upper case", "HTTP://A.example/X WWW.B.example",
         "[HTTP://A.example/X|HTTP://A.example/X] "
         "[WWW.B.example|https://WWW.B.example]"},
        {"sentence end and brackets", "(see www.example.org/faq). Or http://a.example/x?, ok",
         "(see [www.example.org/faq|https://www.example.org/faq]). Or "
         "[http://a.example/x|http://a.example/x]?, ok"},
        {"Chinese around", "尺码表https://example.com/size-chart请看",
         "尺码表[https://example.com/size-chart|"
         "https://example.com/size-chart]请看"},
        {"query with escaped ampersand", "http://s.example/p?id=1&amp;c=2 now",
         "[http://s.example/p?id=1&amp;c=2|http://s.example/p?id=1&amp;c=2] now"},
        {"ends at an entity or markup", "http://a.example/x&nbsp;y www.b.example&lt;z http://c.example/<b>",
         "[http://a.example/x|http://a.example/x]&nbsp;y [www.b.example|https://www.b.example]&lt;z "
         "[http://c.example/|http://c.example/]<b>"},
        {"quotes end it", "http://a.example/\"onmouseover=x 'www.b.example'",
         "[http://a.example/|http://a.example/]\"onmouseover=x '[www.b.example|https://www.b.example]'"},
        {"no host", "http:// and https:// and www. and www.example",
         "http:// and https:// and www. and www.example"},
        {"www with a bad top name", "www.example.c www.example.123 www.a..b.com",
         "www.example.c www.example.123 "
         "www.a..b.com"},
        {"inside a word or an address", "xhttp://a.example awww.b.example mail@www.c.example a.www.d.example",
         "xhttp://a.example awww.b.example mail@www.c.example a.www.d.example"},
        {"script and other schemes never",
         "javascript:alert(1) data:text/html,x vbscript:x file:///etc/passwd "
         "ftp://a.example httpx://a.example",
         "javascript:alert(1) data:text/html,x vbscript:x file:///etc/passwd ftp://a.example "
         "httpx://a.example"},
        {"a script scheme after an address's text", "javascript:www.a.example", "javascript:www.a.example"},
        {"two in a line", "http://a.example\twww.b.example",
         "[http://a.example|http://a.example]\t"
         "[www.b.example|https://www.b.example]"},
    };
    // The case name is printed on failure, since the table has many similar rows.
    for (const auto& c : cases) EXPECT_EQ(Marked(c.text), c.marked) << c.name;
}

TEST(FileLinkTest, TheIdOfAKeptFilesPathAndItsLinksMac) {
    // The id is the segment right after "/files/"; anything after it is optional.
    EXPECT_EQ(KeptFileId("/files/0a1b/x.png").value_or("-"), "0a1b");
    EXPECT_EQ(KeptFileId("/files/0a1b").value_or("-"), "0a1b");
    // An empty or ".." segment, a wrong prefix, or "/files/" not at the start all give no id.
    for (const char* path : {"/files/", "/files//x", "/file/0a1b/x", "/files/../x", "/x/files/0a1b/x"})
        EXPECT_FALSE(KeptFileId(path).has_value()) << path;

    const std::string mac = FileLinkMac("0a1b", "sid-1", 1000);
    EXPECT_EQ(mac.size(), 64u);
    EXPECT_TRUE(FileLinkMacValid("0a1b", "sid-1", 1000, mac));
    EXPECT_FALSE(FileLinkMacValid("0a1c", "sid-1", 1000, mac));  // another file
    EXPECT_FALSE(FileLinkMacValid("0a1b", "sid-2", 1000, mac));  // another sign-in
    // Changing any one of file, sign-in or expiry must fail validation.
    EXPECT_FALSE(FileLinkMacValid("0a1b", "sid-1", 1001, mac));  // another end
    // An empty sign-in id never validates, even against the MAC made for it.
    EXPECT_FALSE(FileLinkMacValid("0a1b", "", 1000, FileLinkMac("0a1b", "", 1000)));
    EXPECT_EQ(FileLinkQuery("0a1b", "2001", "sid-1", 1000), "op=2001&exp=1000&sig=" + mac);
    const std::string query = "?op=2001&exp=1000&sig=" + mac;
    // The query is appended after "?", and an upper-case scheme with host and port still counts as
    // a kept-file link.
    EXPECT_EQ(WithFileLinkQuery("/files/0a1b/x.png", "2001", "sid-1", 1000), "/files/0a1b/x.png" + query);
    EXPECT_EQ(WithFileLinkQuery("HTTP://h:1/files/0a1b/x", "2001", "sid-1", 1000),
              "HTTP://h:1/files/0a1b/x" + query);
    // Links already holding a query, other paths, other schemes, relative paths and a bare host
    // are returned unchanged.
    for (const char* other :
         {"/files/0a1b/x?y=1", "http://h/other/0a1b", "javascript:/files/0a1b/x", "files/0a1b/x", "http://h"})
        EXPECT_EQ(WithFileLinkQuery(other, "2001", "sid-1", 1000), other);
}

}  // namespace
}  // namespace morvale
