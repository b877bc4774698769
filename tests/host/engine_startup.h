#pragma once
// Loaded engine rules for the host tests: a settings file written as the
// programs store it (UTF-16 with its mark) beside a program "prog/Mover" in a
// temporary folder, and the service's start-up run over it.

#include "host/engine_rules.h"
#include "host/startup_core.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace travesko::test {

struct EngineStartup {
    GlobalSettings globals;
    HostHooks hooks;
    std::unique_ptr<EngineRuleFactory> factory;
    std::unique_ptr<StartupCore> core;

    // Writes `settings` to "prog/Mover.ini" below `root` and starts the
    // service over it; the start-up's answer.
    Status start(const QTemporaryDir &root, const QString &settings)
    {
        for (const char *dir : { "prog", "varlib", "local", "tmp" })
            QDir().mkpath(root.filePath(QString::fromUtf8(dir)));
        QByteArray bytes("\xFF\xFE", 2);
        bytes += QByteArray(reinterpret_cast<const char *>(settings.utf16()), settings.size() * 2);
        QFile file(root.filePath(QStringLiteral("prog/Mover.ini")));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return makeError(ErrorCode::Io, QStringLiteral("cannot write the settings"));
        file.close();

        StartupEnvironment env;
        env.ProgramPath = root.filePath(QStringLiteral("prog/Mover"));
        env.Arguments = { env.ProgramPath };
        env.Folders = { root.filePath(QStringLiteral("varlib")), root.filePath(QStringLiteral("local")),
            root.filePath(QStringLiteral("tmp")) };
        env.HostName = QStringLiteral("host-a");
        env.VersionText = QStringLiteral("1.2.3.4");
        factory = std::make_unique<EngineRuleFactory>(globals, root.filePath(QStringLiteral("tmp")));
        core = std::make_unique<StartupCore>(HostPolicy::Service(), globals, *factory, hooks);
        return core->Run(env);
    }
};

} // namespace travesko::test
