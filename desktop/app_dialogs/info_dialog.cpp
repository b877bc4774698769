/*
 * Shows text files in a read-only viewer and finds where an info text lives. It looks in the
 * settings folder first, then in each shipped folder in order. When none has the file, it falls
 * back to the settings path, so the viewer reports that path missing.
 */
#include "desktop/app_dialogs/info_dialog.h"

#include "ui_info_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>

namespace travesko::desktop {

namespace {
// The viewer reads at most 1 << 20 = 1048576 bytes, and the rest of a longer file is not shown.
constexpr qint64 kMaxViewerBytes = 1 << 20;
}

InfoDialog::InfoDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmInfo>())
{
    m_ui->setupUi(this);
    m_ui->MemoInfo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

InfoDialog::~InfoDialog() = default;

void InfoDialog::setText(const QString &text) { m_ui->MemoInfo->setPlainText(text); }

QString InfoDialog::Text() const { return m_ui->MemoInfo->toPlainText(); }

QString textFileForViewer(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return path + QStringLiteral(" doesn't exists");
    return QString::fromUtf8(file.read(kMaxViewerBytes));
}

QString infoFilePath(const QString &settingsDir, const QString &fileName, const QStringList &shippedFolders)
{
    // settingsDir is joined to the name with no separator, so it must already end with one.
    QString inSettings = settingsDir + fileName;
    if (QFileInfo(inSettings).isFile())
        return inSettings;
    for (const QString &folder : shippedFolders) {
        QString shipped = QDir(folder).filePath(fileName);
        if (QFileInfo(shipped).isFile())
            return shipped;
    }
    return inSettings;
}

QStringList infoFileFolders()
{
    // The program's folder always comes first. The data folder is added only when
    // TRAVESKO_DATA_DIR is defined at build time.
    QStringList folders { QCoreApplication::applicationDirPath() };
#ifdef TRAVESKO_DATA_DIR
    folders.append(QStringLiteral(TRAVESKO_DATA_DIR));
#endif
    return folders;
}

void showTextFile(QWidget *parent, const QString &title, const QString &path)
{
    InfoDialog viewer(parent);
    viewer.setWindowTitle(title);
    viewer.setText(textFileForViewer(path));
    viewer.exec();
}

} // namespace travesko::desktop
