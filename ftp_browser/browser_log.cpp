/*
 * Holds the process-wide translation table behind a mutex and looks up every browser text in it,
 * falling back to the English. formatText fills placeholders in one left-to-right scan. Logger
 * filters by an atomic level before it locks to call the sink, and OptionsBehaviour sends
 * questions and errors to handlers or to message boxes.
 */
#include "ftp_browser/browser_log.h"

#include <QLocale>
#include <QMessageBox>

namespace travesko::ftpbrowser {

namespace {

// Written by the program's thread while no browser runs, read by the
// browser's workers too.
std::mutex g_translationsMutex;
QHash<QString, QString> g_translations;

} // namespace

QString ftpText(const char *text)
{
    const QString english = QString::fromUtf8(text);
    const std::lock_guard lock(g_translationsMutex);
    return g_translations.value(english, english);
}

// Replaces the whole table, so texts missing from the new set revert to English.
void setFtpTranslations(QHash<QString, QString> translations)
{
    const std::lock_guard lock(g_translationsMutex);
    g_translations = std::move(translations);
}

QString formatText(const QString &pattern, const QStringList &args)
{
    QString out;
    out.reserve(pattern.size() + 32);
    // Worked example: "%1:s then %s" with {"a","b","c"} gives "b then c", because a numbered
    // placeholder moves "next" past its index.
    qsizetype next = 0; // the argument a bare "%s" takes
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c != u'%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        const QChar d = pattern.at(i + 1);
        if (d == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // A bare "%s" with no argument left falls through to the digit scan. That scan finds no
        // digits, so the "%" and the "s" are copied as they stand.
        if (d == u's' && next < args.size()) {
            out += args.at(next++);
            ++i;
            continue;
        }
        // "%N:s"
        qsizetype j = i + 1;
        int index = 0;
        while (j < pattern.size() && pattern.at(j).isDigit())
            index = index * 10 + pattern.at(j++).digitValue();
        // Needs at least one digit, then ":" and "s". "%5:s" with two arguments stays literal.
        if (j > i + 1 && j + 1 < pattern.size() && pattern.at(j) == u':' && pattern.at(j + 1) == u's'
            && index < args.size()) {
            out += args.at(index);
            next = index + 1;
            i = j + 1;
            continue;
        }
        out += c;
    }
    return out;
}

QString groupedNumber(qint64 value) { return QLocale().toString(value); }

// 2.0 gives "2" and 2.5 gives "2.5". The suffix is taken from the locale's own zero, so "2,0" also
// becomes "2".
QString oneDecimal(double value)
{
    const QString text = QLocale().toString(value, 'f', 1);
    const QString zero = QLocale().toString(0.0, 'f', 1).right(2); // ".0" in the locale's form
    return text.endsWith(zero) ? text.chopped(2) : text;
}

void Logger::setSink(Sink sink)
{
    const std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

void Logger::log(LogLevel level, const QString &text)
{
    // The level is checked before locking, so filtered lines never take the mutex. The sink runs
    // under the mutex, so calls to it never overlap and setSink waits for a running one.
    if (level < m_level.load())
        return;
    const std::lock_guard lock(m_mutex);
    if (m_sink)
        m_sink(level, text);
}

bool OptionsBehaviour::confirm(QWidget *parent, const QString &text) const
{
    // A set handler takes priority over the message box.
    if (onGetConfirmation) {
        bool answer = false;
        onGetConfirmation(text, answer);
        return answer;
    }
    return QMessageBox::question(parent, confirmCaption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void OptionsBehaviour::showError(QWidget *parent, const QString &text) const
{
    // The handler is consulted only when showErrorDialog is on.
    if (!showErrorDialog)
        return;
    if (onShowError) {
        onShowError(text);
        return;
    }
    QMessageBox::critical(parent, errorCaption, text, QMessageBox::Ok);
}

} // namespace travesko::ftpbrowser
