/*
 * Finds which known search engine a referrer came from and the words searched for. HostOf extracts
 * the lower-cased host of an http(s) referrer, and the query string up to any fragment is parsed
 * as a form. The first engine whose host part matches on a label boundary then supplies its
 * parameter names, tried in order.
 */
#include "service/search_words.h"

#include "core/text_utils.h"
#include "service/http_util.h"

namespace morvale::service {
namespace {

struct Engine {
    const char* hostPart;  // matched against the referrer's host
    const char* name;
    const char* params[3];  // where the words are, in the order tried
};

const Engine kEngines[] = {
    {"baidu.", "百度", {"wd", "word", "kw"}},
    {"google.", "谷歌", {"q", nullptr, nullptr}},
    {"bing.", "必应", {"q", nullptr, nullptr}},
    {"sogou.", "搜狗", {"query", "keyword", nullptr}},
    {"so.com", "360搜索", {"q", nullptr, nullptr}},
    {"sm.cn", "神马", {"q", nullptr, nullptr}},
    {"yahoo.", "雅虎", {"p", "q", nullptr}},
    {"yandex.", "Yandex", {"text", nullptr, nullptr}},
    {"duckduckgo.", "DuckDuckGo", {"q", nullptr, nullptr}},
};

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The host of an http(s) URL, lower-cased; empty for anything else.
std::string HostOf(std::string_view url) {
    const std::string lower = Lower(url.substr(0, 8));
    std::size_t start = lower.rfind("https://", 0) == 0 ? 8 : lower.rfind("http://", 0) == 0 ? 7 : 0;
    if (start == 0) return {};
    std::string_view rest = url.substr(start);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    rest = rest.substr(rest.rfind('@') == std::string_view::npos ? 0 : rest.rfind('@') + 1);
    return Lower(rest.substr(0, rest.find(':')));
}

bool HostMatches(const std::string& host, std::string_view part) {
    // "baidu." matches "www.baidu.com" and "baidu.com", never "notbaidu.com".
    for (std::size_t at = host.find(part); at != std::string::npos; at = host.find(part, at + 1))
        if (at == 0 || host[at - 1] == '.') return true;
    return false;
}

}  // namespace

SearchWords SearchWordsOf(std::string_view referrer) {
    const std::string host = HostOf(referrer);
    if (host.empty()) return {};
    const std::size_t q = referrer.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = referrer.substr(q + 1);
    query = query.substr(0, query.find('#'));
    const Params params = ParseForm(query);
    // The first engine whose host matches decides. If none of its parameters holds non-blank
    // words, the result is empty and later engines are not tried.
    for (const Engine& e : kEngines) {
        if (!HostMatches(host, e.hostPart)) continue;
        for (const char* name : e.params) {
            if (name == nullptr) break;
            // Words are trimmed, so a parameter holding only blanks counts as absent.
            const std::string words = Trim(Param(params, name));
            if (!words.empty()) return {e.name, words};
        }
        return {};
    }
    return {};
}

}  // namespace morvale::service
