#pragma once

#include <cstdint>
#include <string_view>

/// \brief Refuses a trade that the order server would refuse, before anything is sent.
///
/// The order server answers no Trade report, so a report it refuses is lost without the trader
/// learning of it. It refuses a stock that is empty or only blanks, a volume that is not above
/// zero, a price that is not a finite number above zero, and a client order identifier that is not
/// the user name followed by its eight characters once the server has trimmed the blanks around
/// both, which a user name ending in a blank never is.
/// \throws std::runtime_error whose text says that the trade was not sent, then every fault, one a line
void checkTrade(std::u16string_view stock, std::int64_t volume, double price, std::u16string_view username);
