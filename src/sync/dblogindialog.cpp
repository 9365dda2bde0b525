/*
 * Collects the user name and password, asks the client for a token, then waits for the client's
 * getAccessTokenResult signal with every input and button disabled. A granted token clears the
 * password field and accepts the dialog. Any other result enables the inputs again and shows a
 * warning. m_waiting ties the answer to this dialog's own request. The remove button accepts with
 * an empty user name and token.
 */
#include "dblogindialog.h"

#include "ui_dblogindialog.h"

#include "databaseclient.h"
#include "korvanconf.h"
#include "languagetexts.h"
#include "widgettexts.h"

#include <QMessageBox>
#include <QPushButton>

dblogindialog::dblogindialog(const QString &email, databaseclient *client, QWidget *parent,
                             const QString &siteName)
    : QDialog(parent), ui(std::make_unique<Ui::dblogindialog>()), m_client(client)
{
    ui->setupUi(this);
    translateWidgetTexts(this);
    const QString site = siteName.isEmpty() ? korvanconf::text(QStringLiteral("sync/site_name")) : siteName;
    // The label's text carries a %1 placeholder, filled here with the site name.
    ui->label_3->setText(ui->label_3->text().arg(site));
    ui->username->setText(email);
    // An e-mail address fits whole, shown from its start.
    ui->username->setMinimumWidth(ui->username->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 32);
    ui->username->setCursorPosition(0);
    connect(ui->okbutton, &QPushButton::clicked, this, &dblogindialog::okClicked);
    connect(ui->okdelbutton, &QPushButton::clicked, this, &dblogindialog::okDeleteClicked);
    connect(ui->cancelbutton, &QPushButton::clicked, this, &dblogindialog::reject);
    if (m_client)
        connect(m_client, &databaseclient::getAccessTokenResult, this, &dblogindialog::getAccessTokenResult);
    if (!email.isEmpty())
        ui->password->setFocus();
}

dblogindialog::~dblogindialog() = default;

QString dblogindialog::email() const
{
    return ui->username->text();
}

void dblogindialog::setBusy(bool busy)
{
    for (QWidget *w : {static_cast<QWidget *>(ui->username), static_cast<QWidget *>(ui->password),
                       static_cast<QWidget *>(ui->okbutton), static_cast<QWidget *>(ui->okdelbutton),
                       static_cast<QWidget *>(ui->cancelbutton)})
        w->setEnabled(!busy);
}

void dblogindialog::okClicked()
{
    // A click while a request is outstanding, with either field empty, or without a client sends
    // nothing.
    if (m_waiting || ui->username->text().isEmpty() || ui->password->text().isEmpty() || !m_client)
        return;
    m_waiting = true;
    setBusy(true);
    m_client->requestAccessToken(ui->username->text(), ui->password->text());
}

void dblogindialog::getAccessTokenResult(int error, const QString &token)
{
    // Only the answer to this dialog's own request counts.
    if (!m_waiting)
        return;
    m_waiting = false;
    if (error == 0) {
        m_token = token;
        ui->password->clear();
        accept();
        return;
    }
    setBusy(false);
    // Error 2 gets the wrong-credentials message; any other nonzero error gets the connection
    // message.
    if (error == 2)
        QMessageBox::warning(this, translate(QStringLiteral("$SYNC_ACCOUNT_AuthTitle")),
                             translate(QStringLiteral("$SYNC_ACCOUNT_AuthText")));
    else
        QMessageBox::warning(this, translate(QStringLiteral("$SYNC_ACCOUNT_ConnectTitle")),
                             translate(QStringLiteral("$SYNC_ACCOUNT_ConnectText")));
    ui->password->setFocus();
}

void dblogindialog::okDeleteClicked()
{
    // Both cleared before accepting, so email() and token() hand back an empty account.
    m_token.clear();
    ui->username->clear();
    accept();
}
