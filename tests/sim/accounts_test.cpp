/*
 * Checks the accounts parser: comment and blank lines are skipped, a missing name falls back to
 * the login, the admin flag is read, and a short line or unknown extra field is an error.
 */
#include "accounts.h"

#include <gtest/gtest.h>

namespace morvale::sim {
namespace {

TEST(SimAccounts, AccountsFile) {
    auto r = ParseAccounts("# site login pass\nshop s1 secret12 Alice admin\n\nshop s2 secret34\n");
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.accounts.size(), 2u);
    EXPECT_TRUE(r.accounts[0].admin);
    EXPECT_EQ(r.accounts[0].name, "Alice");
    EXPECT_EQ(r.accounts[1].name, "s2");
    EXPECT_EQ(ParseAccounts("shop s1\n").error.rfind("line 1", 0), 0u);
    EXPECT_FALSE(ParseAccounts("shop s1 pw x bogus\n").error.empty());
}

}  // namespace
}  // namespace morvale::sim
