// The desktop's rule pop-ups: raised from a rule's thread without waiting,
// shown by the GUI thread at the bottom right, gone after a click (which the
// engine's gating hears), closed per rule; the scripts' message boxes
// likewise queued from the rule threads.

#include "desktop/rule_popup/rule_popup_windows.h"
#include "desktop/rule_popup/script_message_boxes.h"
#include "tests/desktop/screenshots.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace travesko;
using travesko::desktop::RulePopupWindows;

namespace {

void pump()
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
    pump();
    ASSERT_EQ(popups.windows().size(), 1u);
    desktop::RulePopupWindow *window = popups.windows().front();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->objectName(), QStringLiteral("Msnpopup"));
    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("lblTitle"))->text(), QStringLiteral("Rule 1\nError"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(window->geometry())) << "on the screen";
    QTest::mouseClick(window, Qt::LeftButton);
    pump();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pump();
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
    pump();
    ASSERT_EQ(popups.windows().size(), 2u);
    popups.close(1);
    pump();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pump();
    EXPECT_EQ(popups.windows().size(), 1u);
}

// --- The scripts' ShowMessage

TEST(ScriptMessageBoxes, QueuedFromWorkersWithoutWaitingAndCapped)
{
    desktop::useDarkPaletteWhenAsked();
    desktop::ScriptMessageBoxes boxes;
    // The workers return while the GUI thread runs no event loop: a box that
    // waited for the window (or was shown by a blocking hand-over) would hang
    // here.
    std::atomic_int shown { 0 };
    std::vector<std::thread> workers;
    workers.reserve(desktop::ScriptMessageBoxes::kMaxOpen + 4);
    for (int i = 0; i < desktop::ScriptMessageBoxes::kMaxOpen + 4; ++i) {
        workers.emplace_back([&, i] {
            if (boxes.show(QStringLiteral("Rule %1").arg(i), QStringLiteral("hello %1").arg(i)))
                ++shown;
        });
    }
    for (std::thread &t : workers)
        t.join();
    EXPECT_EQ(shown.load(), desktop::ScriptMessageBoxes::kMaxOpen) << "the rest are left to the rule log";
    EXPECT_TRUE(boxes.boxes().empty()) << "nothing is shown on a worker thread";
    pump();
    std::vector<QMessageBox *> open = boxes.boxes();
    ASSERT_EQ(open.size(), static_cast<std::size_t>(desktop::ScriptMessageBoxes::kMaxOpen));
    desktop::saveScreenshotWhenAsked(*open.front(), QStringLiteral("ScriptMessage"));
    for (QMessageBox *box : open) {
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(box->isModal()) << "the window goes on answering";
        EXPECT_TRUE(box->text().startsWith(QStringLiteral("hello ")));
        EXPECT_TRUE(box->windowTitle().contains(QStringLiteral("Rule ")));
    }
    // Closing one makes room for the next message.
    open.front()->close();
    pump();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pump();
    EXPECT_EQ(boxes.boxes().size(), static_cast<std::size_t>(desktop::ScriptMessageBoxes::kMaxOpen - 1));
    EXPECT_TRUE(boxes.show(QStringLiteral("Rule"), QStringLiteral("again")));
    EXPECT_FALSE(boxes.show(QStringLiteral("Rule"), QStringLiteral("one too many")));
}
