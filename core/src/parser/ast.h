// The syntax tree: plain owned data built by the parser and read by every later stage.
// Each union is a std::variant whose alternatives are reachable as nested names
// (`ExprKind::Binary`, `Pattern::Guard`); alternatives keep the canonical order, so
// `index()` is the variant number that tables and the debug text rely on.
// Children are owned exclusively; copies are explicit and deep (clone_*).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "parser/operators.h"
#include "support/decimal.h"

namespace vemo {

struct Span {
  uint32_t line = 0;
  uint32_t col = 0;
};

struct Expr;
// An owned child expression; null only where the field is optional.
using ExprPtr = std::unique_ptr<Expr>;

// ---- Literal ----
namespace ast_literal {
struct Integer { int64_t value; };
struct Float { double value; };
struct Decimal { vemo::Decimal value; };
struct String { std::string value; };
struct Bytes { std::vector<uint8_t> value; };
struct Bool { bool value; };
struct Null {};
}  // namespace ast_literal

struct Literal : std::variant<ast_literal::Integer, ast_literal::Float, ast_literal::Decimal,
                              ast_literal::String, ast_literal::Bytes, ast_literal::Bool,
                              ast_literal::Null> {
  using Integer = ast_literal::Integer;
  using Float = ast_literal::Float;
  using Decimal = ast_literal::Decimal;
  using String = ast_literal::String;
  using Bytes = ast_literal::Bytes;
  using Bool = ast_literal::Bool;
  using Null = ast_literal::Null;
  using variant::variant;
};


// ---- TypeAnn ----
struct TypeAnn;
namespace ast_type {
struct Named { std::string name; };
struct Generic { std::string name; std::vector<TypeAnn> args; };
struct Fn { std::vector<TypeAnn> params; std::unique_ptr<TypeAnn> result; };
struct Struct { std::vector<std::pair<std::string, TypeAnn>> fields; };
struct List { std::unique_ptr<TypeAnn> elem; };
struct Map { std::unique_ptr<TypeAnn> key; std::unique_ptr<TypeAnn> value; };
struct Option { std::unique_ptr<TypeAnn> inner; };
struct Result { std::unique_ptr<TypeAnn> ok; std::unique_ptr<TypeAnn> err; };
struct Infer {};
}  // namespace ast_type

struct TypeAnn : std::variant<ast_type::Named, ast_type::Generic, ast_type::Fn, ast_type::Struct,
                              ast_type::List, ast_type::Map, ast_type::Option, ast_type::Result,
                              ast_type::Infer> {
  using Named = ast_type::Named;
  using Generic = ast_type::Generic;
  using Fn = ast_type::Fn;
  using Struct = ast_type::Struct;
  using List = ast_type::List;
  using Map = ast_type::Map;
  using Option = ast_type::Option;
  using Result = ast_type::Result;
  using Infer = ast_type::Infer;
  using variant::variant;
  TypeAnn() = default;
  TypeAnn(TypeAnn&&) = default;
  TypeAnn& operator=(TypeAnn&&) = default;
  // Never recurses along nested parts: see Expr.
  ~TypeAnn();
};

// An optional type annotation, boxed so that the nodes holding one stay small.
using TypeAnnPtr = std::unique_ptr<TypeAnn>;  // null when absent

// ---- Pattern ----
struct Pattern;
namespace ast_pattern {
struct Wildcard {};
struct Literal { vemo::Literal value; };
struct Identifier { std::string name; };
struct Struct {
  std::optional<std::string> name;
  std::vector<std::pair<std::string, Pattern>> fields;
  bool rest = false;
};
struct Enum {
  std::optional<std::string> type_name;
  std::string variant;
  std::vector<Pattern> args;
};
struct List { std::vector<Pattern> items; };
struct Destructure { std::vector<std::pair<std::string, Pattern>> fields; };
struct Guard { std::unique_ptr<Pattern> pattern; ExprPtr condition; };
}  // namespace ast_pattern

struct Pattern : std::variant<ast_pattern::Wildcard, ast_pattern::Literal, ast_pattern::Identifier,
                              ast_pattern::Struct, ast_pattern::Enum, ast_pattern::List,
                              ast_pattern::Destructure, ast_pattern::Guard> {
  using Wildcard = ast_pattern::Wildcard;
  using Literal = ast_pattern::Literal;
  using Identifier = ast_pattern::Identifier;
  using Struct = ast_pattern::Struct;
  using Enum = ast_pattern::Enum;
  using List = ast_pattern::List;
  using Destructure = ast_pattern::Destructure;
  using Guard = ast_pattern::Guard;
  using variant::variant;
  Pattern() = default;
  Pattern(Pattern&&) = default;
  Pattern& operator=(Pattern&&) = default;
  // Never recurses along nested parts: see Expr.
  ~Pattern();
};

// ---- Param, MatchArm ----
struct Param {
  std::string name;
  ExprPtr default_;  // null when no default is written
  bool untrusted = false;
};

struct MatchArm {
  Pattern pattern;
  ExprPtr body;
};

// ---- TemplatePart ----
struct TemplatePart;
namespace ast_template {
struct Text { std::string text; };
struct Interp { ExprPtr expr; };
struct Input { ExprPtr expr; };
struct For { std::string var; ExprPtr iter; std::vector<TemplatePart> body; };
struct If {
  ExprPtr cond;
  std::vector<TemplatePart> then_parts;
  std::vector<TemplatePart> else_parts;
};
}  // namespace ast_template

struct TemplatePart : std::variant<ast_template::Text, ast_template::Interp, ast_template::Input,
                                   ast_template::For, ast_template::If> {
  using Text = ast_template::Text;
  using Interp = ast_template::Interp;
  using Input = ast_template::Input;
  using For = ast_template::For;
  using If = ast_template::If;
  using variant::variant;
  TemplatePart() = default;
  TemplatePart(TemplatePart&&) = default;
  TemplatePart& operator=(TemplatePart&&) = default;
  // Never recurses along nested parts: see Expr.
  ~TemplatePart();
};

// ---- SqlPart ----
namespace ast_sql {
struct Text { std::string text; };
struct Param { ExprPtr expr; };
}  // namespace ast_sql

struct SqlPart : std::variant<ast_sql::Text, ast_sql::Param> {
  using Text = ast_sql::Text;
  using Param = ast_sql::Param;
  using variant::variant;
};

// ---- FnAttr, AssignTarget, ImportItems ----
namespace ast_attr {
struct Requires { ExprPtr expr; };
struct Ensures { ExprPtr expr; };
struct Tool { std::string description; };
}  // namespace ast_attr

struct FnAttr : std::variant<ast_attr::Requires, ast_attr::Ensures, ast_attr::Tool> {
  using Requires = ast_attr::Requires;
  using Ensures = ast_attr::Ensures;
  using Tool = ast_attr::Tool;
  using variant::variant;
};

namespace ast_target {
struct Name { std::string name; };
struct Field { ExprPtr object; std::string field; };
struct Index { ExprPtr object; ExprPtr index; };
struct Destructure { std::vector<std::string> names; };
}  // namespace ast_target

struct AssignTarget : std::variant<ast_target::Name, ast_target::Field, ast_target::Index,
                                   ast_target::Destructure> {
  using Name = ast_target::Name;
  using Field = ast_target::Field;
  using Index = ast_target::Index;
  using Destructure = ast_target::Destructure;
  using variant::variant;
};

// A selected name and its optional alias.
using ImportItem = std::pair<std::string, std::optional<std::string>>;

namespace ast_items {
struct Named { std::vector<ImportItem> items; };
struct All {};
}  // namespace ast_items

struct ImportItems : std::variant<ast_items::Named, ast_items::All> {
  using Named = ast_items::Named;
  using All = ast_items::All;
  using variant::variant;
};

// ---- StmtKind ----
using TypeVariant = std::pair<std::string, std::vector<std::pair<std::string, TypeAnn>>>;

namespace ast_stmt {
struct Let {
  std::string name;
  bool mutable_ = false;
  TypeAnnPtr type_ann;
  ExprPtr value;  // the null literal when no value is written
  bool untrusted = false;
};
struct Const { std::string name; TypeAnnPtr type_ann; ExprPtr value; };
struct LetDestructure { std::vector<std::string> names; bool mutable_ = false; ExprPtr value; };
struct Fn {
  std::string name;
  std::vector<Param> params;
  TypeAnnPtr return_type;
  ExprPtr body;
  bool async_ = false;
  std::vector<FnAttr> attrs;
};
struct TypeDef { std::string name; std::vector<TypeVariant> variants; };
struct Import {
  std::string path;
  std::vector<ImportItem> items;
  std::optional<std::string> alias;
};
struct ReExport { std::string source; ImportItems names; };
struct ExportImport { std::string path; };
struct Assign { AssignTarget target; ExprPtr value; };
struct Expr { ExprPtr expr; };
struct Return { ExprPtr value; };  // null without a value
struct Break { ExprPtr value; };   // null without a value
struct Continue {};
}  // namespace ast_stmt

struct StmtKind
    : std::variant<ast_stmt::Let, ast_stmt::Const, ast_stmt::LetDestructure, ast_stmt::Fn,
                   ast_stmt::TypeDef, ast_stmt::Import, ast_stmt::ReExport,
                   ast_stmt::ExportImport, ast_stmt::Assign, ast_stmt::Expr, ast_stmt::Return,
                   ast_stmt::Break, ast_stmt::Continue> {
  using Let = ast_stmt::Let;
  using Const = ast_stmt::Const;
  using LetDestructure = ast_stmt::LetDestructure;
  using Fn = ast_stmt::Fn;
  using TypeDef = ast_stmt::TypeDef;
  using Import = ast_stmt::Import;
  using ReExport = ast_stmt::ReExport;
  using ExportImport = ast_stmt::ExportImport;
  using Assign = ast_stmt::Assign;
  using Expr = ast_stmt::Expr;
  using Return = ast_stmt::Return;
  using Break = ast_stmt::Break;
  using Continue = ast_stmt::Continue;
  using variant::variant;
};

struct Stmt {
  Span span;
  StmtKind kind;
  bool exported = false;
};

// ---- ExprKind ----
namespace ast_expr {
struct Literal { vemo::Literal value; };
struct Identifier { std::string name; };
struct List { std::vector<ExprPtr> items; };
// An empty name is a map literal.
struct Struct { std::string name; std::vector<std::pair<std::string, ExprPtr>> fields; };
struct Binary { ExprPtr left; BinaryOp op; ExprPtr right; };
struct Unary { UnaryOp op; ExprPtr expr; };
struct Call {
  ExprPtr callee;
  std::vector<ExprPtr> args;
  std::vector<std::pair<std::string, ExprPtr>> named;
};
struct Pipeline { ExprPtr left; ExprPtr right; };
struct TemplateString { std::vector<TemplatePart> parts; };
struct Lambda {
  std::vector<Param> params;
  ExprPtr body;
  bool async_ = false;
  bool legacy_pipe = false;
};
struct If {
  ExprPtr condition;
  ExprPtr then_branch;
  ExprPtr else_branch;  // null without `else`
  bool negated = false;
};
struct Match { ExprPtr expr; std::vector<MatchArm> arms; };
struct Block { std::vector<Stmt> stmts; };
struct Index { ExprPtr object; ExprPtr index; };
struct Slice {
  ExprPtr object;
  ExprPtr start;  // null when absent
  ExprPtr end;    // null when absent
  bool inclusive = false;
};
struct FieldAccess { ExprPtr object; std::string field; };
struct Range { ExprPtr start; ExprPtr end; bool inclusive = false; };
struct Await { ExprPtr expr; };
struct TryCatch {
  ExprPtr try_block;
  std::optional<std::string> catch_var;
  ExprPtr catch_block;    // the null literal when no catch clause is written
  ExprPtr finally_block;  // null when absent
};
struct For { std::vector<std::string> vars; ExprPtr iter; ExprPtr body; };
struct While { ExprPtr condition; ExprPtr body; };
struct Loop { ExprPtr body; };
struct InterpolatedString { std::vector<ExprPtr> parts; };
struct SqlBlock { std::vector<SqlPart> parts; };
struct Ai {
  ExprPtr prompt;
  TypeAnnPtr type_ann;
  bool stream = false;
  uint32_t votes = 1;
  ExprPtr tools;    // null when absent
  ExprPtr session;  // null when absent
  ExprPtr images;   // null when absent
};
struct PyCall { ExprPtr func; std::vector<ExprPtr> args; };
}  // namespace ast_expr

struct ExprKind
    : std::variant<ast_expr::Literal, ast_expr::Identifier, ast_expr::List, ast_expr::Struct,
                   ast_expr::Binary, ast_expr::Unary, ast_expr::Call, ast_expr::Pipeline,
                   ast_expr::TemplateString, ast_expr::Lambda, ast_expr::If, ast_expr::Match,
                   ast_expr::Block, ast_expr::Index, ast_expr::Slice, ast_expr::FieldAccess,
                   ast_expr::Range, ast_expr::Await, ast_expr::TryCatch, ast_expr::For,
                   ast_expr::While, ast_expr::Loop, ast_expr::InterpolatedString,
                   ast_expr::SqlBlock, ast_expr::Ai, ast_expr::PyCall> {
  using Literal = ast_expr::Literal;
  using Identifier = ast_expr::Identifier;
  using List = ast_expr::List;
  using Struct = ast_expr::Struct;
  using Binary = ast_expr::Binary;
  using Unary = ast_expr::Unary;
  using Call = ast_expr::Call;
  using Pipeline = ast_expr::Pipeline;
  using TemplateString = ast_expr::TemplateString;
  using Lambda = ast_expr::Lambda;
  using If = ast_expr::If;
  using Match = ast_expr::Match;
  using Block = ast_expr::Block;
  using Index = ast_expr::Index;
  using Slice = ast_expr::Slice;
  using FieldAccess = ast_expr::FieldAccess;
  using Range = ast_expr::Range;
  using Await = ast_expr::Await;
  using TryCatch = ast_expr::TryCatch;
  using For = ast_expr::For;
  using While = ast_expr::While;
  using Loop = ast_expr::Loop;
  using InterpolatedString = ast_expr::InterpolatedString;
  using SqlBlock = ast_expr::SqlBlock;
  using Ai = ast_expr::Ai;
  using PyCall = ast_expr::PyCall;
  using variant::variant;
};

struct Expr {
  Span span;
  ExprKind kind;

