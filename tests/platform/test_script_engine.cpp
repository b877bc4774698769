// The script engine: a table of programs with the output they must print or
// the error (with row and column) they must give; semantics pinned against
// compiled Pascal (1-based strings, 32-bit wrap-around, div/mod toward zero,
// half-to-even rounding); the limits that end a runaway script.

#include "platform/script/script_class.h"
#include "platform/script/script_engine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace travesko::script;

namespace {

// What one run produced. Tests compare both fields exactly, so a script that prints the right
// lines but also fails still fails the test. A script that prints nothing and succeeds gives two
// empty strings.
struct Outcome {
    QString output; // lines printed, each ended by "\n"
    QString error; // compile message or run-time error text; empty when none
};

// Builds the imports every test script compiles against: a Print procedure and an Integer host
// variable psExitCode. The Print lambda keeps the sink pointer, so the QString it points to must
// outlive every run that calls Print. The EXPECT makes a refused declaration fail the test instead
// of leaving Print undeclared.
Imports testImports(QString *sink)
{
    Imports imports;
    const auto print = [sink](HostCall &c) {
        *sink += c.string(0) + QLatin1Char('\n');
        // Print is a procedure, so it gives back an empty Value.
        return Value();
    };
    EXPECT_TRUE(imports.addFunction(QStringLiteral("procedure Print(const S: string);"), print).ok());
    // Only the name and type are declared here. Each Execution sets its value with set() and reads
    // it with get().
    imports.addVariable(QStringLiteral("psExitCode"), types::integer());
    return imports;
}

// Compiles and runs once with fresh imports and a fresh sink. On a compile failure only the first
// message is returned, as messageText formats it ("[Error] (row:col): text"), and the output is
// empty. On a run the output is whatever Print produced, and the error is errorText(), which the
// table expects to be empty on success.
Outcome runScript(const QString &source, const RunOptions &options = {})
{
    QString output;
    const Imports imports = testImports(&output);
    const CompileResult compiled = compile(source, imports);
    if (!compiled.ok())
        return { {}, messageText(compiled.messages.front()) };
    // Execution keeps its own state for this run. The sink `output` stays alive until after the
    // run returns, which the Print lambda needs.
    Execution run(compiled.program);
    const RunResult result = run.run(options);
    return { output, result.errorText() };
}

// One row of the table. Empty output or error means none is expected. Rows with fpc set are also
// built by Free Pascal in the differential test; other rows are checked against the engine only.
struct Case {
    const char *name;
    const char *source;
    const char *output;
    const char *error;
    // The row's source is added after a fixed prelude, so a flagged row cannot start with a
    // program header.
    bool fpc = false; // also compiled by fpc in Delphi mode, which must print the same
};

// Programs and what they print, checked against Free Pascal in Delphi mode
// (the differential test below runs the same table through fpc when it is installed).
const Case kCases[] = {
    { "hello", "begin Print('Hello'); end.", "Hello\n", "", true },
    { "program header and comments",
        "program X; // a comment\n{ block } (* old style *)\nbegin Print('a' + #65 + #$42 + 'it''s'); end.",
        "aABit's\n", "" },
    { "div and mod toward zero",
        "begin Print(IntToStr(-7 div 2) + ' ' + IntToStr(-7 mod 2) + ' ' + IntToStr(7 div -2) + ' ' + IntToStr(7 mod "
        "-2)); end.",
        "-3 -1 -3 1\n", "", true },
    { "32-bit wrap-around", "var i: Integer; begin i := 2147483647; i := i + 1; Print(IntToStr(i)); end.",
        "-2147483648\n", "", true },
    { "cardinal wrap", "var c: Cardinal; begin c := 0; c := c - 1; Print(IntToStr(c)); end.", "4294967295\n", "",
        true },
    { "byte wrap", "var b: Byte; begin b := 250; b := b + 10; Print(IntToStr(b)); end.", "4\n", "", true },
    { "int64 arithmetic", "var x: Int64; begin x := 3000000000; x := x * 3; Print(IntToStr(x)); end.", "9000000000\n",
        "", true },
    { "banker's rounding",
        "begin Print(IntToStr(Round(2.5)) + ' ' + IntToStr(Round(3.5)) + ' ' + IntToStr(Round(-2.5)) + ' ' + "
        "IntToStr(Round(2.6))); end.",
        "2 4 -2 3\n", "", true },
    { "trunc", "begin Print(IntToStr(Trunc(-2.7)) + ' ' + IntToStr(Trunc(2.7))); end.", "-2 2\n", "", true },
    { "copy clamps out of range",
        "begin Print('[' + Copy('abcdef', 0, 2) + '][' + Copy('abcdef', 5, 10) + '][' + Copy('abcdef', 9, 1) + '][' + "
        "Copy('abc', 2, -1) + ']'); end.",
        "[ab][ef][][]\n", "", true },
    { "1-based string index and delete/insert",
        "var s: string; begin s := 'hello'; s[1] := 'H'; Delete(s, 2, 1); Insert('EE', s, 2); Print(s + ' ' + "
        "s[Length(s)]); end.",
        "HEEllo o\n", "", true },
    { "pos", "begin Print(IntToStr(Pos('lo', 'hello')) + IntToStr(Pos('x', 'hello'))); end.", "40\n", "", true },
    { "shl shr on 32 bits",
        "begin Print(IntToStr(1 shl 31) + ' ' + IntToStr((-1) shr 28) + ' ' + IntToStr(1 shl 32)); end.",
        "-2147483648 15 1\n", "" },
    { "boolean short circuit",
        "var s: string; begin s := ''; if (Length(s) > 0) and (s[1] = 'x') then Print('yes') else Print('no'); end.",
        "no\n", "", true },
    { "for, while, repeat, break, continue",
        "var i, n: Integer; begin n := 0; for i := 1 to 10 do begin if i = 3 then continue; if i = 6 then break; n := "
        "n + i; end;"
        " while n < 100 do n := n * 2; repeat n := n - 1 until n mod 7 = 0; Print(IntToStr(n)); end.",
        "189\n", "", true },
    { "for downto and empty range",
        "var i: Integer; s: string; begin for i := 3 downto 1 do s := s + IntToStr(i); for i := 5 to 1 do s := s + "
        "'x'; Print(s); end.",
        "321\n", "", true },
    { "case with ranges, strings and else",
        "procedure P(n: Integer); begin case n of 1: Print('one'); 2, 3: Print('few'); 4..9: Print('some'); else "
        "Print('many'); end; end;\n"
        "begin P(1); P(3); P(7); P(42); case 'b' of 'a': Print('A'); 'b': Print('B'); end; end.",
        "one\nfew\nsome\nmany\nB\n", "", true },
    { "case on strings",
        "var s: string; begin s := 'x' + 'y'; case s of 'ab': Print('AB'); 'xy': Print('XY'); end; end.", "XY\n", "" },
    { "functions, var and const parameters, recursion",
        "function Fact(n: Integer): Int64; begin if n <= 1 then Result := 1 else Result := n * Fact(n - 1); end;\n"
        "procedure Twice(var x: Integer; const by: Integer); begin x := x * by; end;\n"
        "function Old(a: Integer): Integer; begin Old := a + 1; end;\n"
        "var v: Integer; begin v := 21; Twice(v, 2); Print(IntToStr(Fact(20)) + ' ' + IntToStr(v) + ' ' + "
        "IntToStr(Old(1))); end.",
        "2432902008176640000 42 2\n", "", true },
    { "exit with and without a value",
        "function F(n: Integer): string; begin if n < 0 then Exit('neg'); Result := 'pos'; end;\n"
        "procedure P; begin Print('a'); Exit; Print('b'); end; begin P; Print(F(-1) + F(1)); end.",
        "a\nnegpos\n", "", true },
    { "forward declaration",
        "function IsEven(n: Integer): Boolean; forward;\n"
        "function IsOdd(n: Integer): Boolean; begin if n = 0 then Result := False else Result := IsEven(n - 1); end;\n"
        "function IsEven(n: Integer): Boolean; begin if n = 0 then Result := True else Result := IsOdd(n - 1); end;\n"
        "begin if IsEven(10) then Print('even'); end.",
        "even\n", "", true },
    { "constants, types, static and dynamic arrays",
        "const N = 3; Greeting = 'hi';\ntype TNames = array of string;\n"
        "var a: array[1..N] of Integer; b: TNames; m: array[0..1, 0..1] of Integer; i: Integer; s: string;\n"
        "begin for i := 1 to N do a[i] := i * i; SetArrayLength(b, 2); b[0] := Greeting; b[1] := 'there';\n"
        " m[1, 1] := 7; s := ''; for i := Low(a) to High(a) do s := s + IntToStr(a[i]);\n"
        " Print(s + ' ' + b[0] + b[1] + ' ' + IntToStr(GetArrayLength(b)) + IntToStr(Length(a)) + ' ' + "
        "IntToStr(m[1][1])); end.",
        "149 hithere 23 7\n", "" },
    { "static arrays are values, dynamic arrays references",
        "var a, b: array[0..1] of Integer; c, d: array of Integer;\n"
        "begin a[0] := 1; b := a; b[0] := 2; SetLength(c, 1); c[0] := 1; d := c; d[0] := 2; Print(IntToStr(a[0]) + "
        "IntToStr(c[0])); end.",
        "12\n", "", true },
    { "set membership",
        "var c: Char; begin c := 'k'; if c in ['a'..'m', 'z'] then Print('in'); if not (5 in [1, 2]) then "
        "Print('out'); end.",
        "in\nout\n", "", true },
    { "try except and finally",
        "var n: Integer; begin n := 0;\n try n := 10 div n; except Print('caught: ' + GetExceptionMessage); end;\n"
        " try try RaiseException(erCustomError, 'boom'); finally Print('finally'); end; except "
        "Print(GetExceptionMessage); end;\n"
        " try raise Exception.Create('own'); except Print(GetExceptionMessage); end; end.",
        "caught: Division by zero\nfinally\nboom\nown\n", "" },
    { "standard string functions",
        "begin Print(UpperCase('abc') + LowerCase('DEF') + '|' + Trim('  x  ') + '|' + PadL('7', 3) + PadZ('7', 3) + "
        "PadR('a', 2) + '|'"
        " + StringOfChar('-', 3) + IntToStr(StrToIntDef('x', 5)) + IntToStr(StrToInt('$10'))); end.",
        "ABCdef|x|  7007a |---516\n", "" },
    { "format and float text",
        "begin Print(Format('%d|%5d|%-3s|%.2f|%x|%s', [42, 7, 'ab', 3.14159, 255, 'z'])); Print(FloatToStr(1.5) + ' ' "
        "+ FloatToStr(100) + ' ' + FloatToStr(1e20)); end.",
        "42|    7|ab |3.14|FF|z\n1.5 100 1E20\n", "" },
    { "string list",
        "var l: TStringList; begin l := TStringList.Create; try l.Add('pear'); l.Add('Apple'); l.Add('fig'); l.Sort;\n"
        " Print(l.CommaText + ' ' + IntToStr(l.Count) + ' ' + l[0] + ' ' + IntToStr(l.IndexOf('FIG')));\n"
        " l.Values['k'] := 'v'; Print(l.Values['k'] + l.Names[3]); l.Text := 'a' + #13#10 + 'b'; "
        "Print(IntToStr(l.Count)); finally l.Free; end; end.",
        "Apple,fig,pear 3 Apple 1\nvk\n2\n", "" },
    { "dates",
        "var y, m, d: Word; t: TDateTime; begin t := EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 0, 0); DecodeDate(t, "
        "y, m, d);\n"
        " Print(IntToStr(y) + '-' + IntToStr(m) + '-' + IntToStr(d) + ' ' + FormatDateTime('yyyy-mm-dd hh:nn', t) + ' "
        "' + IntToStr(DayOfWeek(t))"
        " + ' ' + IntToStr(DateTimeToUnix(EncodeDate(1970, 1, 2)))); end.",
        "2024-2-29 2024-02-29 13:05 5 86400\n", "" },
    { "char ordinals and casts",
        "var c: Char; begin c := Chr(Ord('a') + 1); Print(c + IntToStr(Integer('A')) + Char(67)); end.", "b65C\n", "",
        true },
    { "imported variable", "begin psExitCode := 2; Print(IntToStr(psExitCode)); end.", "2\n", "" },
    // Compile errors, with their row and column.
    { "unknown identifier", "begin\n  Foo := 1;\nend.", "", "[Error] (2:3): Unknown identifier 'Foo'" },
    { "missing semicolon", "var i: Integer;\nbegin\n  i := 1\n  i := 2;\nend.", "",
        "[Error] (4:3): ';' expected but 'i' found" },
    { "type mismatch", "var i: Integer;\nbegin\n  i := 'x';\nend.", "",
        "[Error] (3:8): Type mismatch: Integer expected but Char found" },
    { "wrong argument count", "begin\n  Print('a', 'b');\nend.", "",
        "[Error] (2:3): Wrong number of arguments for 'Print': 1 expected, 2 given" },
    { "unterminated string", "begin\n  Print('abc);\nend.", "", "[Error] (2:9): Unterminated string" },
    { "missing final dot", "begin end", "", "[Error] (1:10): '.' expected but end of file found" },
    { "break outside a loop", "begin\n break;\nend.", "", "[Error] (2:2): 'break' outside a loop" },
    { "var argument needs a variable", "begin Delete('abc', 1, 1); end.", "",
        "[Error] (1:14): Variable of type String expected for var parameter 'S'" },
    // Run-time errors stop the script with a position.
    { "division by zero", "var i: Integer;\nbegin\n  i := 0;\n  Print(IntToStr(5 div i));\nend.", "",
        "Division by zero at 4:20" },
    { "string index out of range", "var s: string; begin s := 'ab';\n Print(s[3]); end.", "",
        "Index out of range (3) at 2:9" },
    { "array index out of range", "var a: array of Integer; begin SetLength(a, 2);\n a[2] := 1; end.", "",
        "Index out of range (2) at 2:3" },
    { "nil object", "var l: TStringList; begin\n l.Add('x'); end.", "",
        "Access to an object that was not created or already freed at 2:4" },
    { "StrToInt of a word", "begin\n Print(IntToStr(StrToInt('abc'))); end.", "",
        "'abc' is not a valid integer value at 2:17" },
};

// Parameterised fixture: gtest creates one OutputOrError test for each kCases row.
class ScriptCases : public ::testing::TestWithParam<Case> { };

TEST_P(ScriptCases, OutputOrError)
{
    // The row is copied out of kCases by gtest. Its char pointers still point at the string
    // literals in the table.
    const Case &c = GetParam();
    const Outcome out = runScript(QString::fromUtf8(c.source));
    // Compared as std::string so a mismatch prints both texts in full.
    EXPECT_EQ(out.error.toStdString(), c.error);
    EXPECT_EQ(out.output.toStdString(), c.output);
}

// Turns a row name into a gtest test name, which may hold only letters, digits and underscores.
// Every other character becomes '_', so "banker's rounding" becomes "banker_s_rounding". Names
// must stay distinct after this mapping, since gtest rejects duplicates. The cast to unsigned char
// keeps isalnum defined for bytes above 127.
std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    std::string name;
    for (const char *p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// Produces tests named Table/ScriptCases.OutputOrError/<caseName>.
INSTANTIATE_TEST_SUITE_P(Table, ScriptCases, ::testing::ValuesIn(kCases), caseName);

// The same programs compiled by Free Pascal in Delphi mode must print the same.
TEST(ScriptDifferential, SameOutputAsFreePascal)
{
    // findExecutable searches PATH. A machine without fpc skips the test instead of failing it.
    const QString fpc = QStandardPaths::findExecutable(QStringLiteral("fpc"));
    if (fpc.isEmpty())
        GTEST_SKIP() << "fpc (fp-compiler) is not installed";
    // One folder serves every row. p.pas and the built program p are overwritten for each case.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : kCases) {
        if (!c.fpc)
            continue;
        // Adds the row name to any failure reported inside this loop iteration.
        SCOPED_TRACE(c.name);
        const QString program = dir.filePath(QStringLiteral("p.pas"));
        QFile file(program);
        // Truncate keeps a longer earlier program from leaving text past the end of a shorter one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Prelude for fpc: Delphi mode with long strings ($H+), SysUtils for IntToStr and the
        // like, and a Print that ends every line with WriteLn. This matches the "\n" the test sink
        // appends.
        file.write("{$mode delphi}{$H+}\nuses SysUtils;\nprocedure Print(const S: string); begin WriteLn(S); end;\n");
        file.write(c.source);
        file.close();
        QProcess build;
        build.setWorkingDirectory(dir.path());
        // -v0 silences fpc's messages. fpc names the program after the source file, so p.pas is
        // built into p in the working directory.
        build.start(fpc, { QStringLiteral("-v0"), QStringLiteral("p.pas") });
        ASSERT_TRUE(build.waitForFinished(120000));
        // On a failed build the process's output is shown with the failure.
        ASSERT_EQ(build.exitCode(), 0) << build.readAll().toStdString();
        QProcess run;
        run.start(dir.filePath(QStringLiteral("p")), {});
        ASSERT_TRUE(run.waitForFinished(30000));
        // Both the native program and the engine are held to the table's text, not just to each
        // other. A change in either one fails against the expected output.
        EXPECT_EQ(QString::fromUtf8(run.readAllStandardOutput()).toStdString(), c.output);
        EXPECT_EQ(runScript(QString::fromUtf8(c.source)).output.toStdString(), c.output);
    }
}

// --- Limits: a runaway script ends with an error, whatever it catches.

TEST(ScriptLimits, StepLimitEndsAnEndlessLoopThroughTryExcept)
{
    // The inner `while True do ;` never ends, and the outer loop would restart it after any caught
    // exception. The run can only end if the step limit goes past the script's try/except.
    RunOptions options;
    options.limits.maxSteps = 10000;
    const Outcome out = runScript(
        QStringLiteral("begin\n while True do\n try\n  while True do ;\n except\n  Print('caught');\n end;\nend."),
        options);
    // Row 4, column 3 is the inner while. The empty output shows that 'caught' was never printed.
    EXPECT_EQ(out.error.toStdString(), "Script stopped after 10000 steps (step limit) at 4:3");
    EXPECT_TRUE(out.output.isEmpty());
}

TEST(ScriptLimits, StopFlagEndsARunningScript)
{
    // Run.stop points at this flag, which the engine reads during the run. The stopper thread must
    // be joined before the flag goes out of scope.
    std::atomic<bool> stop { false };
    RunOptions options;
    options.stop = &stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    // Global i starts at zero, so Inc never fails and only the stop can end the loop. Column 23 is
    // where `repeat` starts.
    const Outcome loop = runScript(QStringLiteral("var i: Integer; begin repeat Inc(i) until False; end."), options);
    stopper.join();
    EXPECT_EQ(loop.error.toStdString(), "Script stopped on request at 1:23");
    // Sleep looks at the flag while it waits.
    const Outcome sleep = runScript(QStringLiteral("begin Sleep(100000000); end."), options);
    EXPECT_EQ(sleep.error.toStdString(), "Script stopped on request at 1:7");
}

TEST(ScriptLimits, RecursionStringAndArraySizes)
{
    // R calls itself without end. The 200-call limit ends it at the call inside R's body, row 1,
    // column 20.
    EXPECT_EQ(runScript(QStringLiteral("procedure R; begin R; end;\nbegin R; end.")).error.toStdString(),
        "Too many nested calls (limit 200) at 1:20");
    // One RunOptions carries the low string and array limits for the next three scripts.
    RunOptions small;
    small.limits.maxStringLength = 1000;
    small.limits.maxArrayLength = 1000;
    // s doubles 1, 2, 4, …, 512, 1024. The first length over 1000 is 1024, which the message
    // reports. Column 48 is the `:=` of the doubling assignment.
    EXPECT_EQ(runScript(QStringLiteral("var s: string; begin s := 'x'; while True do s := s + s; end."), small)
                  .error.toStdString(),
        "String too long (1024 characters, limit 1000) at 1:48");
    // 5000 is asked for in one step and is refused at the SetLength call, column 32.
    EXPECT_EQ(
        runScript(QStringLiteral("var a: array of Integer; begin SetLength(a, 5000); end."), small).error.toStdString(),
        "Array too long (5000 elements) at 1:32");
    EXPECT_EQ(
        runScript(
            QStringLiteral("var l: TStringList; begin l := TStringList.Create; while True do l.Add('x'); end."), small)
            .error.toStdString(),
        "List too long (1001 lines) at 1:68");
    // The parser's own nesting has a limit too.
    const QString deep = QStringLiteral("begin Print(IntToStr(%1 1 %2)); end.")
                             .arg(QString(5000, QLatin1Char('(')), QString(5000, QLatin1Char(')')));
    // 5000 open parentheses are refused while parsing, long before the last one is read. The
    // script never runs.
    EXPECT_EQ(runScript(deep).error.toStdString(), "[Error] (1:120): Nesting too deep (limit 200)");
}

// Runs `source` on a thread with a stack of `stackBytes` (a worker pool's).
Outcome runOnSmallStack(const QString &source, std::size_t stackBytes, const RunOptions &options = {})
{
    // Holds the copied inputs and the result. It lives on the caller's stack and is touched by the
    // new thread only until pthread_join returns.
    struct Job {
        QString source;
        RunOptions options;
        Outcome out;
    } job { source, options, {} };
    // std::thread cannot choose its stack size, so a raw pthread with a set stack size is used.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread {};
    // The lambda captures nothing, so it converts to the plain function pointer pthread_create
    // needs.
    const int started = pthread_create(
        &thread, &attributes,
        [](void *argument) -> void * {
            auto *j = static_cast<Job *>(argument);
            j->out = runScript(j->source, j->options);
            return nullptr;
        },
        &job);
    // The attributes are only read when the thread is created, so they can be released before the
    // join.
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(started, 0);
    // If the thread did not start, the EXPECT has already failed, and job.out is returned empty.
    if (started == 0)
        pthread_join(thread, nullptr);
    return job.out;
}

// Only compared as a prefix, since the message may continue after this text.
const char kStackError[] = "Calls and expressions nested too deeply for the stack";

TEST(ScriptLimits, NestingIsBoundedByTheStackItRunsOn)
{
    // 2 << 20 bytes is a 2 MiB stack.
    constexpr std::size_t kPoolStack = std::size_t(2) << 20;
    // 200 calls, each the sum of 45 strings: within the call limit, but
    // thousands of evaluator frames deep. It either fits or ends with an
    // error; the thread's stack never overflows.
    QString sum = QStringLiteral("F(n - 1)");
    // Gives F(n - 1) followed by 44 " + 'x'" terms, 45 terms in all.
    for (int i = 0; i < 44; ++i)
        sum += QStringLiteral(" + 'x'");
    const Outcome recursive = runOnSmallStack(
        QStringLiteral("function F(n: Integer): string;\nbegin\n if n = 0 then Result := '' else Result := %1;\nend;\n"
                       "begin Print(IntToStr(Length(F(199)))); end.")
            .arg(sum),
        kPoolStack);
    // Each of the 199 non-zero levels adds 44 characters, so F(199) has 199 × 44 = 8756
    // characters. Main plus F(199) down to F(0) is 200 calls.
    if (recursive.error.isEmpty())
        EXPECT_EQ(recursive.output, QStringLiteral("8756\n"));
    else
        EXPECT_TRUE(recursive.error.startsWith(QLatin1String(kStackError))) << qPrintable(recursive.error);

    // One expression of 20000 terms needs far more than the thread has.
    QString chain = QStringLiteral("s");
    // 20001 terms in one expression. The stack error stops the run before Print runs, so the
    // output stays empty.
    for (int i = 0; i < 20000; ++i)
        chain += QStringLiteral(" + s");
    const Outcome deep = runOnSmallStack(
        QStringLiteral("var s: string; begin s := 'a'; Print(IntToStr(Length(%1))); end.").arg(chain), kPoolStack);
    EXPECT_TRUE(deep.error.startsWith(QLatin1String(kStackError))) << qPrintable(deep.error);
    EXPECT_TRUE(deep.output.isEmpty());
    // A stack error passes through the script's own try/except.
    const Outcome caught = runOnSmallStack(
        QStringLiteral(
            "var s: string; begin s := 'a'; try Print(IntToStr(Length(%1))); except Print('caught'); end; end.")
            .arg(chain),
        kPoolStack);
    // The error must reach the host even though the script catches exceptions. An empty output
    // shows that 'caught' was never printed.
    EXPECT_TRUE(caught.error.startsWith(QLatin1String(kStackError))) << qPrintable(caught.error);
    EXPECT_TRUE(caught.output.isEmpty());
}

// A stop asked only through stopCheck (the rule's question) ends a long
// Sleep at once, not after 1024 of its 50 ms slices.
TEST(ScriptLimits, StopQuestionEndsALongSleepPromptly)
{
    std::atomic<bool> stop { false };
    RunOptions options;
    // Only the callback is given here; options.stop stays unset. The engine must ask stopCheck on
    // its own.
    options.stopCheck = [&stop] { return stop.load(); };
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    // steady_clock is used so a change to the wall clock cannot distort the measured time.
    const auto started = std::chrono::steady_clock::now();
    // 600000 ms is ten minutes. The stop comes after about 200 ms.
    const Outcome out = runScript(QStringLiteral("begin Sleep(600000); end."), options);
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    EXPECT_EQ(out.error.toStdString(), "Script stopped on request at 1:7");
    EXPECT_LT(took, std::chrono::seconds(20)); // 51 s when only every 1024th slice asked
}

// Files that are not regular files are refused, not waited on or read without end.
TEST(ScriptLimits, LoadFromFileRefusesSpecialFiles)
{
    QTemporaryDir dir;
    // The FIFO exists, but no writer ever sends data through it.
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A writer that comes late: a reader that waited would get an empty list.
    std::atomic<bool> done { false };
    // Waits up to 3 s, or less if the engine has already answered, then tries to open the write
    // end. A non-blocking write open succeeds only while a reader has the FIFO open. Opening and
    // closing it at once gives such a reader end of file and an empty list. A reader that blocked
    // is released this way, so the test ends instead of hanging and fails on the error text.
    std::thread writer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < 500 && !done; ++i) {
            // O_NONBLOCK keeps this open from waiting for a reader. Without a reader it fails at
            // once, and the loop retries every 10 ms up to 500 times.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const QString load = QStringLiteral(
        "var l: TStringList; begin l := TStringList.Create; l.LoadFromFile('%1'); Print('read'); end.");
    const Outcome fromFifo = runScript(load.arg(fifo));
    // Set after the run so the writer stops early once the engine has refused the FIFO without
    // opening it.
    done = true;
    writer.join();
    EXPECT_EQ(fromFifo.error.toStdString(),
        QStringLiteral("Cannot open file \"%1\": not a regular file at 1:54").arg(fifo).toStdString());
    RunOptions small;
    small.limits.maxStringLength = 1000;
    // /dev/zero is a device, so the same regular-file check refuses it before any read.
    const Outcome fromZero = runScript(load.arg(QStringLiteral("/dev/zero")), small);
    EXPECT_EQ(fromZero.error.toStdString(), "Cannot open file \"/dev/zero\": not a regular file at 1:54");
    // A regular file larger than a string may be is refused before it is read.
    const QString big = dir.filePath(QStringLiteral("big.txt"));
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 2000 bytes is more than the 1000-character string limit, so the size check refuses the file
    // before it is read.
    f.write(QByteArray(2000, 'x'));
    f.close();
    EXPECT_EQ(runScript(load.arg(big), small).error.toStdString(),
        QStringLiteral("File \"%1\" is too large at 1:54").arg(big).toStdString());
}

