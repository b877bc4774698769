/*
 * Queues information boxes for the scripts' ShowMessage onto the GUI thread and caps how many
 * exist at once. show() reserves a slot in the atomic counter before queuing. The slot is given
 * back when the box is destroyed, which delete-on-close makes happen when the operator closes it.
 * m_boxes follows the live boxes through QPointer and is pruned on each destruction.
 */
#include "desktop/rule_popup/script_message_boxes.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <algorithm>

namespace travesko::desktop {

ScriptMessageBoxes::ScriptMessageBoxes(QObject *parent)
    : QObject(parent)
{
}

ScriptMessageBoxes::~ScriptMessageBoxes()
{
    for (const QPointer<QMessageBox> &box : m_boxes)
        delete box.data();
}

bool ScriptMessageBoxes::show(const QString &ruleName, const QString &text)
{
    // The slot is reserved before the test, so two threads racing at 15 cannot both get through.
    // With 16 taken, a call sees 16, gives its slot back and returns false.
    if (m_open.fetch_add(1) >= kMaxOpen) {
        m_open.fetch_sub(1);
        return false;
    }
    QMetaObject::invokeMethod(
        this,
        [this, ruleName, text] {
            // The title is "<app> - <rule>", the rule name alone when the application has no
            // display name, or only the application name when the rule name is empty.
            QString title = QGuiApplication::applicationDisplayName();
            if (!ruleName.isEmpty())
                title += (title.isEmpty() ? QString() : QStringLiteral(" - ")) + ruleName;
            auto *box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok);
            box->setObjectName(QStringLiteral("ScriptMessage"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::NonModal);
            connect(box, &QObject::destroyed, this, [this] {
                m_open.fetch_sub(1);
                std::erase_if(m_boxes, [](const QPointer<QMessageBox> &b) { return b.isNull(); });
            });
            m_boxes.emplace_back(box);
            box->show();
        },
        Qt::QueuedConnection);
    return true;
}

std::vector<QMessageBox *> ScriptMessageBoxes::boxes() const
{
    std::vector<QMessageBox *> out;
    for (const QPointer<QMessageBox> &box : m_boxes) {
        if (box)
            out.push_back(box.data());
    }
    return out;
}

} // namespace travesko::desktop
