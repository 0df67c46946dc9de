/*
 * Validates the registration fields in a fixed order: site id, user name, password, then e-mail.
 * It returns the first failure with its message and field, or nothing when all pass.
 */
#include "app/check_registration.h"

#include "app/check_form_value.h"

namespace morvale {
namespace {

// Only ASCII letters, digits and '-' are allowed. Lengths are byte counts and are checked before
// the characters.
constexpr std::string_view kNameChars = "1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-";
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool LengthIn(const std::string& text, size_t low, size_t high) {
    return text.size() >= low && text.size() <= high;
}

}  // namespace

std::optional<RegistrationProblem> CheckRegistration(const RegistrationFields& f) {
    using F = RegistrationField;
    if (!LengthIn(f.site, 3, 18)) return RegistrationProblem{"用户名长度为3～18个字符", F::Site};
    if (!CheckChars(f.site, kNameChars))
        return RegistrationProblem{"网站ID只能由英文字母a～z(不区分大小写)、数字0～9、中横线组成。", F::Site};
    if (!CheckFirstChar(f.site, kLetters))
        return RegistrationProblem{"网站ID的起始字符必须是英文字母。如：abc123", F::Site};
    if (!LengthIn(f.user, 3, 18)) return RegistrationProblem{"用户名长度为3～18个字符", F::User};
    if (!CheckChars(f.user, kNameChars))
        return RegistrationProblem{"用户名只能由英文字母a～z(不区分大小写)、数字0～9、中横线组成。", F::User};
    if (!CheckFirstChar(f.user, kLetters))
        return RegistrationProblem{"用户名的起始字符必须是英文字母。如：my123", F::User};
    // The hint says 18, but sign-in accepts up to 20, so registration does too.
    if (!LengthIn(f.pass1, 6, 20)) return RegistrationProblem{"密码长度为6～20个字符", F::Password};
    // pass2 needs no length check of its own, since it must equal pass1.
    if (f.pass1 != f.pass2)
        return RegistrationProblem{"您输入的密码不匹配，请在密码输入框中重新输入密码", F::Password};
    if (f.email.size() < 7 || f.email.find('@') == std::string::npos ||
        f.email.find('.') == std::string::npos)
        return RegistrationProblem{"您输入的电子邮箱有误，请在电子邮箱输入框中重新输入", F::Email};
    return std::nullopt;
}

}  // namespace morvale
