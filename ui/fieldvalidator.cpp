#include "ui/fieldvalidator.h"

#include "protocol/controlcharacters.h"

FieldValidator::FieldValidator(Letters letters, QObject* parent) : QValidator(parent), m_letters(letters) { }

QValidator::State FieldValidator::validate(QString& input, int& pos) const
{
    // The cursor stays behind the same character: the characters dropped before it move it back,
    // and some capitals are longer than their small letters ("ß" gives "SS").
    QString before = input.left(pos);
    QString after = input.mid(pos);
    const auto isRefused = [](QChar c) { return talvenor::isC0Control(c.unicode()); };
    before.removeIf(isRefused);
    after.removeIf(isRefused);
    if (m_letters == Letters::Capitals) {
        before = before.toUpper();
        after = after.toUpper();
    }
    pos = static_cast<int>(before.size());
    input = before + after;
    return Acceptable;
}