// All the lists and arrays of one run share one memory budget; what a run
// frees is given back.
TEST(ScriptLimits, ARunHasOneMemoryBudget)
{
    RunOptions options;
    // 1 << 20 is a 1 MiB budget shared by the whole run.
    options.limits.maxHeldBytes = 1 << 20;
    // 1000 strings of 10000 characters: 20 MB in one list.
    const Outcome list
        = runScript(QStringLiteral("var l: TStringList; i: Integer; begin l := TStringList.Create;\n"
                                   "for i := 1 to 1000 do l.Add(StringOfChar('x', 10000)); Print('kept'); end."),
            options);
    // An empty output shows that the run ended inside the loop, before Print.
    EXPECT_TRUE(list.error.startsWith(QLatin1String("Out of script memory"))) << qPrintable(list.error);
    EXPECT_TRUE(list.output.isEmpty());
    // Spread over many lists, still one budget.
    const Outcome lists = runScript(
        QStringLiteral(
            "var a: array of TStringList; i: Integer; begin SetLength(a, 1000);\n"
            "for i := 0 to 999 do begin a[i] := TStringList.Create; a[i].Text := StringOfChar('x', 10000); end;"
            " Print('kept'); end."),
        options);
    EXPECT_TRUE(lists.error.startsWith(QLatin1String("Out of script memory"))) << qPrintable(lists.error);
    // Strings in an array count too.
    const Outcome array = runScript(QStringLiteral("var a: array of string; i: Integer; begin SetLength(a, 1000);\n"
                                                   "for i := 0 to 999 do a[i] := StringOfChar('x', 10000); end."),
        options);
    EXPECT_TRUE(array.error.startsWith(QLatin1String("Out of script memory"))) << qPrintable(array.error);
    // Freed or cleared lists give their part back.
    const Outcome reused = runScript(
        QStringLiteral(
            "var l: TStringList; i: Integer; begin\n"
            "for i := 1 to 100 do begin l := TStringList.Create; l.Add(StringOfChar('x', 100000)); l.Free; end;\n"
            "l := TStringList.Create; for i := 1 to 100 do begin l.Add(StringOfChar('x', 100000)); l.Clear; end;"
            " Print('done'); end."),
        options);
    EXPECT_EQ(reused.error.toStdString(), "");
    EXPECT_EQ(reused.output, QStringLiteral("done\n"));
}

