#pragma once
// Message boxes and file pickers behind one interface, so that every dialog
// asks the operator through it and a test can answer instead: QtPrompts shows
// the real boxes, RecordingPrompts records what was asked and answers from a
// script.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;

namespace travesko::desktop {

enum class PromptKind { Info, Warning, Error, Question };

class UiPrompts {
public:
    virtual ~UiPrompts() = default;

    // A box with one OK button.
    virtual void message(PromptKind kind, const QString &title, const QString &text) = 0;
    // A warning box with Yes and No, No the default; true only for Yes.
    virtual bool askYesNo(const QString &title, const QString &text) = 0;
    // The chosen path, or empty when the operator cancels.
    virtual QString pickFolder(const QString &title, const QString &start) = 0;
    virtual QString pickOpenFile(const QString &title, const QString &start, const QString &filter) = 0;
    virtual QString pickSaveFile(const QString &title, const QString &start, const QString &filter) = 0;

    void info(const QString &text) { message(PromptKind::Info, {}, text); }
    void warning(const QString &text) { message(PromptKind::Warning, {}, text); }
    void error(const QString &text) { message(PromptKind::Error, {}, text); }
};

// The real boxes and pickers, modal to `parent` (or, when it is gone, to the
// window that is modal or active at the time).
class QtPrompts : public UiPrompts {
public:
    explicit QtPrompts(QWidget *parent = nullptr);
    void message(PromptKind kind, const QString &title, const QString &text) override;
    bool askYesNo(const QString &title, const QString &text) override;
    QString pickFolder(const QString &title, const QString &start) override;
    QString pickOpenFile(const QString &title, const QString &start, const QString &filter) override;
    QString pickSaveFile(const QString &title, const QString &start, const QString &filter) override;

private:
    QWidget *owner() const;
    QPointer<QWidget> m_parent;
};

// For tests: records every call and answers from queues. An empty queue
// answers No, or an empty path (the operator cancelled).
class RecordingPrompts : public UiPrompts {
public:
    struct Call {
        QString what; // "message", "askYesNo", "pickFolder", "pickOpenFile", "pickSaveFile"
        PromptKind kind = PromptKind::Info;
        QString title;
        QString text; // the message, or the start path of a picker
    };

    void message(PromptKind kind, const QString &title, const QString &text) override;
    bool askYesNo(const QString &title, const QString &text) override;
    QString pickFolder(const QString &title, const QString &start) override;
    QString pickOpenFile(const QString &title, const QString &start, const QString &filter) override;
    QString pickSaveFile(const QString &title, const QString &start, const QString &filter) override;

    // The texts of the message boxes of one kind, in order.
    QStringList messages(PromptKind kind) const;
    QStringList allMessages() const;

    QList<Call> calls;
    QList<bool> yesNoAnswers;
    QStringList pathAnswers;

private:
    QString nextPath(const QString &what, const QString &title, const QString &start);
};

} // namespace travesko::desktop
