/*
 * Implements two prompt back ends. QtPrompts shows real message boxes and file pickers owned by a
 * chosen window. RecordingPrompts logs every call in calls and replays answers queued in
 * yesNoAnswers and pathAnswers, first in first out.
 */
#include "desktop/dialogs/prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>

namespace travesko::desktop {

QtPrompts::QtPrompts(QWidget *parent)
    : m_parent(parent)
{
}

// Owner is the given parent, else the active modal widget, else the active window, which is null
// when no window is active.
QWidget *QtPrompts::owner() const
{
    if (m_parent)
        return m_parent;
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

void QtPrompts::message(PromptKind kind, const QString &title, const QString &text)
{
    // Kinds other than warning, error and question get the information icon.
    QMessageBox::Icon icon = QMessageBox::Information;
    if (kind == PromptKind::Warning)
        icon = QMessageBox::Warning;
    else if (kind == PromptKind::Error)
        icon = QMessageBox::Critical;
    else if (kind == PromptKind::Question)
        icon = QMessageBox::Question;
    // An empty title falls back to the application's display name.
    QMessageBox box(
        icon, title.isEmpty() ? QApplication::applicationDisplayName() : title, text, QMessageBox::Ok, owner());
    box.exec();
}

bool QtPrompts::askYesNo(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title.isEmpty() ? QApplication::applicationDisplayName() : title, text,
        QMessageBox::Yes | QMessageBox::No, owner());
    // No is the default button, and any result but Yes counts as no.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString QtPrompts::pickFolder(const QString &title, const QString &start)
{
    // QFileDialog returns an empty string when the operator cancels.
    return QFileDialog::getExistingDirectory(owner(), title, start);
}

QString QtPrompts::pickOpenFile(const QString &title, const QString &start, const QString &filter)
{
    return QFileDialog::getOpenFileName(owner(), title, start, filter);
}

QString QtPrompts::pickSaveFile(const QString &title, const QString &start, const QString &filter)
{
    return QFileDialog::getSaveFileName(owner(), title, start, filter);
}

void RecordingPrompts::message(PromptKind kind, const QString &title, const QString &text)
{
    calls.append({ QStringLiteral("message"), kind, title, text });
}

bool RecordingPrompts::askYesNo(const QString &title, const QString &text)
{
    calls.append({ QStringLiteral("askYesNo"), PromptKind::Question, title, text });
    // Each queued answer is used once; with the queue empty the answer is no.
    return yesNoAnswers.isEmpty() ? false : yesNoAnswers.takeFirst();
}

QString RecordingPrompts::nextPath(const QString &what, const QString &title, const QString &start)
{
    // The start folder is recorded in the text field of the call.
    calls.append({ what, PromptKind::Question, title, start });
    // With no queued path the answer is empty, as on a cancelled picker.
    return pathAnswers.isEmpty() ? QString() : pathAnswers.takeFirst();
}

QString RecordingPrompts::pickFolder(const QString &title, const QString &start)
{
    return nextPath(QStringLiteral("pickFolder"), title, start);
}

QString RecordingPrompts::pickOpenFile(const QString &title, const QString &start, const QString & /*filter*/)
{
    return nextPath(QStringLiteral("pickOpenFile"), title, start);
}

QString RecordingPrompts::pickSaveFile(const QString &title, const QString &start, const QString & /*filter*/)
{
    return nextPath(QStringLiteral("pickSaveFile"), title, start);
}

// Texts of message calls of one kind, in call order; question prompts and path picks are left out.
QStringList RecordingPrompts::messages(PromptKind kind) const
{
    QStringList texts;
    for (const Call &call : calls) {
        if (call.what == QLatin1String("message") && call.kind == kind)
            texts << call.text;
    }
    return texts;
}

// Texts of every message call, whatever its kind.
QStringList RecordingPrompts::allMessages() const
{
    QStringList texts;
    for (const Call &call : calls) {
        if (call.what == QLatin1String("message"))
            texts << call.text;
    }
    return texts;
}

} // namespace travesko::desktop
