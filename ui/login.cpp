#include "ui/login.h"

#include "protocol/username.h"
#include "ui/doublepressfilter.h"
#include "ui/guarded.h"
#include "ui/lookandfeel.h"
#include "ui/mainwindow.h"
#include "ui/separatorline.h"
#include "ui/widgetfactory.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfrmLogin* frmLogin = nullptr;

TfrmLogin::TfrmLogin(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("frmLogin"));
    setUpForm(this, QStringLiteral("Login"), 300, 144);

    UserIDLbl = makeLabel(this, "UserIDLbl", QStringLiteral("USER ID:"), {35, 25}, formFont());
    PasswordLbl = makeLabel(this, "PasswordLbl", QStringLiteral("PASSWORD:"), {35, 51}, formFont());
    Shape1 = new SeparatorLine(this);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry(10, 88, 272, 1);
    edtUsername = makeEdit(this, "edtUsername", {125, 22, 126, 19}, FieldValidator::Letters::AsTyped);
    edtPassword = makeEdit(this, "edtPassword", {125, 48, 126, 19}, FieldValidator::Letters::AsTyped);
    edtPassword->setEchoMode(QLineEdit::Password);
    // Tied to their fields so that a screen reader names each field after its label.
    UserIDLbl->setBuddy(edtUsername);
    PasswordLbl->setBuddy(edtPassword);
    // Neither is a default button: Enter and Esc do nothing special in this window.
    btnOk = makeButton(this, "btnOk", QStringLiteral("OK"), {202, 97, 80, 22});
    btnCancel = makeButton(this, "btnCancel", QStringLiteral("Cancel"), {115, 97, 80, 22});

    setTabOrder(edtUsername, edtPassword);
    setTabOrder(edtPassword, btnOk);
    setTabOrder(btnOk, btnCancel);

    // A double-click on OK is one login, not two.
    new DoublePressFilter(btnOk);

    connectGuarded(btnOk, &QPushButton::clicked, this, &TfrmLogin::btnOkClick);
    connectGuarded(btnCancel, &QPushButton::clicked, this, &TfrmLogin::btnCancelClick);
}

void TfrmLogin::btnOkClick()
{
    talvenor::username = edtUsername->text().toStdU16String();
    frmMain->InitializeConnection(edtUsername->text(), edtPassword->text());
}

void TfrmLogin::btnCancelClick()
{
    close();
    frmMain->close();
}
