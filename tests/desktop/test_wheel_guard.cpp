// The mouse wheel over a long page: a spin box or combo box without the focus
// lets the page scroll and keeps its value; with the focus it takes the turn.

#include "desktop/wheel_guard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace travesko::desktop {
namespace {

void turnWheelDown(QWidget &over)
{
    const QPointF at(over.width() / 2.0, over.height() / 2.0);
    QWheelEvent wheel(
        at, over.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&over, &wheel);
}

TEST(WheelGuard, TheWheelScrollsThePageUnlessTheControlHasTheFocus)
{
    installWheelGuard(*QApplication::instance());
    QScrollArea area;
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *spin = new QSpinBox;
    spin->setRange(0, 100);
    spin->setValue(50);
    auto *combo = new QComboBox;
    combo->addItems({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") });
    layout->addWidget(spin);
    layout->addWidget(combo);
    page->setMinimumHeight(2000);
    area.setWidget(page);
    area.resize(300, 200);
    area.show();
    QApplication::processEvents();
    EXPECT_EQ(spin->focusPolicy(), Qt::StrongFocus); // the wheel gives no focus
    // A platform that activates shown windows gives the first control the
    // focus; the pointer crosses the controls without it here.
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    ASSERT_FALSE(spin->hasFocus());
    ASSERT_FALSE(combo->hasFocus());

    turnWheelDown(*spin);
    turnWheelDown(*combo);
    EXPECT_EQ(spin->value(), 50);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_GT(area.verticalScrollBar()->value(), 0);

    // Made active here rather than by the window system, which the offscreen
    // platform under load may answer late or not at all.
    QApplication::setActiveWindow(&area);
    spin->setFocus();
    ASSERT_TRUE(spin->hasFocus());
    turnWheelDown(*spin);
    EXPECT_EQ(spin->value(), 49);
}

} // namespace
} // namespace travesko::desktop
