/*
 * Connects a host to the script language. Imports collects host routines, variables, constants and
 * classes into an ImportSet, compile() parses a source against a copy of that set, and Execution
 * runs a compiled program any number of times. Imported variables take the first global slots in
 * the order they were added, so one slot number indexes both the import list and the program's
 * globals. Execution keeps those values between runs.
 */
#include "platform/script/script_engine.h"

#include "platform/script/script_library.h"
#include "platform/script/script_parser.h"

#include <algorithm>
#include <new>

#include <pthread.h>

namespace travesko::script {

Imports::Imports()
    : m_set(std::make_shared<ImportSet>())
{
    // The library goes in first, so a host routine added later under the same name takes its
    // place.
    addStandardLibrary(*this);
}

Status Imports::addFunction(const QString &declaration, HostFunction call)
{
    CompileMessage error;
    std::optional<Heading> h = parseHeading(declaration, &error);
    // A declaration that does not parse registers nothing and returns InvalidArgument with the
    // parser's message.
    if (!h)
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Invalid declaration \"%1\": %2").arg(declaration, messageText(error)));
    auto routine = std::make_shared<HostRoutine>();
    routine->name = h->name;
    routine->params = std::move(h->params);
    routine->result = h->result;
    routine->call = std::move(call);
    // A later declaration of the same name replaces the earlier one (a host's
    // own version of a library routine).
    auto &routines = m_set->routines;
    for (auto &r : routines) {
        if (r->name.compare(routine->name, Qt::CaseInsensitive) == 0) {
            // Replacement keeps the routine's position in the list.
            r = std::move(routine);
            return {};
        }
    }
    routines.push_back(std::move(routine));
    return {};
}

void Imports::addVariable(const QString &name, const TypeRef &type)
{
    // Call order becomes the slot number; a repeated name gets a second slot that variableSlot,
    // searching from the start, never returns.
    m_set->variables.push_back(ImportSet::Variable { name, type });
}

void Imports::addConstant(const QString &name, const TypeRef &type, const Value &value)
{
    m_set->constants.push_back(ImportSet::Constant { name, type, value });
}

void Imports::addClass(std::shared_ptr<const HostClass> hostClass) { m_set->classes.push_back(std::move(hostClass)); }

int Imports::variableSlot(const QString &name) const
{
    for (std::size_t i = 0; i < m_set->variables.size(); ++i) {
        if (m_set->variables[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

CompileResult compile(const QString &source, const Imports &imports)
{
    CompileResult out;
    CompileMessage error;
    try {
        // The imports are copied: a program keeps the set it was compiled against.
        auto set = std::make_shared<const ImportSet>(*imports.set());
        out.program = compileProgram(source, set, error);
    } catch (const std::bad_alloc &) {
        error.text = QStringLiteral("Out of memory");
    }
    // A failed compile yields exactly one message: the error the parser stopped at, or the
    // out-of-memory text.
    if (!out.program)
        out.messages.push_back(error);
    return out;
}

QString messageText(const CompileMessage &message)
{
    // Example: row 3, col 7 and text "Unknown name" give "[Error] (3:7): Unknown name".
    return QStringLiteral("[Error] (%1:%2): %3").arg(message.row).arg(message.col).arg(message.text);
}

QString RunResult::errorText() const
{
    if (ok)
        return {};
    return QStringLiteral("%1 at %2:%3").arg(error.message).arg(error.row).arg(error.col);
}

Execution::Execution(std::shared_ptr<const CompiledProgram> program)
    : m_program(std::move(program))
{
    // A program compiled without imports has no imported slots; each imported variable starts at
    // its type's default value.
    const std::size_t count = m_program->imports ? m_program->imports->variables.size() : 0;
    for (std::size_t i = 0; i < count; ++i)
        m_imported.push_back(defaultValue(m_program->globalTypes[i]));
}

void Execution::set(int slot, const Value &value)
{
    // An out-of-range slot, including -1 from an unknown name, is ignored here and reads back from
    // get as an empty Value.
    if (slot < 0 || static_cast<std::size_t>(slot) >= m_imported.size())
        return;
    const TypeRef &type = m_program->globalTypes[static_cast<std::size_t>(slot)];
    m_imported[static_cast<std::size_t>(slot)] = Convert(value, *type, *type);
}

Value Execution::get(int slot) const
{
    if (slot < 0 || static_cast<std::size_t>(slot) >= m_imported.size())
        return {};
    return m_imported[static_cast<std::size_t>(slot)];
}

void Execution::set(const QString &name, const Value &value) { set(slotOf(name), value); }
Value Execution::get(const QString &name) const { return get(slotOf(name)); }

int Execution::slotOf(const QString &name) const
{
    if (!m_program->imports)
        return -1;
    const auto &vars = m_program->imports->variables;
    for (std::size_t i = 0; i < vars.size(); ++i) {
        if (vars[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

// The end of the calling thread's stack (it grows down), looked up once per
// thread, with room left above it for the host functions a script calls at
// its deepest level (a TLS handshake, a regular expression) and for the
// sanitizers' larger frames. Null when the thread's stack is not known.
const char *stackLimitOfThisThread()
{
    thread_local const char *limit = []() -> const char * {
        pthread_attr_t attributes;
        if (::pthread_getattr_np(::pthread_self(), &attributes) != 0)
            return nullptr;
        void *low = nullptr;
        std::size_t size = 0;
        const int got = ::pthread_attr_getstack(&attributes, &low, &size);
        ::pthread_attr_destroy(&attributes);
        if (got != 0 || low == nullptr)
            return nullptr;
        constexpr std::size_t kReserve = std::size_t(256) << 10;
        // Example: an 8 MiB stack keeps 256 KiB above its low end; a 512 KiB stack keeps only a
        // quarter, 128 KiB.
        return static_cast<const char *>(low) + std::min(kReserve, size / 4);
    }();
    return limit;
}

} // namespace

RunResult Execution::run(const RunOptions &options)
{
    Runtime rt;
    // Taken for the thread calling run(), so the check matches the stack this run actually uses.
    rt.stackLimit = stackLimitOfThisThread();
    rt.limits = options.limits;
    rt.stop = options.stop;
    rt.stopCheck = options.stopCheck;
    rt.host = options.host;
    rt.globals.reserve(m_program->globalTypes.size());
    for (std::size_t i = 0; i < m_program->globalTypes.size(); ++i)
        rt.globals.push_back(i < m_imported.size() ? m_imported[i] : defaultValue(m_program->globalTypes[i]));
    RunResult result;
    try {
        // Initializers run inside the try, so a failing one is reported like any script error and
        // the main block does not run.
        for (const auto &[slot, value] : m_program->initialValues)
            rt.globals[static_cast<std::size_t>(slot)] = value->eval(rt);
        m_program->main.exec(rt);
    } catch (const ScriptError &e) {
        result.ok = false;
        result.error = e;
    } catch (const std::bad_alloc &) {
        result.ok = false;
        // Out of memory is fatal and placed at the last statement position the runtime recorded.
        result.error = ScriptError { QStringLiteral("Out of memory"), rt.row, rt.col, true };
    }
    // Only the imported globals are carried back, after an error as well, so the host sees what
    // the script wrote before it stopped.
    for (std::size_t i = 0; i < m_imported.size(); ++i)
        m_imported[i] = std::move(rt.globals[i]);
    return result;
}

} // namespace travesko::script
