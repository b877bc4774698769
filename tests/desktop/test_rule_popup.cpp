// The desktop's rule pop-ups: raised from a rule's thread without waiting,
// shown by the GUI thread at the bottom right, gone after a click (which the
// engine's gating hears), closed per rule.

#include "desktop/rule_popup/rule_popup_windows.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace travesko;
using travesko::desktop::RulePopupWindows;

namespace {

void Pump()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(RulePopupWindows, ShowsFromAWorkerAndClosesOnClick)
{
    RulePopupWindows popups;
    std::atomic_int clicks { 0 };
    std::thread worker([&] {
        engine::RulePopup popup;
        popup.title = QStringLiteral("Rule 1\nError");
        popup.text = QStringLiteral("Directory: \n/in/\nFilename: \na.txt");
        popup.error = true;
        EXPECT_TRUE(popups.show(1, popup, [&] { ++clicks; }));
    });
    worker.join();
    Pump();
    ASSERT_EQ(popups.windows().size(), 1u);
    desktop::RulePopupWindow *window = popups.windows().front();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->objectName(), QStringLiteral("Msnpopup"));
    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("lblTitle"))->text(), QStringLiteral("Rule 1\nError"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(window->geometry())) << "on the screen";
    QTest::mouseClick(window, Qt::LeftButton);
    Pump();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Pump();
    EXPECT_EQ(clicks.load(), 1);
    EXPECT_TRUE(popups.windows().empty());
}

TEST(RulePopupWindows, CloseTakesOnlyTheRulesOwnWindows)
{
    RulePopupWindows popups;
    engine::RulePopup popup;
    popup.title = QStringLiteral("Rule\nSuccess");
    ASSERT_TRUE(popups.show(1, popup, {}));
    ASSERT_TRUE(popups.show(2, popup, {}));
    Pump();
    ASSERT_EQ(popups.windows().size(), 2u);
    popups.close(1);
    Pump();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Pump();
    EXPECT_EQ(popups.windows().size(), 1u);
}
