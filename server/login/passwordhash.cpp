/*
 * Hashes passwords with libsodium's Argon2 and checks a login's password against an accounts entry
 * that holds either an Argon2 string or plain text. Each public function first calls startSodium,
 * which starts libsodium once and throws whenever that start failed. verifyPassword spends one
 * Argon2 check on every entry, and dummyPasswordHash and dummyPasswordHashLike make hashes of
 * random passwords whose checks cost what a real check costs.
 */
#include "server/login/passwordhash.h"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace talvenor::orderserver {

namespace {

void startSodium()
{
    // sodium_init gives 0 on its first start and 1 when already started, so >= 0 accepts both; the
    // static keeps the result, so a failed start makes every later call throw.
    static const bool started = sodium_init() >= 0;
    if (!started)
        throw PasswordHashError("libsodium could not start");
}

bool argon2Check(const std::string& hash, std::string_view password)
{
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Equal texts of any length in time that depends on neither: compares fixed-size digests.
bool sameInConstantTime(std::string_view a, std::string_view b)
{
    // Both texts become digests of crypto_generichash_BYTES bytes, so sodium_memcmp always
    // compares equal lengths: "abc" and "abcd" give two digests of the same size that differ.
    std::array<unsigned char, crypto_generichash_BYTES> digestA{};
    std::array<unsigned char, crypto_generichash_BYTES> digestB{};
    crypto_generichash(
        digestA.data(), digestA.size(), reinterpret_cast<const unsigned char*>(a.data()), a.size(), nullptr, 0);
    crypto_generichash(
        digestB.data(), digestB.size(), reinterpret_cast<const unsigned char*>(b.data()), b.size(), nullptr, 0);
    return sodium_memcmp(digestA.data(), digestB.data(), digestA.size()) == 0;
}

} // namespace

std::string hashPassword(std::string_view password)
{
    startSodium();
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    if (crypto_pwhash_str(hash.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw PasswordHashError("not enough memory to hash a password");
    return hash.data();
}

PasswordEntry classifyPasswordEntry(const std::string& entry)
{
    // Entries without the prefix return here before libsodium is started.
    if (!entry.starts_with(argon2Prefix))
        return PasswordEntry::PlainText;
    startSodium();
    const bool knownKind
        = entry.starts_with(crypto_pwhash_argon2id_STRPREFIX) || entry.starts_with(crypto_pwhash_argon2i_STRPREFIX);
    // Every hash libsodium makes fits in crypto_pwhash_STRBYTES bytes with its terminating NUL.
    const bool readable = knownKind && entry.size() < crypto_pwhash_STRBYTES
        && crypto_pwhash_str_needs_rehash(
               entry.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
            >= 0;
    return readable ? PasswordEntry::Hash : PasswordEntry::MalformedHash;
}

bool verifyPassword(const std::string& entry, std::string_view password)
{
    startSodium();
    if (entry.starts_with(argon2Prefix))
        return argon2Check(entry, password);
    (void)argon2Check(dummyPasswordHash(), password);
    return sameInConstantTime(entry, password);
}

const std::string& dummyPasswordHash()
{
    static const std::string hash = [] {
        startSodium();
        // The random bytes are dropped once hashed, so no known password matches this hash.
        std::array<unsigned char, 32> password{};
        randombytes_buf(password.data(), password.size());
        return hashPassword(std::string_view(reinterpret_cast<const char*>(password.data()), password.size()));
    }();
    return hash;
}

std::string dummyPasswordHashLike(const std::string& hash)
{
    startSodium();
    // A result of 0 means the hash already uses the interactive limits, so the shared dummy costs
    // the same; other results mean different limits.
    if (crypto_pwhash_str_needs_rehash(
            hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        == 0)
        return dummyPasswordHash();
    // The cost is in the hash's parameters: "$argon2id$v=19$m=<KiB>,t=<passes>,p=1$salt$digest".
    const auto parameter = [&hash](std::string_view name) {
        const std::size_t at = hash.find(name);
        // A missing name gives 0; otherwise strtoull reads the digits after it. For
        // "$m=65536,t=2", memoryKiB is 65536, which is 67108864 bytes, and passes is 2.
        return at == std::string::npos ? 0ULL : std::strtoull(hash.c_str() + at + name.size(), nullptr, 10);
    };
    const unsigned long long memoryKiB = parameter("$m=");
    const unsigned long long passes = parameter(",t=");
    // Any hash without the Argon2id prefix is hashed as Argon2i.
    const int algorithm = hash.starts_with(crypto_pwhash_argon2id_STRPREFIX) ? crypto_pwhash_ALG_ARGON2ID13
                                                                             : crypto_pwhash_ALG_ARGON2I13;
    std::array<unsigned char, 32> password{};
    randombytes_buf(password.data(), password.size());
    std::array<char, crypto_pwhash_STRBYTES> dummy{};
    if (crypto_pwhash_str_alg(dummy.data(), reinterpret_cast<const char*>(password.data()), password.size(), passes,
            static_cast<std::size_t>(memoryKiB * 1024U), algorithm)
        != 0)
        throw PasswordHashError("not enough memory to hash a password");
    return dummy.data();
}

} // namespace talvenor::orderserver
