#pragma once

#include <QString>
#include <QStringList>

// Starts a verified application installer with the desktop's elevation. The update checker
// holds one through this interface, so that tests hand it a starter that runs nothing.
class InstallerStarter
{
  public:
    virtual ~InstallerStarter() = default;
    // True when the installer was started (it then replaces the program, which ends).
    virtual bool startElevated(const QString &program, const QStringList &arguments) = 0;
};

// The Linux starter: "pkexec PROGRAM ARGUMENTS...", detached, so that polkit asks for the
// administrator's consent in the desktop's own way.
class PkexecStarter final : public InstallerStarter
{
  public:
    bool startElevated(const QString &program, const QStringList &arguments) override;
};
