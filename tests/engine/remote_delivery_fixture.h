#pragma once
// The rule of the remote-delivery tests: a move from the host's input folder
// to the given destinations with one retry and no wait between attempts, the
// error mark switched on. `edit` changes the settings file before loading,
// `change` the loaded settings.

#include "engine/delivery/delivery.h"
#include "engine/remote/rule_remotes.h"
#include "tests/engine/scan_cycle_fixture.h"

#include <functional>

namespace travesko::test {

struct RemoteRule {
    RuleUnderTest t;

    void load(const QStringList &destinations, const std::function<void(RuleIni &)> &edit = {},
        const std::function<void(engine::RuleSettings &)> &change = {})
    {
        RuleIni ini = CycleHost::baseIni(5, t.host.in(), destinations, engine::RuleFunction::Move);
        ini.output[QStringLiteral("Retries")] = QStringLiteral("1");
        ini.output[QStringLiteral("RetriesTime")] = QStringLiteral("0");
        ini.common[QStringLiteral("MRErrorChk")] = QStringLiteral("1");
        if (edit)
            edit(ini);
        t.load(ini);
        if (change)
            t.change(change);
    }
    // Writes an input file (folders made as needed); its path.
    QString input(const char *name, const QByteArray &data)
    {
        QString path = t.host.in() + QString::fromUtf8(name);
        writeFile(path, data);
        return path;
    }
    QString dump() const { return t.recorder.dump(); }

    // After a scan in which both attempts on one server failed: the input
    // holds `data`, each attempt logged its error and the retry ran, one
    // error event and no success went out, and `remoteFolder` (the server's
    // folder on this machine) holds no file, under the final name or not.
    void expectFailedAndKept(const QString &tag, const char *name, const QByteArray &data, const QString &remoteFolder)
    {
        EXPECT_EQ(readFile(t.host.in() + QString::fromUtf8(name)), data) << dump().toStdString();
        EXPECT_EQ(t.recorder.count(tag + QStringLiteral(" Move Exception Error "), 1), 2);
        EXPECT_TRUE(t.recorder.has(tag + QStringLiteral(" Move Error, retry 1"), 1));
        EXPECT_EQ(t.recorder.eventCount(engine::EventKind::RemoteDelivery, false), 1);
        EXPECT_EQ(t.recorder.eventCount(engine::EventKind::RemoteDelivery, true), 0);
        EXPECT_EQ(filesIn(remoteFolder), QStringList());
    }
};

} // namespace travesko::test
