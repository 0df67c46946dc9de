/*
 * Table-driven check that CheckRegistration reports only the first problem, with its field and
 * message. It checks the site ID first, then the operator name, the password length, the password
 * match and the e-mail.
 */
#include "app/check_registration.h"

#include <gtest/gtest.h>

namespace morvale {
namespace {

TEST(CheckRegistration, FirstProblemInOrderWithItsField) {
    using F = RegistrationField;
    // An empty optional marks a case where no problem is expected.
    const std::optional<F> ok;
    const struct {
        // Each case lists the site, the operator name, the password twice and the e-mail.
        RegistrationFields fields;
        std::optional<F> field;
        const char* message;
    } cases[] = {
        {{"Shop-1", "Shop-1", "secret", "secret", "ab@c.cn"}, ok, ""},
        {{"ab", "ab", "secret", "secret", "ab@c.cn"}, F::Site, "用户名长度为3～18个字符"},
        {{"a234567890123456789", "a234567890123456789", "secret", "secret", "ab@c.cn"},
         F::Site,
         "用户名长度为3～18个字符"},
        {{"shop_1", "shop_1", "secret", "secret", "ab@c.cn"},
         F::Site,
         "网站ID只能由英文字母a～z(不区分大小写)、数字0～9、中横线组成。"},
        // A leading digit is reported for the site ID, before any operator-name check.
        {{"1shop", "1shop", "secret", "secret", "ab@c.cn"},
         F::Site,
         "网站ID的起始字符必须是英文字母。如：abc123"},
        {{"shop", "op", "secret", "secret", "ab@c.cn"}, F::User, "用户名长度为3～18个字符"},
        {{"shop", "op.1", "secret", "secret", "ab@c.cn"},
         F::User,
         "用户名只能由英文字母a～z(不区分大小写)、数字0～9、中横线组成。"},
        {{"shop", "-op", "secret", "secret", "ab@c.cn"},
         F::User,
         "用户名的起始字符必须是英文字母。如：my123"},
        {{"shop", "shop", "12345", "12345", "ab@c.cn"}, F::Password, "密码长度为6～20个字符"},
        {{"shop", "shop", "123456789012345678901", "123456789012345678901", "ab@c.cn"},
         F::Password,
         "密码长度为6～20个字符"},
        // 19 and 20 bytes are accepted although the hint says 18.
        {{"shop", "shop", "1234567890123456789", "1234567890123456789", "ab@c.cn"}, ok, ""},
        {{"shop", "shop", "12345678901234567890", "12345678901234567890", "ab@c.cn"}, ok, ""},
        {{"shop", "shop", "secret", "secreT", "ab@c.cn"},
         F::Password,
         "您输入的密码不匹配，请在密码输入框中重新输入密码"},
        {{"shop", "shop", "secret", "secret", "abcdefg"},
         F::Email,
         "您输入的电子邮箱有误，请在电子邮箱输入框中重新输入"},
        {{"shop", "shop", "secret", "secret", "a@b.c"},
         F::Email,
         "您输入的电子邮箱有误，请在电子邮箱输入框中重新输入"},
        {{"shop", "shop", "secret", "secret", "ab@cdef"},
         F::Email,
         "您输入的电子邮箱有误，请在电子邮箱输入框中重新输入"},
        {{"shop", "shop", "secret", "secret", "a@b.com"}, ok, ""},
    };
    // The EXPECTs below let a wrong field and a wrong message both be reported for the same case.
    for (const auto& c : cases) {
        const auto problem = CheckRegistration(c.fields);
        // Names the case in any failure below; the second password is left out of the trace.
        SCOPED_TRACE(c.fields.site + " " + c.fields.user + " " + c.fields.pass1 + " " + c.fields.email);
        // ASSERT ends the test when presence differs, so c.field is dereferenced below only when
        // both hold a value.
        ASSERT_EQ(problem.has_value(), c.field.has_value());
        if (!problem) continue;
        EXPECT_EQ(problem->field, *c.field);
        EXPECT_EQ(problem->message, c.message);
    }
}

}  // namespace
}  // namespace morvale
