/*
 * Writes and reads the spill file's one-line JSON records. spillRecord() takes the journal's
 * record of a report, reopens its object and appends the server, run and report key.
 * readSpillRecord() checks that the line is UTF-8 and parses it with FlatObjectReader into a map
 * of raw values. It then demands exactly the eleven expected keys, converts each value as a number
 * or a text, and checks ranges and the timestamp. It builds a TradeRow, or returns a message at
 * the first failure.
 */
#include "server/journal/spillrecord.h"

#include "server/console/textescaping.h"
#include "server/journal/journal.h"
#include "server/messages/utf8decoding.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>

namespace talvenor::orderserver {

namespace {

// A JSON value as the spill file holds them: a string, decoded, or the text of a number.
struct Value {
    // Keeps "5" apart from 5: number() refuses a string value and text() refuses a number, so each
    // key's JSON type is enforced.
    bool isString = false;
    std::string text;
};

// Encodes one code point as 1 to 4 bytes by range; U+00E9 (below 0x800) gives 0xC0|0x03 = 0xC3,
// then 0x80|0x29 = 0xA9. readEscape() yields no lone surrogate and nothing above 0x10FFFF.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads a flat JSON object of strings and numbers; enough for what spillRecord() writes, strict
// about everything else.
class FlatObjectReader {
public:
    explicit FlatObjectReader(std::string_view text) : m_text(text) { }

    // Walks the text once, consuming as it goes. Blanks between tokens may be spaces, tabs or CR,
    // but not newlines, since the loader splits lines on them. A repeated key is an error, not
    // last-wins.
    std::variant<std::map<std::string, Value>, std::string> read()
    {
        std::map<std::string, Value> members;
        skipBlanks();
        if (!take('{'))
            return "not a JSON object";
        skipBlanks();
        // An empty object passes here; readSpillRecord() then names the first missing key.
        if (take('}'))
            return finish(std::move(members));
        while (true) {
            skipBlanks();
            std::optional<std::string> key = readString();
            skipBlanks();
            if (!key || !take(':'))
                return "expected \"key\": value";
            skipBlanks();
            // A quote means a string, and anything else is tried as a number, so true, false and
            // null fail as neither.
            std::optional<Value> value = peek() == '"' ? stringValue() : numberValue();
            if (!value)
                return "the value of " + quotedForLog(*key) + " is not a string or a number";
            if (!members.emplace(*key, std::move(*value)).second)
                return quotedForLog(*key) + " appears twice";
            skipBlanks();
            if (take('}'))
                return finish(std::move(members));
            if (!take(','))
                return "expected , or } after the value of " + quotedForLog(*key);
        }
    }

private:
    // Only blanks may follow the closing brace, so two objects on one line are not read as one.
    std::variant<std::map<std::string, Value>, std::string> finish(std::map<std::string, Value> members)
    {
        skipBlanks();
        if (!m_text.empty())
            return "more behind the object";
        return members;
    }

    // Returns '\0' at the end; it matches neither a quote nor a number character, so callers need
    // no separate end test.
    [[nodiscard]] char peek() const { return m_text.empty() ? '\0' : m_text.front(); }

    bool take(char c)
    {
        if (m_text.empty() || m_text.front() != c)
            return false;
        m_text.remove_prefix(1);
        return true;
    }

    void skipBlanks()
    {
        while (!m_text.empty() && (m_text.front() == ' ' || m_text.front() == '\t' || m_text.front() == '\r'))
            m_text.remove_prefix(1);
    }

    std::optional<Value> stringValue()
    {
        std::optional<std::string> text = readString();
        return text ? std::optional<Value>(Value{true, std::move(*text)}) : std::nullopt;
    }

    std::optional<Value> numberValue()
    {
        // Takes the longest run of number characters without checking their order: "1-2" is taken
        // whole here and refused later, when from_chars stops before its end. Letters other than e
        // and E never get in, so inf and nan cannot be read.
        std::size_t length = 0;
        while (length < m_text.size()
            && std::string_view("+-.0123456789eE").find(m_text[length]) != std::string_view::npos)
            ++length;
        if (length == 0)
            return std::nullopt;
        Value value{false, std::string(m_text.substr(0, length))};
        m_text.remove_prefix(length);
        return value;
    }