// --- The front a host uses: a compiled program runs many times, imports keep their values.

TEST(ScriptEngine, CompiledOnceRunManyTimes)
{
    QString output;
    // Imports is not const here: addFunction is called on it again below.
    Imports imports = testImports(&output);
    const CompileResult compiled
        = compile(QStringLiteral("var n: Integer; begin n := n + 1; psExitCode := psExitCode * 10 + n; end."), imports);
    ASSERT_TRUE(compiled.ok());
    Execution run(compiled.program);
    // The host sets the imported variable before the first run.
    run.set(QStringLiteral("psExitCode"), Value::fromInt(4));
    ASSERT_TRUE(run.run({}).ok);
    // First run: n goes 0 → 1 and psExitCode becomes 4 × 10 + 1 = 41.
    EXPECT_EQ(run.get(QStringLiteral("psExitCode")).asInt(), 41);
    ASSERT_TRUE(run.run({}).ok); // the script's own globals start again at zero
    // The import kept 41 and n started again at 0, so 41 × 10 + 1 = 411. 412 would mean n had kept
    // its value of 1.
    EXPECT_EQ(run.get(QStringLiteral("psExitCode")).asInt(), 411);
    // A bad declaration is refused with its position.
    const travesko::Status bad
        = imports.addFunction(QStringLiteral("function X(: Integer;"), [](HostCall &) { return Value(); });
    ASSERT_FALSE(bad.ok());
    // Column 12 is the ':' where a parameter name was expected.
    EXPECT_TRUE(bad.error().message.contains(QStringLiteral("(1:12)")));
}

