#pragma once

#include <stdexcept>
#include <string_view>

namespace talvenor {

/// A value that would carry a control character into a message, where a SOH would end the field
/// early and forge the ones behind it; what() holds the user's message in UTF-8.
class ControlCharacterError : public std::runtime_error {
public:
    /// \brief "The <field> holds a control character; nothing was sent."
    /// \param field the field as the user knows it, for example "stock"
    explicit ControlCharacterError(std::string_view field);
};

} // namespace talvenor
