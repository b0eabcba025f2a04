#pragma once

#include <stdexcept>

namespace talvenor::orderserver {

/// TLS files or settings the server cannot use; what() names the file and says what is wrong.
class TlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace talvenor::orderserver
