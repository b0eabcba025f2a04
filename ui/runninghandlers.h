#pragma once

#include <QObject>

/// \brief Knows whether one of the program's event handlers is running, a modal box it opened
/// included, and tells when the outermost one has returned.
///
/// A box runs an event loop of its own, in which the network goes on. The link to the order
/// server holds what arrives meanwhile until allReturned(), so that no handler runs inside another.
class RunningHandlers : public QObject {
    Q_OBJECT

public:
    /// Marks a handler as running for as long as it lives; guarded() opens one around each handler.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    static RunningHandlers& instance();

    [[nodiscard]] bool any() const { return m_depth > 0; }

signals:
    void allReturned();

private:
    RunningHandlers() = default;

    int m_depth = 0;
};
