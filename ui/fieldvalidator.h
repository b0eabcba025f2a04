#pragma once

#include <QValidator>

/// \brief Keeps every character below U+0020 out of a field, typed or pasted (the rest of a paste
/// stays), and turns letters into capitals in a field that asks for them. Accepts any other text.
///
/// Such a character is never part of a value: SOH would end the field on the wire and start
/// another one of the sender's making.
class FieldValidator : public QValidator {
    Q_OBJECT

public:
    enum class Letters { AsTyped, Capitals };

    FieldValidator(Letters letters, QObject* parent);

    State validate(QString& input, int& pos) const override;

private:
    Letters m_letters;
};
