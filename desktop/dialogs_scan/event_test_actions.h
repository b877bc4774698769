#pragma once
// What the event manager's test buttons do, behind one interface: the rule
// engine carries out the same actions when its events happen, so the host
// can hand its own players in; tests hand in a recording fake.
//
// The mail sender is called on a worker thread (it talks to a server); the
// other members are called on the GUI thread.

#include "common/mail/send_smtp_msg.h"
#include "platform/compat/result.h"
#include "platform/os/event_log.h"

#include <QColor>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace travesko::desktop {

struct PopupRequest {
    QString title;
    QString text;
    QColor colour; // the first colour; the second is white
};

class EventTestActions {
public:
    virtual ~EventTestActions() = default;
    // Plays a wave file to its end; a missing or unplayable file does nothing.
    virtual void playSound(const QString &file) = 0;
    // Shows a pop-up; true when it could be shown.
    virtual bool showPopup(const PopupRequest &request) = 0;
    virtual void closePopup() = 0;
    // Whether the last pop-up is still shown (a click closes it).
    virtual bool popupShown() const = 0;
    // One entry in the system's event log.
    virtual Status writeEventLog(const os::EventEntry &entry) = 0;
};

// Sends one test mail; true only when the server accepted it. Runs on a worker thread.
using TestMailSender = std::function<bool(const SmtpMessageArgs &args)>;
TestMailSender realTestMailSender(); // SendSMTPMsg

// The desktop's own actions: a pop-up window in the screen's bottom-right
// corner, entries in the system log under `ident`, and no wave player until
// the engine's is handed in (`player`; empty: the sound test does nothing,
// as it does for a file it cannot play).
class DesktopEventActions : public EventTestActions {
public:
    explicit DesktopEventActions(QString ident, std::function<void(const QString &)> player = {});
    ~DesktopEventActions() override;
    void playSound(const QString &file) override;
    bool showPopup(const PopupRequest &request) override;
    void closePopup() override;
    bool popupShown() const override;
    Status writeEventLog(const os::EventEntry &entry) override;

private:
    QString m_ident;
    std::function<void(const QString &)> m_player;
    QPointer<QWidget> m_popup;
};

// The pop-up window itself: frameless, on top, a vertical gradient from
// `colour` to white, closed by a click. Made with no parent; it deletes itself when closed.
QWidget *makeEventPopup(const PopupRequest &request);

} // namespace travesko::desktop
