#include "desktop/dialogs/colour_state.h"

#include <QColor>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace travesko::desktop {

namespace {

const QColor kGreen(40, 170, 40);
const QColor kRed(230, 40, 40);
const QColor kSilver(170, 170, 170);

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

void setValidity(QWidget *widget, Validity validity)
{
    if (!widget)
        return;
    switch (validity) {
    case Validity::Valid:
        widget->setProperty(kValidityProperty, QStringLiteral("valid"));
        setTextColour(widget, kGreen);
        break;
    case Validity::Invalid:
        widget->setProperty(kValidityProperty, QStringLiteral("invalid"));
        setTextColour(widget, kRed);
        break;
    case Validity::Neutral: {
        // The text roles are handed back to the parent rather than set to
        // today's colours, so that a palette set later (a dark desktop
        // theme) reaches the field too.
        widget->setProperty(kValidityProperty, QString());
        QPalette textRoles; // its resolve mask marks the text roles of every group
        textRoles.setResolveMask(0);
        for (const QPalette::ColorRole role : { QPalette::Text, QPalette::WindowText })
            textRoles.setColor(role, QColor());
        QPalette palette = widget->palette();
        const QPalette::ResolveMask mask = palette.resolveMask() & ~textRoles.resolveMask();
        palette.setResolveMask(mask);
        widget->setPalette(palette);
        break;
    }
    }
}

Validity validityOf(const QWidget *widget)
{
    const QString state = widget ? widget->property(kValidityProperty).toString() : QString();
    if (state == QLatin1String("valid"))
        return Validity::Valid;
    if (state == QLatin1String("invalid"))
        return Validity::Invalid;
    return Validity::Neutral;
}

void setLamp(QWidget *lamp, bool on)
{
    if (!lamp)
        return;
    lamp->setProperty(kLampProperty, on);
    setTextColour(lamp, on ? kGreen : kSilver);
}

bool lampOn(const QWidget *lamp) { return lamp && lamp->property(kLampProperty).toBool(); }

} // namespace travesko::desktop
