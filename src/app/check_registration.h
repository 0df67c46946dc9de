#pragma once

// The checks of the registration page, in the order the user is told about them: the first problem
// found names its message and the field that gets the focus. Byte strings (GBK) throughout.

#include <optional>
#include <string>

namespace morvale {

struct RegistrationFields {
    std::string site;
    std::string user;
    std::string pass1;
    std::string pass2;
    std::string email;
};

enum class RegistrationField { Site, User, Password, Email };

struct RegistrationProblem {
    std::string message;  // GBK
    RegistrationField field;
};

// Empty when the fields may be sent.
std::optional<RegistrationProblem> CheckRegistration(const RegistrationFields& fields);

}  // namespace morvale
