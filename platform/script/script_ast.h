#pragma once
// The checked tree of a compiled script and the run-time state it runs on.
// The parser builds it with every name resolved and every type known, so the
// interpreter (script_eval.cpp) only follows it: no look-ups by name at run time.

#include "platform/script/script_types.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace travesko::script {

// Limits that end a runaway script with an error instead of hanging or
// exhausting its host. Zero for maxSteps means no step limit (a stop request
// still ends the script).
struct RunLimits {
    std::int64_t maxSteps = 0; // loop turns and calls
    int maxDepth = 200; // nested calls of script functions
    qsizetype maxStringLength = qsizetype(64) << 20; // characters of one string
    qsizetype maxArrayLength = qsizetype(16) << 20; // elements of one array or string list
    // Bytes all the string lists and dynamic arrays of one run hold together
    // (each line or element with its overhead): a script that piles up
    // strings ends with an error instead of taking the host's memory.
    std::int64_t maxHeldBytes = std::int64_t(512) << 20;
};

// A run-time error: where it happened and why. `fatal` errors (limits, stop
// requests) pass through the script's own try/except.
struct ScriptError {
    QString message;
    int row = 0;
    int col = 0;
    bool fatal = false;
};

struct Runtime;

struct Node {
    int row = 0;
    int col = 0;
    Node() = default;
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
    virtual ~Node() = default;
};

struct Expr : Node {
    TypeRef type;
    bool constant = false; // made only of literals, constants and pure operators

    virtual Value eval(Runtime &rt) const = 0;
    // The storage of a variable or an array element (var parameters, Inc, SetLength ...).
    virtual Value *ref(Runtime & /*rt*/) const { return nullptr; }
    virtual bool hasAddress() const { return false; }
    // Whether an assignment may store into it (variables, elements, s[i], properties).
    virtual bool assignable() const { return hasAddress(); }
    virtual void assign(Runtime &rt, Value value) const;
};
using ExprPtr = std::unique_ptr<Expr>;

enum class Flow { Normal, Break, Continue, Exit };

struct Stmt : Node {
    virtual Flow exec(Runtime &rt) const = 0;
};
using StmtPtr = std::unique_ptr<Stmt>;

struct Param {
    QString name;
    TypeRef type;
    bool byRef = false; // var / out
};

// A script-declared procedure or function. Slots: parameters, then Result
// (functions), then locals.
struct Function {
    QString name;
    std::vector<Param> params;
    TypeRef result; // Void for a procedure
    std::vector<TypeRef> slotTypes;
    int resultSlot = -1;
    StmtPtr body; // null while only declared (forward)
    int row = 0;
    int col = 0;
};

// What a host function receives: the arguments converted to the declared
// types (a var argument as a reference to write through), and the run.
class HostCall {
public:
    HostCall(Runtime &rt, std::vector<Value> &args)
        : m_rt(rt)
        , m_args(args)
    {
    }
    Runtime &runtime() const { return m_rt; }
    qsizetype count() const { return static_cast<qsizetype>(m_args.size()); }
    // The argument's value (through the reference for a var argument).
    const Value &arg(qsizetype i) const;
    std::int64_t integer(qsizetype i) const { return arg(i).asInt(); }
    double real(qsizetype i) const { return arg(i).asDouble(); }
    bool boolean(qsizetype i) const { return arg(i).asBool(); }
    QString string(qsizetype i) const { return arg(i).asString(); }
    // Writes a var argument; the value is cut to the parameter's type by the caller's store.
    void set(qsizetype i, Value value) const;
    // Ends the script with a run-time error (caught by the script's try/except).
    [[noreturn]] void fail(const QString &message) const;

private:
    Runtime &m_rt;
    std::vector<Value> &m_args;
};

using HostFunction = std::function<Value(HostCall &)>;

struct HostRoutine {
    QString name;
    std::vector<Param> params;
    TypeRef result;
    HostFunction call;
};

struct Runtime {
    std::vector<Value> globals;
    std::vector<Value> *frame = nullptr;
    int depth = 0;
    std::int64_t steps = 0;
    RunLimits limits;
    const std::atomic<bool> *stop = nullptr; // the rule's termination flag
    std::function<bool()> stopCheck; // another stop source (tests, the editor)
    QString exceptionMessage; // of the exception being handled, for GetExceptionMessage
    int row = 0; // position of the statement running, for errors raised by host functions
    int col = 0;
    void *host = nullptr; // the host's context, for its functions
    // The lowest frame address the evaluator may reach on this thread: its
    // stack's end with room left for host functions. Null: not known.
    const char *stackLimit = nullptr;
    // What the run's containers hold (HeldMemory), against limits.maxHeldBytes.
    std::shared_ptr<std::int64_t> heldBytes = std::make_shared<std::int64_t>(0);

    // One step: a loop turn or a call. Ends the script when a limit is reached
    // or a stop was asked.
    void tick(const Node &at) { tick(at.row, at.col); }
    void tick(int atRow, int atCol);
    // Whether a stop was asked, through either source; asks stopCheck.
    bool stopRequested() const;
    // Ends the script when a stop was asked (host functions that wait call it often).
    void checkStop(int atRow, int atCol) const;
    // Ends the script before its nesting of calls and expressions outgrows the
    // thread's stack: the evaluator recurses once per level.
    void checkStack(const Node &at) const
    {
        if (stackLimit && static_cast<const char *>(__builtin_frame_address(0)) < stackLimit)
            failStack(at);
    }
    [[noreturn]] void failStack(const Node &at) const;
    // Sets what a container holds to `bytes`, counting it into this run, and
    // ends the run when all its containers together pass the budget.
    void hold(const Node &at, HeldMemory &held, std::int64_t bytes);
    [[noreturn]] void fail(const Node &at, const QString &message, bool fatal = false) const;
    void checkString(const Node &at, qsizetype length) const { checkString(at.row, at.col, length); }
    void checkString(int atRow, int atCol, qsizetype length) const;
};

} // namespace travesko::script
