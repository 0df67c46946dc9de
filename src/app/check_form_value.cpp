/*
 * Both checks compare single bytes against a byte set, so a multibyte GBK character passes only if
 * each of its bytes is listed.
 */
#include "app/check_form_value.h"

namespace morvale {

bool CheckChars(std::string_view text, std::string_view allowed) {
    for (char c : text) {
        if (allowed.find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool CheckFirstChar(std::string_view text, std::string_view allowed) {
    return !text.empty() && allowed.find(text.front()) != std::string_view::npos;
}

}  // namespace morvale
