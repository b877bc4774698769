// The main window as a new user meets it at 1280x800, bound to live rules:
// every top page, each setup page with its panel opened, and a rule whose
// source folder is gone. Checked in every run: what a rule needs to be made
// lies inside the window with no scrolling, the run-time log keeps its
// room, no two controls overlap, the fields of a form and the buttons of
// the top pages stand in columns, and no blank band parts the destination
// options from their list. With TRAVESKO_SCREENSHOT_DIR set (the
// Screenshots.* tests do) each view is also saved as a picture, in the
// language TRAVESKO_SCREENSHOT_LANGUAGE names ("Deutsch"; English
// otherwise) and the scale and palette the environment gives.

#include "desktop/desktop_host.h"
#include "desktop/main_form.h"
#include "shared_widgets/translations.h"
#include "tests/desktop/screenshots.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace travesko::desktop {
namespace {

// The window on a 1280x800 screen, on it with a panel and a title bar
// taken, and on a 1600x1000 screen at a scale of 1.5 (1067x667 logical
// pixels, less the title bar and a panel).
const QSize kWindowSizes[] = { QSize(1280, 800), QSize(1280, 740), QSize(1067, 620) };

// The fields of one form, by the tab they are on: each begins where the
// others do, so that the eye runs down one column of values. A field that
// starts with a fixed part (the dot before the encryption extension) is
// named by that part.
struct FormColumn {
    const char *page;
    std::initializer_list<const char *> fields;
};
const FormColumn kFormColumns[] = {
    { "tbshtInputCommon", { "edtMaxFilesAtOnce", "edtInputFtpTempDir" } },
    { "tbshtOutputFtpII", { "edtOutputFtpBoundIP", "edtOutputFtpBoundPort", "edtOutputFtpSendBuffer" } },
    { "tbshtOutputCrypto", { "edtCryptoPassphrase", "CmbxCryptoHashAlg", "CmbxCryptoCipherAlg", "lblCryptoDot" } },
    { "tbshtOutputVerify", { "cmbxOutputWin32VerifyFileAlg", "cmbxOutputFtpVerifyFileAlg" } },
};

// Lets the window settle: a change of tab or panel reaches the scroll areas
// through a chain of posted layout requests and zero timers, one link per
// pass of the event loop. Under load one pass can take longer than the whole
// time given, so a number of passes is made whatever the clock says.
void pump(int milliseconds = 50)
{
    constexpr int kPasses = 20;
    QElapsedTimer clock;
    clock.start();
    for (int pass = 0; pass < kPasses || clock.elapsed() < milliseconds; ++pass)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString language() { return qEnvironmentVariable("TRAVESKO_SCREENSHOT_LANGUAGE", QStringLiteral("English")); }

class MainWindowViews : public ::testing::TestWithParam<QSize> {
protected:
    QTemporaryDir program;
    QTemporaryDir temp;
    QTemporaryDir autostartRoot;
    QTemporaryDir data;
    TextRegistry texts;
    std::unique_ptr<MainForm> window;
    std::unique_ptr<DesktopHost> host;
    // The first rule was left with both panels open: they open before the
    // window first divides its room.
    bool bothPanelsOpenAtStart = false;

    void SetUp() override
    {
        useDarkPaletteWhenAsked();
        registerBuiltInTexts(texts);
        ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("in")));
        ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("out")));
        const QByteArray in = QDir(data.path()).filePath(QStringLiteral("in")).toUtf8();
        const QByteArray out = QDir(data.path()).filePath(QStringLiteral("out")).toUtf8();
        test::writeFile(QDir(program.path()).filePath(QStringLiteral("Travesko.ini")),
            QByteArray("[Options]\r\nQty=2\r\n"
                       "[FrameVidaDi1Common]\r\nDisplayName=Invoices\r\n")
                + (bothPanelsOpenAtStart ? "SourceCollapsed=0\r\nDestinationCollapsed=0\r\n" : "")
                + "[FrameVidaDi1Input]\r\nReadDir=" + in
                + "\r\n"
                  "[FrameVidaDi1Output]\r\nEnaVidaDi=0\r\nWriteDirList="
                + out
                + ";\r\nWriteDirListCnt=0\r\n"
                  "[FrameVidaDi2Common]\r\nDisplayName=Source gone\r\n"
                  "[FrameVidaDi2Input]\r\nReadDir="
                + QDir(data.path()).filePath(QStringLiteral("gone")).toUtf8()
                + "\r\n"
                  "[FrameVidaDi2Output]\r\nEnaVidaDi=1\r\n");

        MainFormContext context;
        context.texts = &texts;
        context.languageFolders = { QStringLiteral(TRAVESKO_LANGUAGE_DIR) };
        context.trayAvailable = [] { return false; };
        context.showMessage = [](MessageKind, const QString &) {};
        window = std::make_unique<MainForm>(context);
        DesktopHostOptions options;
        options.environment.ProgramPath = QDir(program.path()).filePath(QStringLiteral("Travesko"));
        options.environment.Arguments = QStringList { options.environment.ProgramPath };
        options.environment.Folders.TempDir = temp.path();
        options.environment.HostName = QStringLiteral("host-a");
        options.environment.VersionText = QStringLiteral("8.11.1.0");
        options.serviceIsRunning = [](const QString &) { return false; };
        options.notice = [](const QString &) {};
        options.autostartRoot = autostartRoot.path();
        options.threadStopWait = std::chrono::seconds(20);
        host = std::make_unique<DesktopHost>(*window, texts, std::move(options));
        const Status started = host->Start();
        ASSERT_TRUE(started.ok()) << started.error().message.toStdString();
        window->chooseLanguage(language() == QLatin1String("Deutsch") ? 0 : 1);
        window->showNormal();
        window->resize(GetParam());
        pump();
    }

    void TearDown() override
    {
        host.reset();
        window.reset();
    }

    template <typename T> T *child(const char *name) const
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    void save(const QString &name)
    {
        pump();
        // The first size keeps the names the pictures always had.
        const QString size = GetParam() == kWindowSizes[0]
            ? QString()
            : QStringLiteral("%1x%2-").arg(GetParam().width()).arg(GetParam().height());
        saveScreenshotWhenAsked(*window, language().left(2).toLower() + QLatin1Char('-') + size + name);
    }

    void openPanels(bool source, bool destination)
    {
        child<QPushButton>("btnSource")->setChecked(source);
        child<QPushButton>("btnDestination")->setChecked(destination);
        pump();
    }

    // Whether all of `control` can be seen in the window: no scroll area
    // hides a part of it and it is not cut by the window's edge.
    ::testing::AssertionResult wholeInView(const char *name) const
    {
        const auto *control = window->findChild<QWidget *>(QString::fromLatin1(name));
        if (!control || !control->isVisible())
            return ::testing::AssertionFailure() << name << " is not shown";
        const QRect shown = control->visibleRegion().boundingRect();
        if (shown.size() != control->size())
            return ::testing::AssertionFailure() << name << " shows " << shown.width() << "x" << shown.height()
                                                 << " of " << control->width() << "x" << control->height();
        return ::testing::AssertionSuccess();
    }

    // Whether the open setup pages fit the panels' width: a page scrolled
    // sideways hides the buttons at its right (the source's Open Folder).
    // A long page may scroll down to its optional settings.
    ::testing::AssertionResult noPageScrollsSideways() const
    {
        for (const QScrollArea *scroll : window->findChildren<QScrollArea *>()) {
            if (!scroll->isVisible())
                continue;
            if (scroll->horizontalScrollBar()->isVisible())
                return ::testing::AssertionFailure()
                    << scroll->objectName().toStdString() << " scrolls "
                    << (scroll->horizontalScrollBar()->isVisible() ? "sideways " : "")
                    << (scroll->verticalScrollBar()->isVisible() ? "down " : "") << scroll->widget()->width() << "x"
                    << scroll->widget()->height() << ": its page needs " << scroll->widget()->minimumSizeHint().width()
                    << "x" << scroll->widget()->minimumSizeHint().height() << " in " << scroll->viewport()->width()
                    << "x" << scroll->viewport()->height();
        }
        return ::testing::AssertionSuccess();
    }

    // Whether every page the open setup panels show is laid out at its
    // minimum size at least (where the room is short its scroll area
    // scrolls instead), so that no two of its controls overlap or are cut.
    // A tab is checked also as soon as it is shown: a loaded desktop keeps a
    // frame painted then on screen for a while.
    ::testing::AssertionResult pagesKeepTheirMinimum() const
    {
        const QWidget *setup = window->findChild<QWidget *>(QStringLiteral("gbxSetupPages"));
        if (!setup)
            return ::testing::AssertionFailure() << "gbxSetupPages is missing";
        for (const QTabWidget *tabs : setup->findChildren<QTabWidget *>()) {
            const QWidget *page = tabs->currentWidget();
            if (!tabs->isVisible() || !page)
                continue;
            const QString name = page->objectName();
            const QSize minimum = page->minimumSizeHint();
            if (page->height() < minimum.height() || page->width() < minimum.width())
                return ::testing::AssertionFailure()
                    << name.toStdString() << " is " << page->width() << "x" << page->height() << ", below its minimum "
                    << minimum.width() << "x" << minimum.height();
            if (::testing::AssertionResult apart = controlsApart(*page); !apart)
                return apart << " on " << name.toStdString();
            if (::testing::AssertionResult column = formsLineUp(*page); !column)
                return column;
        }
        return ::testing::AssertionSuccess();
    }

    // Whether the fields of each form on `page` (kFormColumns) begin in one
    // column.
    static ::testing::AssertionResult formsLineUp(const QWidget &page)
    {
        for (const FormColumn &form : kFormColumns) {
            if (page.objectName() != QLatin1String(form.page))
                continue;
            std::string lefts;
            std::optional<int> first;
            bool apart = false;
            for (const char *name : form.fields) {
                const auto *field = page.findChild<QWidget *>(QString::fromLatin1(name));
                if (!field || !field->isVisible())
                    return ::testing::AssertionFailure() << name << " is not shown on " << form.page;
                const int left = field->mapTo(&page, QPoint(0, 0)).x();
                lefts += std::string(" ") + name + "@" + std::to_string(left);
                apart = apart || (first && *first != left);
                first = first.value_or(left);
            }
            if (apart)
                return ::testing::AssertionFailure() << "the fields of " << form.page << " begin apart:" << lefts;
        }
        return ::testing::AssertionSuccess();
    }

    // Whether no two visible controls of `page` cover each other. The parts
    // a control is made of (a spin box's field) count as the control.
    static ::testing::AssertionResult controlsApart(const QWidget &page)
    {
        QList<const QWidget *> controls;
        for (const QWidget *widget : page.findChildren<QWidget *>()) {
            const bool control = qobject_cast<const QLabel *>(widget) || qobject_cast<const QAbstractButton *>(widget)
                || qobject_cast<const QAbstractSpinBox *>(widget) || qobject_cast<const QComboBox *>(widget)
                || qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractItemView *>(widget);
            if (!control || !widget->isVisible() || widget->size().isEmpty())
                continue;
            bool part = false;
            for (const QWidget *holder = widget->parentWidget(); holder && holder != &page && !part;
                 holder = holder->parentWidget())
                part = controls.contains(holder) || qobject_cast<const QAbstractSpinBox *>(holder)
                    || qobject_cast<const QComboBox *>(holder) || qobject_cast<const QAbstractItemView *>(holder)
                    || qobject_cast<const QTabWidget *>(holder);
            if (!part)
                controls.append(widget);
        }
        const auto onPage
            = [&page](const QWidget *widget) { return QRect(widget->mapTo(&page, QPoint(0, 0)), widget->size()); };
        for (qsizetype first = 0; first < controls.size(); ++first) {
            for (qsizetype second = first + 1; second < controls.size(); ++second) {
                const QRect one = onPage(controls.at(first));
                const QRect other = onPage(controls.at(second));
                if (one.intersects(other))
                    return ::testing::AssertionFailure()
                        << controls.at(first)->objectName().toStdString() << " and "
                        << controls.at(second)->objectName().toStdString() << " overlap by "
                        << one.intersected(other).width() << "x" << one.intersected(other).height();
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_P(MainWindowViews, EveryPageIsSeenWithoutScrolling)
{
    auto *top = child<QTabWidget>("pgCtrlTop");
    ASSERT_NE(top, nullptr);
    // The buttons of the rule's and the servers' pages stand in the same
    // columns, as wide as each other.
    const std::initializer_list<const char *> buttonColumns[] = { { "btnScanSetup", "btnLog", "btnHttpServerSetup" },
        { "btnTimeSchedule", "btnAdvanced", "btnFtpSrvSetup" }, { "btnEventManager", "btnInfo", "btnTcpSrvSetup" } };
    std::map<std::string, std::pair<int, int>> seen;
    for (int page = 0; page < top->count(); ++page) {
        top->setCurrentIndex(page);
        save(QStringLiteral("main-%1").arg(top->widget(page)->objectName()));
        for (const auto &column : buttonColumns) {
            for (const char *name : column) {
                if (const auto *button = top->widget(page)->findChild<QWidget *>(QString::fromLatin1(name)))
                    seen[name] = { button->mapTo(window.get(), QPoint(0, 0)).x(), button->width() };
            }
        }
    }
    for (const auto &column : buttonColumns) {
        for (const char *name : column)
            EXPECT_EQ(seen[name], seen[*column.begin()]) << name << " beside " << *column.begin();
    }
    top->setCurrentIndex(1);
    window->selectRule(0);
    const int logMinimum = child<QPlainTextEdit>("mmRunTimeLog")->fontMetrics().lineSpacing() * 4;

    // The source panel alone: every page of it.
    openPanels(true, false);
    auto *input = child<QTabWidget>("pgCtrlInput");
    ASSERT_NE(input, nullptr);
    for (int page = 0; page < input->count(); ++page) {
        if (!input->isTabVisible(page))
            continue;
        input->setCurrentIndex(page);
        // Before the event loop runs again, that is before the next frame.
        EXPECT_TRUE(pagesKeepTheirMinimum()) << "as the tab is shown";
        save(QStringLiteral("source-%1-%2").arg(page).arg(input->widget(page)->objectName()));
        EXPECT_TRUE(pagesKeepTheirMinimum());
    }
    input->setCurrentIndex(0);
    pump();
    for (const char *control : { "edtInput", "btnAddInputWin32", "btnAddInputFtp", "btnOpenInput" })
        EXPECT_TRUE(wholeInView(control));
    EXPECT_TRUE(noPageScrollsSideways());
    EXPECT_GE(child<QPlainTextEdit>("mmRunTimeLog")->height(), logMinimum);

    // The destination panel alone: its buttons to add a destination.
    openPanels(false, true);
    auto *output = child<QTabWidget>("pgCtrlOutput");
    ASSERT_NE(output, nullptr);
    for (int page = 0; page < output->count(); ++page) {
        if (!output->isTabVisible(page))
            continue;
        output->setCurrentIndex(page);
        // Before the event loop runs again, that is before the next frame.
        EXPECT_TRUE(pagesKeepTheirMinimum()) << "as the tab is shown";
        save(QStringLiteral("destination-%1-%2").arg(page).arg(output->widget(page)->objectName()));
        EXPECT_TRUE(pagesKeepTheirMinimum());
    }
    output->setCurrentIndex(0);
    pump();
    for (const char *control :
        { "lbxOutputDestination", "btnAddOutputWin32", "btnAddOutputFtp", "btnAddOutputMail", "btnAddOutputPsc" })
        EXPECT_TRUE(wholeInView(control));
    EXPECT_TRUE(noPageScrollsSideways());
    EXPECT_GE(child<QPlainTextEdit>("mmRunTimeLog")->height(), logMinimum);
    // The list of destinations takes the width the options beside it leave,
    // for its long paths, with no blank band between them.
    const QWidget *options = child<QWidget>("grpOutputDestOptions");
    const QWidget *list = child<QWidget>("lbxOutputDestination");
    EXPECT_LE(
        list->mapTo(window.get(), QPoint(0, 0)).x() - options->mapTo(window.get(), QPoint(options->width(), 0)).x(),
        4 * options->fontMetrics().averageCharWidth());

    // The source opened first, then the destination, as a rule is made:
    // the destination shows its add buttons, the source gives way.
    openPanels(true, false);
    openPanels(true, true);
    for (const char *control : { "btnAddOutputWin32", "btnAddOutputFtp", "btnAddOutputMail", "btnAddOutputPsc" })
        EXPECT_TRUE(wholeInView(control));

    // Both, and none: the log takes what the pages leave, with no gap; the
    // two pages' tabs begin in one column.
    openPanels(true, true);
    save(QStringLiteral("both-panels"));
    const auto leftInWindow
        = [this](const char *name) { return child<QWidget>(name)->mapTo(window.get(), QPoint(0, 0)).x(); };
    EXPECT_EQ(leftInWindow("pgCtrlInput"), leftInWindow("pgCtrlOutput"));
    EXPECT_GE(child<QPlainTextEdit>("mmRunTimeLog")->height(), logMinimum);
    openPanels(false, false);
    save(QStringLiteral("no-panel"));
    auto *split = child<QSplitter>("splitRight");
    ASSERT_NE(split, nullptr);
    const QWidget *setup = child<QWidget>("gbxSetupPages");
    EXPECT_LE(split->sizes().value(0), setup->minimumSizeHint().height());

    // The rule whose source folder is gone says so.
    window->selectRule(1);
    save(QStringLiteral("rule-source-gone"));
}

class BothPanelsOpenAtStart : public MainWindowViews {
protected:
    void SetUp() override
    {
        bothPanelsOpenAtStart = true;
        MainWindowViews::SetUp();
    }
};

// The destination, the later step of making a rule, shows its add buttons;
// the source gives way to its source field.
TEST_P(BothPanelsOpenAtStart, TheDestinationShowsItsAddButtons)
{
    child<QTabWidget>("pgCtrlTop")->setCurrentIndex(1);
    pump();
    save(QStringLiteral("both-open-at-start"));
    for (const char *control :
        { "edtInput", "btnAddOutputWin32", "btnAddOutputFtp", "btnAddOutputMail", "btnAddOutputPsc" })
        EXPECT_TRUE(wholeInView(control));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BothPanelsOpenAtStart, ::testing::ValuesIn(kWindowSizes), [](const ::testing::TestParamInfo<QSize> &info) {
        return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
    });

INSTANTIATE_TEST_SUITE_P(
    Sizes, MainWindowViews, ::testing::ValuesIn(kWindowSizes), [](const ::testing::TestParamInfo<QSize> &info) {
        return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
    });

} // namespace
} // namespace travesko::desktop
