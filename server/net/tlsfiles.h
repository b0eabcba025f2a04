#pragma once

#include <string>

namespace talvenor::orderserver {

/// The PEM files the server's TLS is read from, as the command line names them.
struct TlsFiles {
    /// The server's certificate, followed by those of the authorities between it and the root, if any.
    std::string certificateFile;
    /// The certificate's private key, without a passphrase.
    std::string keyFile;

    friend bool operator==(const TlsFiles&, const TlsFiles&) = default;
};

} // namespace talvenor::orderserver
