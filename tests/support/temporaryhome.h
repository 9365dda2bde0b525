#pragma once

#include <QString>
#include <QTemporaryDir>

// A temporary home for a test process, so that nothing the program writes lands in the real
// one: HOME, XDG_CONFIG_HOME ("xdg-config") and XDG_DATA_HOME ("xdg-data") point into a fresh
// temporary folder, removed with the object. Made in main() before the application object,
// which reads the variables once; the test's own further variables go beside it.
class TemporaryHome final
{
  public:
    // pattern: a QTemporaryDir template ("/tmp/korvan-port-XXXXXX"); empty for the default.
    explicit TemporaryHome(const QString &pattern = QString());
    Q_DISABLE_COPY_MOVE(TemporaryHome)

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

  private:
    QTemporaryDir m_dir;
};

// File permissions do not bind root: a test of what a read-only or unreadable file does gives
// root up for "nobody" (uid and gid 65534, no further groups) before it starts. True when the
// process is not root (any more); false, said on standard error, when giving up failed.
bool giveUpRoot();
