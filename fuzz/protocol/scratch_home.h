#pragma once
// A scratch home folder for the FTP server's fuzz targets, made once per
// process under the temporary folder and removed at its exit:
//   <top>/home/            the server's home: a file, a folder, a link to the
//                          folder beside home and a link to home's parent
//   <top>/outside/         beside home, with one file: what no path may reach
// reset() puts home back as it was after each input; outsideUntouched()
// tells whether anything beside home changed.
#include <QByteArray>
#include <QString>

namespace travesko::fuzz {

class ScratchHome {
public:
    ScratchHome();
    ~ScratchHome();
    ScratchHome(const ScratchHome &) = delete;
    ScratchHome &operator=(const ScratchHome &) = delete;

    const QString &home() const { return m_home; }
    const QByteArray &top() const { return m_top; }
    void reset() const;
    bool outsideUntouched() const;

private:
    QByteArray m_top;
    QString m_home;
    QByteArray m_outsideState;
    QByteArray outsideState() const;
};

} // namespace travesko::fuzz
