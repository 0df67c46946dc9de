/*
 * Table-driven check of CheckChars, which the table expects to accept a text made only of the
 * given characters, and of CheckFirstChar, which expects a first character from letters. The empty
 * text passes the first and fails the second.
 */
#include "app/check_form_value.h"

#include <gtest/gtest.h>

namespace morvale {
namespace {

TEST(CheckFormValue, CharactersAndFirstCharacter) {
    const std::string_view name = "1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-";
    const std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const struct {
        const char* text;
        bool chars;
        bool first;
    } cases[] = {
        {"www-01", true, true}, {"01www", true, false}, {"ab_c", false, true},
        {"\xc4\xe3\xba\xc3", false, false},  // Chinese characters
        {"", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckChars(c.text, name), c.chars) << c.text;
        EXPECT_EQ(CheckFirstChar(c.text, letters), c.first) << c.text;
    }
}

}  // namespace
}  // namespace morvale
