/*
 * Gathers every fault of a trade before throwing, so the trader sees them all at once: an empty
 * stock with a zero volume gives a text of three lines. Blank-only stocks are judged by
 * talvenor::trimBlanks().
 */
#include "ui/tradecheck.h"

#include "protocol/tagvalue.h"

#include <QString>
#include <QStringList>

#include <cmath>
#include <stdexcept>

namespace {

// The order server trims every character up to U+0020 from both ends of a value.
bool endsInBlank(std::u16string_view text)
{
    return !text.empty() && text.back() <= u' ';
}

} // namespace

void checkTrade(std::u16string_view stock, std::int64_t volume, double price, std::u16string_view username)
{
    QStringList faults;
    if (stock.empty())
        faults << QStringLiteral("Stock is empty.");
    else if (talvenor::trimBlanks(stock).empty())
        faults << QStringLiteral("Stock holds only blanks.");
    if (volume <= 0)
        faults << QStringLiteral("Volume must be above zero.");
    // Written as a negated test so that NaN, which fails every comparison, counts as a fault too.
    if (!(price > 0.0 && std::isfinite(price)))
        faults << QStringLiteral("Price must be above zero.");
    if (endsInBlank(username))
        faults << QStringLiteral("The user id you logged in with ends in a blank, which the order server cannot match "
                                 "with the order identifier; log in again without it.");
    if (!faults.isEmpty())
        throw std::runtime_error((QStringLiteral("The trade was not sent.\n") + faults.join(u'\n')).toStdString());
}
