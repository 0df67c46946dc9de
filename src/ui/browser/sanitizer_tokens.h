#pragma once

// The HTML sanitiser's tokenizer: splits markup into text runs and start and end tags the way a
// browser would read them, dropping comments, declarations and raw-text elements. Linear in the
// input, whatever it holds.

#include <string>
#include <string_view>
#include <vector>

namespace morvale::ui::sanitizer {

struct Attr {
    std::string name;   // lower case
    std::string value;  // raw, references not yet decoded
};

struct Token {
    enum Kind { Text, Start, End } kind = Text;
    size_t begin = 0, end = 0;  // Text: the span in the input
    std::string name;           // Start/End: lower case
    std::vector<Attr> attrs;
};

struct TokenizeResult {
    std::vector<Token> tokens;
    bool clean = true;  // nothing ran on past the end
};

TokenizeResult Tokenize(std::string_view s);

// Elements that have no end tag and no content.
bool IsVoid(std::string_view name);

}  // namespace morvale::ui::sanitizer
