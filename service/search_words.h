#pragma once

// The search that brought a visitor, read from the referrer the way the visitor list shows it:
// the engine's name (keyname, GBK) and the words searched for (keyvalue: the referrer's bytes,
// percent-decoded, in whatever encoding the search page used). Both empty for a referrer that is no
// known search page.

#include <string>
#include <string_view>

namespace morvale::service {

struct SearchWords {
    std::string engine, words;
};

SearchWords SearchWordsOf(std::string_view referrer);

}  // namespace morvale::service
