/*
 * Gives selection-only combo boxes their own accessible interface and leaves all other objects to
 * Qt. The factory returns an AccessibleComboBox for a non-editable QComboBox and null otherwise.
 * The interface gives the current item as its value, the popup's list view as its only child, and
 * two added actions that toggle the popup.
 */
#include "ui/accessiblecombobox.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>

namespace {

class AccessibleComboBox : public QAccessibleWidget {
public:
    explicit AccessibleComboBox(QComboBox* comboBox) : QAccessibleWidget(comboBox, QAccessible::ComboBox) { }

    QString text(QAccessible::Text text) const override
    {
        if (text == QAccessible::Value)
            return comboBox()->currentText();
        // The name is the accessible name or else the label's caption without its "&".
        return QAccessibleWidget::text(text);
    }

    int childCount() const override { return 1; }

    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(comboBox()->view()) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Only the popup's view is a child, at index 0; any other interface, or null, gets -1.
        return child && child->object() == comboBox()->view() ? 0 : -1;
    }

    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << showMenuAction() << pressAction();
    }

    void doAction(const QString& actionName) override
    {
        if (actionName != showMenuAction() && actionName != pressAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        // Both added actions toggle the popup: they close it when the list is showing and open it
        // otherwise.
        if (comboBox()->view()->isVisible())
            comboBox()->hidePopup();
        else
            comboBox()->showPopup();
    }

private:
    [[nodiscard]] QComboBox* comboBox() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* accessibleComboBox(const QString&, QObject* object)
{
    // A null return lets Qt pick its own interface for the object.
    auto* comboBox = qobject_cast<QComboBox*>(object);
    // Left to Qt: an editable combo box also offers its line edit.
    if (!comboBox || comboBox->isEditable())
        return nullptr;
    return new AccessibleComboBox(comboBox);
}

} // namespace

void installAccessibleComboBox()
{
    QAccessible::installFactory(accessibleComboBox);
}
