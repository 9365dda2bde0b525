#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class databaseclient;

namespace Ui {
class dblogindialog;
}

// The synchronisation account: the master types the user name and password of the workshop's
// account on the service's web site; the dialog asks the client for a token and, when it is
// granted, hands back the user name and the token (the password is never kept). Its remove button
// hands back an empty account, which switches synchronisation off.
//
// GUI thread only. The client must outlive the dialog.
class dblogindialog final : public QDialog
{
    Q_OBJECT

  public:
    // siteName: the web site named in the hint (the installation's "sync/site_name" when empty).
    dblogindialog(const QString &email, databaseclient *client, QWidget *parent = nullptr,
                  const QString &siteName = QString());
    ~dblogindialog() override;
    Q_DISABLE_COPY_MOVE(dblogindialog)

    // After exec() returned Accepted.
    QString email() const;
    QString token() const { return m_token; }

  public slots:
    void okClicked();
    void okDeleteClicked();
    void getAccessTokenResult(int error, const QString &token);

  private:
    void setBusy(bool busy);

    std::unique_ptr<Ui::dblogindialog> ui;
    databaseclient *m_client;
    QString m_token;
    bool m_waiting = false;
};
