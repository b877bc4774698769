#pragma once
// The small parts every piece of the FTP browser uses: the text lookup and
// its formatting, the levelled logger, and the two option objects.
//
// The logger may be called from the browser's worker thread (the connection
// and the batch workers run there); its sink is called on that thread and must
// hand the line on safely (the panel posts it to its log window).

#include <QFlags>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

class QWidget;

namespace travesko::ftpbrowser {

// The one place every text of the browser passes through (domain
// "visualftp"): the translation set below, else the text as it stands. Safe
// from any thread.
QString ftpText(const char *text);
// The translations ftpText answers, English text to shown text; empty for
// English. The program sets them from its language before it opens the
// browser.
void setFtpTranslations(QHash<QString, QString> translations);

// Fills "%0:s", "%1:s", ... (by position) and "%s" (in turn) in one pass, so
// a "%1" inside an argument (a file name) is never substituted again. "%%"
// gives "%". A placeholder without an argument stays as it is.
QString formatText(const QString &pattern, const QStringList &args);

// "#,##0" in the given locale (the system's when default-constructed).
QString groupedNumber(qint64 value);
// "0.#": one decimal at most, none when it is zero.
QString oneDecimal(double value);

enum class LogLevel { Debug, Info, Warn, Error, Fatal };

class Logger {
public:
    using Sink = std::function<void(LogLevel level, const QString &text)>;

    void setLevel(LogLevel level) { m_level.store(level); }
    LogLevel level() const { return m_level.load(); }
    // No sink: every line is dropped.
    void setSink(Sink sink);

    void debug(const QString &text) { log(LogLevel::Debug, text); }
    void info(const QString &text) { log(LogLevel::Info, text); }
    void warn(const QString &text) { log(LogLevel::Warn, text); }
    void error(const QString &text) { log(LogLevel::Error, text); }
    void fatal(const QString &text) { log(LogLevel::Fatal, text); }
    // Passes the line on when `level` is at least level().
    void log(LogLevel level, const QString &text);

private:
    std::atomic<LogLevel> m_level { LogLevel::Info };
    std::mutex m_mutex;
    Sink m_sink;
};

// How the browser asks and tells.
class OptionsBehaviour {
public:
    // Called with `confirm` preset to false; what it leaves there is the answer.
    using ConfirmationHandler = std::function<void(const QString &text, bool &confirm)>;
    using ErrorHandler = std::function<void(const QString &text)>;

    bool autoVerifyFile = false;
    bool showErrorDialog = false;
    bool showPasswordDialog = false;
    // The captions of the question and of the error dialog (translated by the panel).
    QString confirmCaption = ftpText("Confirm");
    QString errorCaption = ftpText("Error");
    ConfirmationHandler onGetConfirmation;
    // Replaces the error dialog (tests); called only with showErrorDialog on.
    ErrorHandler onShowError;

    // The handler's answer, or a Yes/No question to the operator.
    bool confirm(QWidget *parent, const QString &text) const;
    // An error dialog with OK, only when showErrorDialog is on.
    void showError(QWidget *parent, const QString &text) const;
};

enum class VisibleColumn { Size = 1, Date = 2, Type = 4 };
Q_DECLARE_FLAGS(VisibleColumns, VisibleColumn)
Q_DECLARE_OPERATORS_FOR_FLAGS(VisibleColumns)

struct OptionsView {
    // The images of the seven actions, in the order Open/Get, Download,
    // Delete, Rename, New folder, Refresh, Back (further images are not
    // used); empty: the icon theme's pictures. Fewer than seven are refused.
    QList<QIcon> actionImages;
    bool autoWidth = false;
    bool showLogWindow = true;
    bool showRemoteDirectory = true;
    VisibleColumns visibleColumns = VisibleColumn::Size | VisibleColumn::Date | VisibleColumn::Type;
};

} // namespace travesko::ftpbrowser
