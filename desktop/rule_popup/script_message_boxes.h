#pragma once
// The desktop's boxes for the scripts' ShowMessage. A rule's script calls it
// on the rule's worker thread; the box is queued to the thread this object
// lives on (the GUI thread) and the call returns at once, so a script never
// waits for the operator and a shutdown that waits for the rule threads
// cannot hang on a box nobody closes. The boxes are not modal: several rules
// may show one each, and the window goes on answering.
//
// At most kMaxOpen boxes are open or on their way at once; beyond that show()
// answers false and the caller logs the text instead, so a script that calls
// ShowMessage in a loop cannot flood the screen.

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <vector>

class QMessageBox;

namespace travesko::desktop {

class ScriptMessageBoxes : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxOpen = 16;

    // Lives on the thread that makes it, which must be the GUI thread.
    explicit ScriptMessageBoxes(QObject *parent = nullptr);
    ~ScriptMessageBoxes() override;

    // Any thread; returns at once. False when kMaxOpen boxes are already
    // open or queued: nothing is shown.
    bool show(const QString &ruleName, const QString &text);

    // The boxes open now (GUI thread; tests).
    std::vector<QMessageBox *> boxes() const;

private:
    std::atomic<int> m_open { 0 }; // open or queued
    std::vector<QPointer<QMessageBox>> m_boxes; // GUI thread only
};

} // namespace travesko::desktop