    std::optional<char32_t> readHex4()
    {
        if (m_text.size() < 4)
            return std::nullopt;
        unsigned value = 0;
        // All four characters must be hex digits, as from_chars must consume exactly four.
        const auto [end, error] = std::from_chars(m_text.data(), m_text.data() + 4, value, 16);
        if (error != std::errc() || end != m_text.data() + 4)
            return std::nullopt;
        m_text.remove_prefix(4);
        return static_cast<char32_t>(value);
    }

    std::optional<char32_t> readEscape()
    {
        // Calling peek() before the empty test is harmless: it yields '\0', and that value is then
        // unused.
        const char c = peek();
        if (m_text.empty())
            return std::nullopt;
        m_text.remove_prefix(1);
        switch (c) {
        case '"':
        case '\\':
        case '/':
            return static_cast<char32_t>(c);
        case 'b':
            return U'\b';
        case 'f':
            return U'\f';
        case 'n':
            return U'\n';
        case 'r':
            return U'\r';
        case 't':
            return U'\t';
        case 'u':
            break;
        default:
            return std::nullopt;
        }
        const std::optional<char32_t> unit = readHex4();
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF))
            return std::nullopt;
        if (*unit < 0xD800 || *unit > 0xDBFF)
            return unit;
        if (!take('\\') || !take('u'))
            return std::nullopt;
        const std::optional<char32_t> low = readHex4();
        if (!low || *low < 0xDC00 || *low > 0xDFFF)
            return std::nullopt;
        return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    }

    std::optional<std::string> readString()
    {
        if (!take('"'))
            return std::nullopt;
        std::string text;
        while (!m_text.empty()) {
            const char c = m_text.front();
            if (c == '"') {
                m_text.remove_prefix(1);
                return text;
            }
            // Raw control bytes below 0x20 are refused; bytes of 0x80 and up are copied as they
            // are, since readSpillRecord() has already checked the line as UTF-8.
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c == '\\') {
                m_text.remove_prefix(1);
                const std::optional<char32_t> escaped = readEscape();
                if (!escaped)
                    return std::nullopt;
                appendUtf8(text, *escaped);
                continue;
            }
            text += c;
            m_text.remove_prefix(1);
        }
        // The text ended before a closing quote.
        return std::nullopt;
    }

    std::string_view m_text;
};

// Gives nothing for a string value, a partial parse or an out-of-range value; std::from_chars
// takes no leading '+', so "+5" is refused.
template <typename Number> std::optional<Number> number(const Value& value)
{
    Number number{};
    const char* end = value.text.data() + value.text.size();
    const auto [stop, error] = std::from_chars(value.text.data(), end, number);
    if (value.isString || error != std::errc() || stop != end)
        return std::nullopt;
    return number;
}

// "2026-12-11T11:51:30.302Z", a real date and time, as utcTimestamp() writes it.
bool isTimestamp(std::string_view text)
{
    // First the shape, character by character: each d must be a digit and every other character
    // must match exactly. Then the fields are range-checked: day 30 of month 02 fails date.ok(),
    // and hour 24 fails too.
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return false;
    }
    const auto field = [text](std::size_t at, std::size_t length) {
        int value = 0;
        // The error is not checked, since the shape test has already put digits at every field.
        std::from_chars(text.data() + at, text.data() + at + length, value);
        return value;
    };
    const std::chrono::year_month_day date{std::chrono::year(field(0, 4)),
        std::chrono::month(static_cast<unsigned>(field(5, 2))), std::chrono::day(static_cast<unsigned>(field(8, 2)))};
    return date.ok() && field(11, 2) < 24 && field(14, 2) < 60 && field(17, 2) < 60;
}

} // namespace

