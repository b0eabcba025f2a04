#pragma once

#include "uitestsupport.h"

#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

/// \brief A certificate authority and order-server certificates made for one test run by the openssl
/// program, in a folder that goes when this does: no key outlives the run.
///
/// Every server certificate is for one key; all but one come from the authority.
class TestCertificates {
public:
    enum class Server {
        /// From the authority, naming 127.0.0.1 and localhost, valid for two days.
        Valid,
        /// The same, but its last day was yesterday.
        Expired,
        /// From the authority, naming orders.example.net only.
        NamingAnotherHost,
        /// Naming 127.0.0.1, from another authority.
        FromAnotherAuthority,
    };

    TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    [[nodiscard]] QSslCertificate authority() const;
    [[nodiscard]] TlsIdentity server(Server server) const;
    [[nodiscard]] QString certificateFile(Server server) const;
    [[nodiscard]] QString keyFile() const;

private:
    [[nodiscard]] QString path(const QString& name) const { return m_folder.filePath(name); }
    void issue(Server server, const QString& authority, const QString& names, const QString& days) const;

    QTemporaryDir m_folder;
};
