#pragma once
// The node kinds of the checked tree; made by the parser, run by script_eval.cpp.

#include "platform/script/script_ast.h"

namespace travesko::script {

// --- Expressions

struct LiteralExpr : Expr {
    Value value;
    Value eval(Runtime &rt) const override;
};

struct VarExpr : Expr {
    bool global = true;
    int slot = 0;
    bool byRef = false; // a var parameter: the slot holds a reference
    Value eval(Runtime &rt) const override;
    Value *ref(Runtime &rt) const override;
    bool hasAddress() const override { return true; }
};

struct ArrayIndexExpr : Expr {
    ExprPtr base;
    ExprPtr index;
    Value eval(Runtime &rt) const override;
    Value *ref(Runtime &rt) const override;
    void assign(Runtime &rt, Value value) const override;
    bool hasAddress() const override { return base->hasAddress(); }
};

struct StringIndexExpr : Expr {
    ExprPtr base;
    ExprPtr index;
    Value eval(Runtime &rt) const override;
    bool assignable() const override { return base->hasAddress(); }
    void assign(Runtime &rt, Value value) const override;
};

enum class Op {
    Add,
    Sub,
    Mul,
    Divide, // "/": always Double
    IntDiv,
    Mod,
    And,
    Or,
    Xor,
    Shl,
    Shr,
    Eq,
    NotEq,
    Less,
    LessEq,
    Greater,
    GreaterEq,
    Neg,
    Not,
};

struct UnaryExpr : Expr {
    Op op = Op::Neg;
    ExprPtr operand;
    Value eval(Runtime &rt) const override;
};

struct BinaryExpr : Expr {
    BinaryExpr() = default;
    BinaryExpr(const BinaryExpr &) = delete;
    BinaryExpr &operator=(const BinaryExpr &) = delete;
    // A chain of operators ("s + s + ... + s", 20,000 terms and more) is one
    // nested BinaryExpr per term: freed one within the other it would take a
    // destructor frame per term and overflow a small thread's stack. Its
    // operands that are themselves operators are taken out and freed in a loop.
    ~BinaryExpr() override;

    Op op = Op::Add;
    ExprPtr left;
    ExprPtr right;
    TypeKind operandKind = TypeKind::Integer; // the kind both sides are compared or computed in
    IntKind intKind = IntKind::LongInt; // width of an integer result
    Value eval(Runtime &rt) const override;
};

struct SetRange {
    ExprPtr low;
    ExprPtr high; // null for a single element
};

struct InSetExpr : Expr {
    ExprPtr value;
    std::vector<SetRange> ranges;
    Value eval(Runtime &rt) const override;
};

struct CallExpr : Expr {
    const Function *function = nullptr;
    std::vector<ExprPtr> args;
    Value eval(Runtime &rt) const override;
};

struct HostCallExpr : Expr {
    const HostRoutine *routine = nullptr;
    std::vector<ExprPtr> args;
    Value eval(Runtime &rt) const override;
};

enum class Intrinsic {
    Inc,
    Dec,
    Length,
    SetLength,
    High,
    Low,
    Copy,
    Ord,
    Chr,
    Succ,
    Pred,
    Abs,
    Assigned,
    FreeAndNil,
    Format,
};

struct IntrinsicExpr : Expr {
    Intrinsic which = Intrinsic::Length;
    std::vector<ExprPtr> args;
    std::vector<ExprPtr> formatArgs; // Format's bracketed list
    Value eval(Runtime &rt) const override;
};

enum class ListMember {
    Create,
    Free,
    Add,
    Append,
    Clear,
    Delete,
    Insert,
    IndexOf,
    Sort,
    LoadFromFile,
    SaveToFile,
    Count,
    Strings,
    Text,
    CommaText,
    Names,
    Values,
    Sorted,
};

// A method call or property of a TStringList.
struct ListMemberExpr : Expr {
    ListMember member = ListMember::Count;
    ExprPtr object; // null for TStringList.Create
    std::vector<ExprPtr> args; // method arguments, or the property's index
    Value eval(Runtime &rt) const override;
    bool assignable() const override;
    void assign(Runtime &rt, Value value) const override;
};

struct HostMember;

// A member of an object the host lends (script_class.h): a method call or a
// property, read or written.
struct HostMemberExpr : Expr {
    const HostMember *member = nullptr;
    ExprPtr object;
    std::vector<ExprPtr> args; // method arguments, or the property's index
    Value eval(Runtime &rt) const override;
    bool assignable() const override;
    void assign(Runtime &rt, Value value) const override;
};

// A store into a typed location: the value converted from `from` to `to`.
struct ConvertExpr : Expr {
    ExprPtr inner;
    Value eval(Runtime &rt) const override;
};

// --- Statements

struct AssignStmt : Stmt {
    ExprPtr target;
    ExprPtr value;
    Flow exec(Runtime &rt) const override;
};

// "s := s + x" on a string variable: appends in place instead of copying s.
struct AppendStmt : Stmt {
    ExprPtr target; // a variable of type String
    ExprPtr value; // x
    Flow exec(Runtime &rt) const override;
};

struct ExprStmt : Stmt {
    ExprPtr expr;
    Flow exec(Runtime &rt) const override;
};

struct BlockStmt : Stmt {
    std::vector<StmtPtr> body;
    Flow exec(Runtime &rt) const override;
};

struct IfStmt : Stmt {
    ExprPtr condition;
    StmtPtr then;
    StmtPtr otherwise;
    Flow exec(Runtime &rt) const override;
};

struct WhileStmt : Stmt {
    ExprPtr condition;
    StmtPtr body;
    Flow exec(Runtime &rt) const override;
};

struct RepeatStmt : Stmt {
    BlockStmt body;
    ExprPtr condition;
    Flow exec(Runtime &rt) const override;
};

struct ForStmt : Stmt {
    ExprPtr variable;
    ExprPtr from;
    ExprPtr to;
    bool down = false;
    StmtPtr body;
    Flow exec(Runtime &rt) const override;
};

struct CaseBranch {
    std::vector<SetRange> labels;
    StmtPtr body;
};

struct CaseStmt : Stmt {
    ExprPtr selector;
    std::vector<CaseBranch> branches;
    StmtPtr otherwise;
    Flow exec(Runtime &rt) const override;
};

struct TryStmt : Stmt {
    BlockStmt body;
    std::unique_ptr<BlockStmt> except; // one of the two
    std::unique_ptr<BlockStmt> finally;
    Flow exec(Runtime &rt) const override;
};

struct RaiseStmt : Stmt {
    ExprPtr message; // null: raise again the exception being handled
    Flow exec(Runtime &rt) const override;
};

struct JumpStmt : Stmt {
    Flow flow = Flow::Break;
    ExprPtr result; // Exit(value)
    ExprPtr resultTarget;
    Flow exec(Runtime &rt) const override;
};

} // namespace travesko::script
