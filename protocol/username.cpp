#include "protocol/username.h"

namespace talvenor {

std::u16string username;

} // namespace talvenor