  Expr(Span span, ExprKind kind) : span(span), kind(std::move(kind)) {}
  // Builds the kind in place from one of its alternatives.
  template <class Alternative,
            class = std::enable_if_t<!std::is_same_v<std::decay_t<Alternative>, ExprKind>>>
  Expr(Span span, Alternative&& node) : span(span), kind(std::forward<Alternative>(node)) {}
  Expr(Expr&&) noexcept = default;
  Expr& operator=(Expr&&) noexcept = default;
  // Operator and postfix chains are built by loops, not recursion, so a tree can be far
  // deeper than the nesting limit, and the limit itself may be raised past what any
  // stack holds: destroying a tree therefore never recurses, along any kind of part.
  ~Expr();
};

template <class Kind>
ExprPtr make_expr(Span span, Kind&& kind) {
  return std::make_unique<Expr>(span, std::forward<Kind>(kind));
}

// Deep copies: nothing is shared between a copy and its source.
ExprPtr clone_expr(const Expr& expr);
ExprPtr clone_expr(const ExprPtr& expr);  // null stays null
Stmt clone_stmt(const Stmt& stmt);
std::vector<Stmt> clone_stmts(const std::vector<Stmt>& stmts);
TypeAnn clone_type_ann(const TypeAnn& type);
TypeAnnPtr clone_type_ann(const TypeAnnPtr& type);  // null stays null
Pattern clone_pattern(const Pattern& pattern);
std::vector<Param> clone_params(const std::vector<Param>& params);
std::vector<FnAttr> clone_attrs(const std::vector<FnAttr>& attrs);
std::vector<TemplatePart> clone_template_parts(const std::vector<TemplatePart>& parts);

}  // namespace vemo
