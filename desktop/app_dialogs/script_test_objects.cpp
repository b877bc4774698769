/*
 * Defines the four host classes a test run lends its script and binds their instances. TStrings
 * and TMemo objects both hold a pointer to one QStringList, the run's output lines, so Lines,
 * Text, Add and Strings all edit the same list. TForm reaches the editor window through a QPointer
 * and fails the call once the window is gone. TApplication works on the running Qt application.
 * addTestRunObjects must extend the imports before they are compiled against, and
 * bindTestRunObjects fills the variables of the compiled execution before it runs.
 */
#include "desktop/app_dialogs/script_test_objects.h"

#include "platform/script/script_class.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

namespace travesko::desktop {

namespace {

using script::HostCall;
using script::HostClass;
using script::HostMember;
using script::HostObject;
using script::Value;
namespace types = script::types;

// The compiler log a memo and its Lines share.
struct LogObject : HostObject {
    // Not owned: points at the caller's line list, which must outlive the run.
    QStringList *lines = nullptr;
};

struct FormObject : HostObject {
    QPointer<QWidget> form; // gone when the window was closed meanwhile
};

struct ApplicationObject : HostObject { };

// The static_cast relies on self being a LogObject, which holds for every member registered on
// TStrings and TMemo.
QStringList &logOf(HostObject &self) { return *static_cast<LogObject &>(self).lines; }

QWidget &formOf(HostObject &self, HostCall &call)
{
    QWidget *form = static_cast<FormObject &>(self).form;
    // A closed window makes every TForm member fail with this message.
    if (!form)
        call.fail(QStringLiteral("The form no longer exists"));
    return *form;
}

// The log is bound by the run's own limits like a string list.
void checkLines(HostCall &call, qsizetype count)
{
    // The list obeys the same maxArrayLength as the run's arrays, counted in lines.
    if (count > call.runtime().limits.maxArrayLength)
        call.fail(QStringLiteral("List too long (%1 lines)").arg(count));
}

qsizetype lineIndex(HostCall &call, const QStringList &lines)
{
    // The index is 0-based: with three lines, 0 to 2 pass, while 3 and -1 fail.
    const std::int64_t i = call.integer(0);
    if (i < 0 || i >= lines.size())
        call.fail(QStringLiteral("List index out of bounds (%1)").arg(i));
    return static_cast<qsizetype>(i);
}

QString logText(const QStringList &lines)
{
    // Each line is followed by a newline, so ["a","b"] gives "a\nb\n" and an empty list gives "".
    QString text;
    for (const QString &line : lines)
        text += line + QLatin1Char('\n');
    return text;
}

void setLogText(HostCall &call, QStringList &lines, const QString &text)
{
    QStringList split = text.split(u'\n');
    // One trailing empty piece is dropped so a Text round trip is stable: "a\nb\n" splits to
    // ["a","b",""] and becomes ["a","b"]; "\n" becomes [""].
    if (split.size() > 1 && split.last().isEmpty())
        split.removeLast();
    // Empty text means no lines at all, where split would give one empty line.
    if (text.isEmpty())
        split.clear();
    for (QString &line : split) {
        // Windows line endings lose their carriage return.
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    // The limit is checked on the new line count, not the old one.
    checkLines(call, split.size());
    lines = std::move(split);
}

Value clearLog(HostObject &self, HostCall & /*call*/)
{
    logOf(self).clear();
    return {};
}

std::shared_ptr<HostClass> stringsClass()
{
    auto cls = std::make_shared<HostClass>();
    cls->name = QStringLiteral("TStrings");
    const auto add = [](HostObject &self, HostCall &call) {
        QStringList &lines = logOf(self);
        // The limit is checked on the size after appending; the result is the new line's index,
        // e.g. 2 when two lines were there.
        checkLines(call, lines.size() + 1);
        lines.append(call.string(0));
        return Value::fromInt(lines.size() - 1);
    };
    cls->members = {
        HostMember::method(QStringLiteral("Add"), { types::string() }, types::integer(), add),
        HostMember::method(QStringLiteral("Append"), { types::string() }, types::voidType(),
            [add](HostObject &self, HostCall &call) {
                add(self, call);
                return Value();
            }),
        HostMember::method(QStringLiteral("Clear"), {}, types::voidType(), clearLog),
        HostMember::readOnly(QStringLiteral("Count"), types::integer(),
            [](HostObject &self, HostCall &) { return Value::fromInt(logOf(self).size()); }),
        HostMember::readWrite(
            QStringLiteral("Text"), types::string(),
            [](HostObject &self, HostCall &) { return Value::str(logText(logOf(self))); },
            [](HostObject &self, HostCall &call, const Value &value) {
                setLogText(call, logOf(self), value.asString());
            }),
    };
    // Strings is built apart so its Int64 index parameter can be set before it is added.
    HostMember strings = HostMember::readWrite(
        QStringLiteral("Strings"), types::string(),
        [](HostObject &self, HostCall &call) {
            const QStringList &lines = logOf(self);
            return Value::str(lines[lineIndex(call, lines)]);
        },
        [](HostObject &self, HostCall &call, const Value &value) {
            QStringList &lines = logOf(self);
            lines[lineIndex(call, lines)] = value.asString();
        });
    strings.params = { types::integer(script::IntKind::Int64) };
    cls->members.push_back(std::move(strings));
    return cls;
}

std::shared_ptr<HostClass> memoClass(const std::shared_ptr<HostClass> &strings)
{
    auto cls = std::make_shared<HostClass>();
    cls->name = QStringLiteral("TMemo");
    const script::TypeRef stringsType = script::classType(strings);
    cls->members = {
        HostMember::readOnly(QStringLiteral("Lines"), stringsType,
            [](HostObject &self, HostCall &) {
                // Each read of Lines makes a new TStrings object with the memo's list pointer, so
                // edits through it change the same log.
                auto lines = std::make_shared<LogObject>();
                lines->lines = static_cast<LogObject &>(self).lines;
                return Value::object(std::move(lines));
            }),
        *strings->member(QStringLiteral("Text")),
        HostMember::method(QStringLiteral("Clear"), {}, types::voidType(), clearLog),
    };
    return cls;
}

// `get` is the QWidget getter the property reads; `width` tells the setter which side to change.
HostMember formSize(const char *name, int (QWidget::*get)() const, bool width)
{
    return HostMember::readWrite(
        QLatin1String(name), types::integer(),
        [get](HostObject &self, HostCall &call) { return Value::fromInt((formOf(self, call).*get)()); },
        [width](HostObject &self, HostCall &call, const Value &value) {
            QWidget &form = formOf(self, call);
            // Clamped to 0..QWIDGETSIZE_MAX before narrowing to int, so -5 becomes 0 and a huge
            // value cannot wrap.
            const int size = static_cast<int>(std::clamp<std::int64_t>(value.asInt(), 0, QWIDGETSIZE_MAX));
            if (width)
                form.resize(size, form.height());
            else
                form.resize(form.width(), size);
        });
}

std::shared_ptr<HostClass> formClass()
{
    auto cls = std::make_shared<HostClass>();
    cls->name = QStringLiteral("TForm");
    cls->members = {
        HostMember::readWrite(
            QStringLiteral("Caption"), types::string(),
            [](HostObject &self, HostCall &call) { return Value::str(formOf(self, call).windowTitle()); },
            [](HostObject &self, HostCall &call, const Value &value) {
                formOf(self, call).setWindowTitle(value.asString());
            }),
        formSize("Width", &QWidget::width, true),
        formSize("Height", &QWidget::height, false),
    };
    return cls;
}

std::shared_ptr<HostClass> applicationClass()
{
    auto cls = std::make_shared<HostClass>();
    cls->name = QStringLiteral("TApplication");
    cls->members = {
        HostMember::readWrite(
            QStringLiteral("Title"), types::string(),
            [](HostObject &, HostCall &) { return Value::str(QGuiApplication::applicationDisplayName()); },
            [](HostObject &, HostCall &, const Value &value) {
                QGuiApplication::setApplicationDisplayName(value.asString());
            }),
        HostMember::readOnly(QStringLiteral("ExeName"), types::string(),
            [](HostObject &, HostCall &) { return Value::str(QCoreApplication::applicationFilePath()); }),
        // Lets the window answer during a long test run; a stop asked
        // meanwhile ends the script here.
        HostMember::method(QStringLiteral("ProcessMessages"), {}, types::voidType(),
            [](HostObject &, HostCall &call) {
                QCoreApplication::processEvents();
                // Checks for a stop at the call's own row and column, so a stop ends the script at
                // this call.
                call.runtime().checkStop(call.runtime().row, call.runtime().col);
                return Value();
            }),
    };
    return cls;
}

} // namespace

void addTestRunObjects(script::Imports &imports)
{
    const std::shared_ptr<HostClass> strings = stringsClass();
    const std::shared_ptr<HostClass> memo = memoClass(strings);
    const std::shared_ptr<HostClass> form = formClass();
    const std::shared_ptr<HostClass> application = applicationClass();
    for (const auto &cls : { strings, memo, form, application })
        imports.addClass(cls);
    // Only declared here; the script sees nil until bindTestRunObjects gives them values.
    imports.addVariable(QStringLiteral("Application"), script::classType(application));
    imports.addVariable(QStringLiteral("Self"), script::classType(form));
    imports.addVariable(QStringLiteral("psMemoCOMPILER"), script::classType(memo));
}

void bindTestRunObjects(script::Execution &run, QStringList &log, QWidget *form)
{
    // The memo points at `log` itself, so script writes change the caller's list.
    auto memo = std::make_shared<LogObject>();
    memo->lines = &log;
    auto window = std::make_shared<FormObject>();
    window->form = form;
    // A fresh ApplicationObject each time; it carries no state of its own.
    run.set(QStringLiteral("Application"), Value::object(std::make_shared<ApplicationObject>()));
    run.set(QStringLiteral("Self"), Value::object(std::move(window)));
    run.set(QStringLiteral("psMemoCOMPILER"), Value::object(std::move(memo)));
}

} // namespace travesko::desktop
