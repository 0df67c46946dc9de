/*
 * Tests the password helpers on libsodium's Argon2 string hashes. HashPassword turns a password
 * and a cost into a self-describing hash string. VerifyPassword checks a password against such a
 * string. NeedsRehash says whether a stored string differs from the wanted algorithm or cost.
 * Cheap limits keep most hashes fast, and one test checks the default.
 */
#include "server/passwords.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace morvale::server {
namespace {

// The cheapest limits libsodium takes, so the tests stay fast; one test checks the real default.
const PasswordCost kCheap{crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};

TEST(PasswordsTest, TheDefaultIsArgon2idAtTheInteractiveLimits) {
    const auto hash = HashPassword("correct horse");
    ASSERT_TRUE(hash);
    // rfind at position 0 is a prefix test: the header names argon2id, version 19, and the
    // default's memory in KiB, passes and lanes.
    EXPECT_EQ(hash->rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u) << *hash;
    EXPECT_TRUE(VerifyPassword(*hash, "correct horse"));
    EXPECT_FALSE(NeedsRehash(*hash));
}

TEST(PasswordsTest, OnlyTheSamePasswordVerifies) {
    const auto hash = HashPassword("s3cret \xC4\xE3\xBA\xC3", kCheap);  // GBK bytes are bytes like any
    ASSERT_TRUE(hash);
    const auto again = HashPassword("s3cret \xC4\xE3\xBA\xC3", kCheap);
    ASSERT_TRUE(again);
    EXPECT_NE(*hash, *again);  // salted: equal passwords do not show as equal hashes
    // The stored string must not contain the plaintext password.
    EXPECT_EQ(hash->find("s3cret"), std::string::npos);

    struct Case {
        const char* name;
        std::string hash;
        std::string password;
        bool ok;
    };
    const Case cases[] = {
        {"the password", *hash, "s3cret \xC4\xE3\xBA\xC3", true},
        {"the other hash of it", *again, "s3cret \xC4\xE3\xBA\xC3", true},
        {"one byte off", *hash, "s3cret \xC4\xE3\xBA\xC4", false},
        {"a prefix of it", *hash, "s3cret", false},
        {"empty", *hash, "", false},
        {"an account without a password", "", "", false},
        {"a hash that is no hash", "$argon2id$v=19$m=8,t=1,p=1$garbage", "s3cret", false},
        {"a plain password stored as its hash", "s3cret", "s3cret", false},
        {"far too long", *hash, std::string(kMaxPasswordBytes + 1, 'x'), false},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case name to any failure raised inside this loop pass.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyPassword(c.hash, c.password), c.ok);
    }
}

TEST(PasswordsTest, EmptyAndOverlongPasswordsGetNoHash) {
    EXPECT_FALSE(HashPassword("", kCheap));
    EXPECT_FALSE(HashPassword(std::string(kMaxPasswordBytes + 1, 'x'), kCheap));
    // Exactly kMaxPasswordBytes still hashes, so the bound is inclusive.
    EXPECT_TRUE(HashPassword(std::string(kMaxPasswordBytes, 'x'), kCheap));
}

TEST(PasswordsTest, HashesOfOtherLimitsOrKindsAreMadeAgain) {
    const auto cheap = HashPassword("pw", kCheap);
    ASSERT_TRUE(cheap);
    EXPECT_FALSE(NeedsRehash(*cheap, kCheap));
    EXPECT_TRUE(NeedsRehash(*cheap));  // the default costs more
    char argon2i[crypto_pwhash_STRBYTES];
    // Builds an argon2i string straight through libsodium, which HashPassword would not make; 2 is
    // the length of "pw".
    ASSERT_EQ(crypto_pwhash_str_alg(argon2i, "pw", 2, crypto_pwhash_argon2i_OPSLIMIT_MIN, kCheap.memLimit,
                                    crypto_pwhash_ALG_ARGON2I13),
              0);
    EXPECT_TRUE(VerifyPassword(argon2i, "pw"));  // still signs in ...
    EXPECT_TRUE(NeedsRehash(argon2i, kCheap));   // ... and is replaced by argon2id
    // An empty or unparseable stored string counts as needing a new hash.
    EXPECT_TRUE(NeedsRehash("", kCheap));
    EXPECT_TRUE(NeedsRehash("not a hash", kCheap));
}

}  // namespace
}  // namespace morvale::server
