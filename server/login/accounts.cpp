/*
 * Reads the accounts file into a list of accounts with an index by user id, and answers logins
 * from it. load() reads the whole file, stopping at a size limit, then hands the text to parse().
 * parse() splits the text into lines, drops comments and blanks, checks each account with
 * checkAccount() and refuses a user id seen before. checkLogin() runs one password verification on
 * every path, against a dummy hash when the user id is unknown.
 */
#include "server/login/accounts.h"

#include "protocol/controlcharacters.h"
#include "protocol/tagvalue.h"
#include "protocol/wirenumbers.h"
#include "server/console/textescaping.h"
#include "server/login/passwordhash.h"
#include "server/messages/utf8decoding.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace talvenor::orderserver {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Texts that say what is wrong with a line quote nothing but the user id: any other part might
// be a password, or a piece of one.
[[noreturn]] void failAt(std::string_view fileName, std::size_t lineNumber, const std::string& what)
{
    throw AccountsError(std::string(fileName) + ':' + std::to_string(lineNumber) + ": " + what);
}

// About 500,000 accounts with hashes. A path that never ends (/dev/zero, a device, a pipe that
// keeps writing) must stop the start, not take all memory.
constexpr std::size_t maxFileBytes = std::size_t{64} << 20;

} // namespace

std::variant<Account, std::string> checkAccount(std::string userId, std::string password, std::string_view traderType)
{
    // The type is parsed first but checked last, so a line with several faults reports the user
    // id, then the password, then the type.
    const std::optional<std::int32_t> type = parseInteger<std::int32_t>(traderType);
    if (userId.empty())
        return "the user id is empty";
    if (holdsControlCharacter(userId))
        return "the user id holds a control character";
    if (password.empty())
        return "the password is empty";
    if (classifyPasswordEntry(password) == PasswordEntry::MalformedHash)
        return "the password hash is malformed";
    // A ":" in the user id shifts a hash into the password's middle, where it would pass for a
    // plain-text password that nobody knows.
    if (password.find(argon2Prefix, 1) != std::string::npos)
        return "the password holds \"$argon2\" behind its start; is there a \":\" in the user id?";
    if (!type)
        return "the trader type is not a whole number";
    return Account{std::move(userId), std::move(password), *type};
}

Accounts Accounts::demo()
{
    Accounts accounts;
    // Each account is copied out of the list so that it can be moved in; the index stored is the
    // size before the push, which is where the account lands.
    for (Account account : {Account{"trader", "trader1", 0}, Account{"restricted", "restricted1", 1}}) {
        accounts.m_byUserId.emplace(account.userId, accounts.m_accounts.size());
        accounts.m_accounts.push_back(std::move(account));
    }
    return accounts;
}

Accounts Accounts::parse(std::string_view text, std::string_view fileName)
{
    if (text.starts_with(byteOrderMark))
        text.remove_prefix(byteOrderMark.size());

    Accounts accounts;
    std::vector<std::size_t> lineOfAccount;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline leaves end at npos: the line is the rest of the text and
        // the loop ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The cut comes before the UTF-8 check, so a plain-text password cannot hold "#".
        line = line.substr(0, line.find('#'));

        if (!isValidUtf8(line))
            failAt(fileName, lineNumber, "not valid UTF-8");
        const std::string_view content = trimBlanks(line);
        if (content.empty())
            continue;

        const std::size_t firstColon = content.find(':');
        const std::size_t lastColon = content.rfind(':');
        // "a:b:c:2" gives user "a", password "b:c" and type "2"; "a:b" has one colon and fails
        // here.
        if (firstColon == std::string_view::npos || firstColon == lastColon)
            failAt(fileName, lineNumber, "expected user:password:tradertype");

        auto checked = checkAccount(std::string(trimBlanks(content.substr(0, firstColon))),
            std::string(trimBlanks(content.substr(firstColon + 1, lastColon - firstColon - 1))),
            trimBlanks(content.substr(lastColon + 1)));
        if (const auto* problem = std::get_if<std::string>(&checked))
            failAt(fileName, lineNumber, *problem);
        Account& account = std::get<Account>(checked);

        // On a duplicate, taken->second is the first account's index, and lineOfAccount runs
        // parallel to m_accounts, giving that account's line.
        const auto [taken, added] = accounts.m_byUserId.try_emplace(account.userId, accounts.m_accounts.size());
        if (!added)
            failAt(fileName, lineNumber,
                "user id " + quotedForLog(account.userId) + " is already on line "
                    + std::to_string(lineOfAccount[taken->second]));
        accounts.m_accounts.push_back(std::move(account));
        lineOfAccount.push_back(lineNumber);
    }
    if (accounts.m_accounts.empty())
        throw AccountsError(std::string(fileName) + ": no accounts");
    // Only the first hash in file order shapes the dummy, so an unknown user costs what that
    // account's hash costs.
    const auto hashed = std::ranges::find_if(accounts.m_accounts,
        [](const Account& account) { return classifyPasswordEntry(account.password) == PasswordEntry::Hash; });
    if (hashed != accounts.m_accounts.end())
        accounts.m_unknownUserHash = dummyPasswordHashLike(hashed->password);
    return accounts;
}

Accounts Accounts::load(const std::string& path)
{
    // The deleter closes the file on every throw below as well as on return.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        throw AccountsError("cannot read " + path + ": " + std::strerror(errno));
    std::string text;
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        text.append(buffer, count);
        // The size is checked after each 4096-byte chunk, so at most one chunk past the limit is
        // read.
        if (text.size() > maxFileBytes)
            throw AccountsError("cannot read " + path + ": it holds more than 64 MiB, more than any accounts file");
    }
    // fread() returns 0 both at the end and on an error; ferror() tells them apart.
    if (std::ferror(file.get()))
        throw AccountsError("cannot read " + path + ": " + std::strerror(errno));
    return parse(text, path);
}

const Account* Accounts::find(std::string_view userId) const
{
    const auto found = m_byUserId.find(userId);
    return found == m_byUserId.end() ? nullptr : &m_accounts[found->second];
}

const std::string& Accounts::unknownUserHash() const
{
    return m_unknownUserHash.empty() ? dummyPasswordHash() : m_unknownUserHash;
}

LoginCheck Accounts::checkLogin(std::string_view userId, std::string_view password) const
{
    const Account* account = find(userId);
    if (!account) {
        (void)verifyPassword(unknownUserHash(), password);
        return {LoginResult::UnknownUserId, std::nullopt, {}};
    }
    if (!verifyPassword(account->password, password))
        return {LoginResult::WrongPassword, std::nullopt, {}};
    return {LoginResult::Accepted, *account, {}};
}

std::vector<std::string> Accounts::plainTextUserIds() const
{
    std::vector<std::string> userIds;
    for (const Account& account : m_accounts) {
        if (classifyPasswordEntry(account.password) == PasswordEntry::PlainText)
            userIds.push_back(account.userId);
    }
    return userIds;
}

} // namespace talvenor::orderserver