// A class the host lends: its object is the host's, reached through the
// members the class lists; the compiler holds scripts to those members and
// to the class's type.
struct Counter : HostObject {
    // The state that Value reads and that Step and Digit use. Each case resets it to 0 before
    // running; label is never reset.
    std::int64_t value = 0;
    QString label;
};

TEST(ScriptEngine, HostClassMembers)
{
    auto cls = std::make_shared<HostClass>();
    cls->name = QStringLiteral("TCounter");
    // An unchecked downcast. The members rely on every object they get being the Counter set on
    // "Counter".
    const auto of = [](HostObject &self) -> Counter & { return static_cast<Counter &>(self); };
    // Indexed read-only property: Digit[n] gives bit n of value. With value 5 (binary 101),
    // Digit[2] = (5 >> 2) & 1 = 1. A negative index makes c.fail report "Bad digit" as a run-time
    // error at the script's position.
    HostMember digit
        = HostMember::readOnly(QStringLiteral("Digit"), types::integer(), [of](HostObject &self, HostCall &c) {
              if (c.integer(0) < 0)
                  c.fail(QStringLiteral("Bad digit"));
              return Value::fromInt((of(self).value >> c.integer(0)) & 1);
          });
    // Its single Integer parameter is what lets scripts write Digit[2].
    digit.params = { types::integer() };
    cls->members = {
        HostMember::readWrite(
            QStringLiteral("Label"), types::string(),
            [of](HostObject &self, HostCall &) { return Value::str(of(self).label); },
            [of](HostObject &self, HostCall &, const Value &v) { of(self).label = v.asString(); }),
        HostMember::readOnly(QStringLiteral("Value"), types::integer(),
            [of](HostObject &self, HostCall &) { return Value::fromInt(of(self).value); }),
        HostMember::method(QStringLiteral("Step"), { types::integer() }, types::integer(),
            [of](HostObject &self, HostCall &c) { return Value::fromInt(of(self).value += c.integer(0)); }),
        std::move(digit),
    };
    // One Counter is shared by all cases and handed to each run through set().
    const auto counter = std::make_shared<Counter>();
    struct Case {
        const char *name;
        const char *source;
        const char *output;
        const char *error;
    };
    // In "members", Label becomes 'n' + '5' and the next Print adds Digit[2] = 1, which gives
    // "n51". Spare is never set, so it is nil and differs from Counter.
    const Case cases[] = {
        { "members",
            "var c: TCounter; begin c := Counter; c.Step(2); Print(IntToStr(c.Step(3)));\n"
            " c.Label := 'n' + IntToStr(Counter.Value); Print(c.Label + IntToStr(c.Digit[2]));\n"
            " if Assigned(c) and (c = Counter) and (Spare <> Counter) then Print('same'); end.",
            "5\nn51\nsame\n", "" },
        { "read-only property", "begin Counter.Value := 1; end.", "",
            "[Error] (1:21): Left side cannot be assigned to" },
        { "unknown member", "begin Counter.Free; end.", "", "[Error] (1:15): Unknown member 'Free' of TCounter" },
        { "other class", "var l: TStringList; begin l := Counter; end.", "",
            "[Error] (1:32): Type mismatch: TStringList expected but TCounter found" },
        { "nil object", "begin\n Spare.Step(1); end.", "",
            "Access to an object that was not created or already freed at 2:8" },
        { "member fails", "begin\n Print(IntToStr(Counter.Digit[-1])); end.", "", "Bad digit at 2:25" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString output;
        // Fresh imports for each case, because Print writes into this iteration's output.
        Imports imports = testImports(&output);
        imports.addClass(cls);
        imports.addVariable(QStringLiteral("Counter"), classType(cls));
        // Spare is declared but never set by the host, which makes it the nil object of the "nil
        // object" case.
        imports.addVariable(QStringLiteral("Spare"), classType(cls));
        const CompileResult compiled = compile(QString::fromUtf8(c.source), imports);
        // A compile error is compared against the row's error and the run is skipped, so its
        // output is not checked.
        if (!compiled.ok()) {
            EXPECT_EQ(messageText(compiled.messages.front()).toStdString(), c.error);
            continue;
        }
        counter->value = 0;
        Execution run(compiled.program);
        run.set(QStringLiteral("Counter"), Value::object(counter));
        const RunResult result = run.run({});
        EXPECT_EQ(output.toStdString(), c.output);
        EXPECT_EQ(result.errorText().toStdString(), c.error);
    }
}

TEST(ScriptEngine, StringListFiles)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("list.txt"));
    const QString source = QStringLiteral(
        "var l: TStringList; begin l := TStringList.Create; l.Add('one'); l.Add('zwei \u00e4'); l.SaveToFile('%1');"
        " l.Clear; l.LoadFromFile('%1'); Print(l[1] + IntToStr(l.Count)); l.Free; end.")
                               .arg(file);
    const Outcome out = runScript(source);
    EXPECT_EQ(out.error.toStdString(), "");
    EXPECT_EQ(out.output, QStringLiteral("zwei \u00e42\n"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // SaveToFile writes UTF-8 and ends every line, the last one included, with "\n". ä is stored
    // as the two bytes C3 A4.
    EXPECT_EQ(f.readAll(), QByteArray("one\nzwei \xC3\xA4\n"));
    // Only the first 20 characters are compared: the fixed message and the start of the temporary
    // folder's path. The rest of the path and the position are not checked.
    EXPECT_EQ(
        runScript(QStringLiteral("var l: TStringList; begin l := TStringList.Create; l.LoadFromFile('%1/none'); end.")
                      .arg(dir.path()))
            .error.left(20)
            .toStdString(),
        "Cannot open file \"/t");
}

} // namespace