std::string spillRecord(const TradeRow& row)
{
    // The journal record's last two characters are cut so that the key fields land inside the same
    // object; "}\n" is written back at the end.
    std::string record = journalRecord(row.received, row.peer, row.trade);
    record.resize(record.size() - 2);
    record += ",\"server\":";
    appendJsonString(record, row.server);
    record += ",\"run\":";
    // run and report are written as bare integers, which readSpillRecord() reads back as
    // std::int64_t.
    record += std::to_string(row.run);
    record += ",\"report\":";
    record += std::to_string(row.report);
    record += "}\n";
    return record;
}

std::variant<TradeRow, std::string> readSpillRecord(std::string_view line)
{
    // The whole line is checked first, so the reader can copy non-ASCII bytes into strings
    // unchecked.
    if (!isValidUtf8(line))
        return "not valid UTF-8";
    auto read = FlatObjectReader(line).read();
    if (auto* problem = std::get_if<std::string>(&read))
        return std::move(*problem);
    auto& members = std::get<std::map<std::string, Value>>(read);

    const char* const keys[] = {"received", "peer", "side", "symbol", "volume", "price", "username", "clientOrderId",
        "server", "run", "report"};
    // Missing keys are named one at a time, in this order. Once all eleven are found, a larger map
    // can only mean an extra key, since the reader already refused repeats.
    for (const char* key : keys) {
        if (!members.contains(key))
            return std::string("no \"") + key + '"';
    }
    if (members.size() != std::size(keys))
        return "a key that is not a spill file's";
    // Moves the string out of the map, so each key is read once; members[key] adds nothing, since
    // every key was found above.
    const auto text = [&members](const char* key) -> std::optional<std::string> {
        Value& value = members[key];
        return value.isString ? std::optional<std::string>(std::move(value.text)) : std::nullopt;
    };

    TradeRow row;
    // Every value is converted before any is checked, so the messages below come in a fixed order
    // wherever the keys sit on the line.
    const std::optional<int> side = number<int>(members["side"]);
    const std::optional<std::int64_t> volume = number<std::int64_t>(members["volume"]);
    const std::optional<double> price = number<double>(members["price"]);
    const std::optional<std::int64_t> run = number<std::int64_t>(members["run"]);
    const std::optional<std::int64_t> report = number<std::int64_t>(members["report"]);
    std::optional<std::string> received = text("received");
    std::optional<std::string> peer = text("peer");
    std::optional<std::string> symbol = text("symbol");
    std::optional<std::string> username = text("username");
    std::optional<std::string> clientOrderId = text("clientOrderId");
    std::optional<std::string> server = text("server");
    if (!received || !isTimestamp(*received))
        return "\"received\" is not a time such as \"2026-12-11T11:51:30.302Z\"";
    if (!side || (*side != 0 && *side != 1))
        return "\"side\" is not 0 or 1";
    // Whole numbers come from number<std::int64_t>: "10.0" or "1e3" is a partial parse and fails.
    if (!volume || *volume <= 0)
        return "\"volume\" is not a whole number above zero";
    if (!price || !std::isfinite(*price) || *price <= 0.0)
        return "\"price\" is not a finite number above zero";
    // run and report may be zero or negative; only their form is checked.
    if (!run || !report)
        return "\"run\" or \"report\" is not a whole number";
    if (!peer || !symbol || symbol->empty() || !username || !clientOrderId || !server)
        return "\"peer\", \"symbol\", \"username\", \"clientOrderId\" and \"server\" must be texts, the symbol not "
               "empty";

    // side 1 becomes Sell and 0 becomes Buy; the check above leaves no other value.
    row = TradeRow{std::move(*server), *run, *report, std::move(*received), std::move(*peer),
        ReceivedTrade{*side == 1 ? Side::Sell : Side::Buy, std::move(*symbol), *volume, *price, std::move(*username),
            std::move(*clientOrderId)}};
    if (!fitsDatabaseText(row))
        return "a text holds U+0000, which the database cannot keep";
    return row;
}

} // namespace talvenor::orderserver
