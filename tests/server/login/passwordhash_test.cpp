/*
 * Exercises the password store: hashPassword makes an argon2id string that classifyPasswordEntry
 * takes for a hash, verifyPassword checks a guess against either a hash or a plain-text entry, and
 * dummyPasswordHash hands out one shared hash that no guess matches. The table at the end sorts
 * stored entries into plain text, hash and malformed hash by their prefix and form.
 */
#include "server/login/passwordhash.h"

#include "tests/rowname.h"
#include "tests/tablerow.h"

#include <gtest/gtest.h>

#include <string>

namespace talvenor::orderserver {
namespace {

TEST(PasswordHash, isArgon2idAtTheInteractiveCostAndChecksOnlyItsPassword)
{
    const std::string hash = hashPassword("correct horse");
    // The prefix fixes variant, version and cost inside the string itself, so verifyPassword needs
    // nothing but the stored entry.
    EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=65536,t=2,p=1$")) << hash;
    EXPECT_EQ(hash.find(':'), std::string::npos);
    EXPECT_EQ(hash.find('#'), std::string::npos);
    EXPECT_EQ(classifyPasswordEntry(hash), PasswordEntry::Hash);

    EXPECT_TRUE(verifyPassword(hash, "correct horse"));
    EXPECT_FALSE(verifyPassword(hash, "correct horsE"));
    EXPECT_FALSE(verifyPassword(hash, "correct hors"));
    // A 14-byte view holding the right password plus a NUL is refused, so the whole length is
    // compared and nothing stops at the NUL.
    EXPECT_FALSE(verifyPassword(hash, std::string_view("correct horse\0", 14)));
    EXPECT_FALSE(verifyPassword(hash, ""));
}

TEST(PasswordHash, sameSaltedPasswordHashesDifferently)
{
    // Two hashes of one password differ, so each call draws its own salt and comparing hashes can
    // never replace verifyPassword.
    EXPECT_NE(hashPassword("pw"), hashPassword("pw"));
}

TEST(PasswordHash, plainTextEntryIsComparedWhole)
{
    EXPECT_TRUE(verifyPassword("s3cret", "s3cret"));
    EXPECT_FALSE(verifyPassword("s3cret", "s3creT"));
    EXPECT_FALSE(verifyPassword("s3cret", "s3cre"));
    EXPECT_FALSE(verifyPassword("s3cret", "s3crett"));
    EXPECT_FALSE(verifyPassword("s3cret", ""));
}

TEST(PasswordHash, dummyHashIsMadeOnceAndMatchesNoGuess)
{
    const std::string& dummy = dummyPasswordHash();
    // Two calls give the same address: there is one stored dummy, and a caller may keep the
    // reference.
    EXPECT_EQ(&dummy, &dummyPasswordHash());
    EXPECT_EQ(classifyPasswordEntry(dummy), PasswordEntry::Hash);
    EXPECT_FALSE(verifyPassword(dummy, ""));
    EXPECT_FALSE(verifyPassword(dummy, "trader1"));
}

using EntryRow = test::TableRow<std::string, PasswordEntry>;

class PasswordEntryKind : public testing::TestWithParam<EntryRow> { };

TEST_P(PasswordEntryKind, isToldByPrefixAndForm)
{
    EXPECT_EQ(classifyPasswordEntry(GetParam().input), GetParam().expected);
}

// Three malformed rows below are cut from or lengthened beyond this string, so each differs from a
// valid hash in one way.
const std::string argon2idHash
    = "$argon2id$v=19$m=65536,t=2,p=1$4zp9sg3vzALO49W52unQVw$Mvp1cq6P7OuNPKW/Igg7OoH5w3IHT+7wnaMHOaN/aw0";

// '$6$...' stays plain text, yet an '$argon2d$' string is a malformed hash, as is any argon2id
// string with a part removed, shortened, spaced or overlong.
const EntryRow entries[] = {
    {"plain", "trader1", PasswordEntry::PlainText},
    {"plain_with_dollars", "$ecret$", PasswordEntry::PlainText},
    {"plain_like_another_scheme", "$6$salt$digest", PasswordEntry::PlainText},
    {"argon2id", argon2idHash, PasswordEntry::Hash},
    {"argon2i", "$argon2i$v=19$m=32768,t=4,p=1$Fa43WBEy8O8xDyNd5a+INg$SRO6vKl6mU6gfoNj9VaZLsfHLxy2dYJV+Ryk7YayHX4",
        PasswordEntry::Hash},
    {"argon2id_at_another_cost",
        "$argon2id$v=19$m=262144,t=3,p=1$AIgivnr/lpaQYLarrLfQOQ$s9QeztCoWF7OjP9416kxUtZWG/ck5yh0jKiWSXdsEHQ",
        PasswordEntry::Hash},
    {"prefix_alone", "$argon2id$", PasswordEntry::MalformedHash},
    {"argon2d", "$argon2d$v=19$m=65536,t=2,p=1$4zp9sg3vzALO49W52unQVw$Mvp1cq6P7OuNPKW/Igg7OoH5w3IHT+7wnaMHOaN/aw0",
        PasswordEntry::MalformedHash},
    {"no_digest", argon2idHash.substr(0, argon2idHash.rfind('$')), PasswordEntry::MalformedHash},
    {"digest_cut_short", argon2idHash.substr(0, argon2idHash.size() - 30), PasswordEntry::MalformedHash},
    {"blank_inside",
        "$argon2id$v=19$m=65536, t=2,p=1$4zp9sg3vzALO49W52unQVw$Mvp1cq6P7OuNPKW/Igg7OoH5w3IHT+7wnaMHOaN/aw0",
        PasswordEntry::MalformedHash},
    {"longer_than_any_libsodium_makes", argon2idHash + std::string(100, 'A'), PasswordEntry::MalformedHash},
};

INSTANTIATE_TEST_SUITE_P(PasswordHash, PasswordEntryKind, testing::ValuesIn(entries), test::rowName);

} // namespace
} // namespace talvenor::orderserver
