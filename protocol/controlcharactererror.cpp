/*
 * Builds the ControlCharacterError message from the field name the user knows.
 */
#include "protocol/controlcharactererror.h"

#include <string>

namespace talvenor {

ControlCharacterError::ControlCharacterError(std::string_view field)
    : std::runtime_error("The " + std::string(field) + " holds a control character; nothing was sent.")
{
}

} // namespace talvenor
