// The language table.
#include "render/syntax_languages.hpp"

#include <array>

namespace nimb::tui::syntax {

namespace {

using enum ScopeId;

// Shared by the C and C++ word lists. Each list is one space-separated string that split_words
// breaks apart.
constexpr std::string_view kCTypes =
    "void char short int long float double signed unsigned bool _Bool size_t ssize_t int8_t "
    "int16_t int32_t int64_t uint8_t uint16_t uint32_t uint64_t";
// These are C's control keywords, which C++ reuses unchanged.
constexpr std::string_view kCControl =
    "if else for while do switch case default break continue return goto";
// auto is listed among the modifiers, so in C and C++ it reads as storage.modifier.
constexpr std::string_view kCModifiers =
    "const static extern volatile register inline restrict auto";
// Shared by JavaScript and TypeScript. import, export, from and as are control words here, not
// storage.
constexpr std::string_view kJsControl =
    "if else for while do switch case default break continue return throw try catch finally "
    "await yield import export from as with";
// For JavaScript, void is keyword.other here, not a type as in the C lists.
constexpr std::string_view kJsOther = "new delete in of typeof instanceof void this super";
// const and function read as storage.type. function is also the function introducer in both
// entries.
constexpr std::string_view kJsStorage = "var let const function class extends static async";
constexpr std::string_view kJsConstants = "true false null undefined NaN Infinity";

constexpr CommentForms kSlashComments{.line = "//", .block_open = "/*", .block_close = "*/"};

// A word's class is that of the first list naming it. The C entry also lists struct, union and
// enum as type introducers, so they are storage.type words and also map to Definition::Type in the
// introducer table.
constexpr std::array kCWords = {
    WordList{Control, kCControl},
    WordList{StorageType, kCTypes},
    WordList{StorageType, "struct union enum typedef"},
    WordList{StorageModifier, kCModifiers},
    WordList{KeywordOther, "sizeof"},
    WordList{ConstantLanguage, "NULL true false"},
};

// C++ repeats C's lists first and adds its own after them. size_t appears both in kCTypes and in
// the support-type list, and the earlier storage.type wins. The C++ entry uses CppRaw strings,
// whose prefixes u, U, L and R become special bytes.
constexpr std::array kCppWords = {
    WordList{Control, kCControl},
    WordList{Control, "try catch throw co_await co_return co_yield"},
    WordList{StorageType, kCTypes},
    WordList{StorageType,
             "class struct union enum typedef using namespace template typename concept wchar_t "
             "char8_t char16_t char32_t"},
    WordList{StorageModifier, kCModifiers},
    WordList{StorageModifier,
             "constexpr consteval constinit virtual override final mutable explicit friend "
             "noexcept public private protected thread_local"},
    WordList{KeywordOther,
             "new delete this operator sizeof alignof decltype static_cast dynamic_cast "
             "const_cast reinterpret_cast requires"},
    WordList{ConstantLanguage, "true false nullptr NULL"},
    WordList{SupportType, "std string string_view vector map optional size_t"},
};

// In C#, new and in are modifiers here. The entry uses verbatim strings, so @"..", $@".." and
// @$".." are read as raw strings. It also sets directives, so a "#" at the first non-blank byte
// opens a directive.
constexpr std::array kCsWords = {
    WordList{Control,
             "if else for foreach while do switch case default break continue return throw try "
             "catch finally goto yield await using lock"},
    WordList{StorageType,
             "class struct interface enum record namespace delegate event var void int uint long "
             "ulong short ushort byte sbyte char bool float double decimal string object dynamic"},
    WordList{StorageModifier,
             "public private protected internal static readonly const virtual override abstract "
             "sealed async partial ref out in params extern unsafe volatile new"},
    WordList{KeywordOther, "this base typeof sizeof nameof is as get set init"},
    WordList{ConstantLanguage, "true false null"},
};

// In Java, extends and implements are storage.type words and also type introducers. The entry's
// at_names is StorageType, so an annotation such as @Override takes the storage.type scope.
constexpr std::array kJavaWords = {
    WordList{Control,
             "if else for while do switch case default break continue return throw try catch "
             "finally assert yield"},
    WordList{StorageType,
             "class interface enum record extends implements package import void int long short "
             "byte char boolean float double var"},
    WordList{StorageModifier,
             "public private protected static final abstract native synchronized transient "
             "volatile strictfp sealed throws"},
    WordList{KeywordOther, "new this super instanceof"},
    WordList{ConstantLanguage, "true false null"},
};

// In Go, func and type are storage.type words and also introduce a function and a type. Built-ins
// such as len and append are support functions. Backticks open raw strings, which can stay open
// across lines.
constexpr std::array kGoWords = {
    WordList{Control,
             "if else for range switch case default break continue return goto fallthrough defer "
             "go select"},
    WordList{StorageType, "var const type struct interface map chan func package import"},
    WordList{SupportType,
             "int int8 int16 int32 int64 uint uint8 uint16 uint32 uint64 uintptr float32 float64 "
             "complex64 complex128 string bool byte rune error any"},
    WordList{SupportFunction, "make new len cap append copy delete panic recover print println"},
    WordList{ConstantLanguage, "true false nil iota"},
};

// In Rust, self and Self are keyword.other, while Some, Ok and Err are language constants. Its
// entry lists only the double quote as a quote, leaving ' to the character-or-lifetime rule. It
// also sets nested block comments and macros.
constexpr std::array kRustWords = {
    WordList{Control, "if else for while loop match break continue return await yield"},
    WordList{KeywordOther,
             "as in use mod crate super self Self where unsafe move ref dyn impl extern"},
    WordList{StorageType, "fn let struct enum trait type union"},
    WordList{StorageModifier, "pub mut const static async"},
    WordList{SupportType,
             "i8 i16 i32 i64 i128 isize u8 u16 u32 u64 u128 usize f32 f64 bool char str String "
             "Vec Option Result Box"},
    WordList{ConstantLanguage, "true false None Some Ok Err"},
};

// JavaScript uses the shared lists plus console and require as support functions. "$" is an extra
// name byte, so $el is one word.
constexpr std::array kJsWords = {
    WordList{Control, kJsControl},
    WordList{KeywordOther, kJsOther},
    WordList{StorageType, kJsStorage},
    WordList{ConstantLanguage, kJsConstants},
    WordList{SupportFunction, "console require"},
};

// JavaScript's lists, then TypeScript's own.
constexpr std::array kTsWords = {
    WordList{Control, kJsControl},
    WordList{KeywordOther, kJsOther},
    WordList{StorageType, kJsStorage},
    WordList{ConstantLanguage, kJsConstants},
    WordList{SupportFunction, "console require"},
    WordList{StorageType, "interface type enum namespace declare abstract implements"},
    WordList{StorageModifier, "public private protected readonly keyof infer is"},
    WordList{SupportType, "number string boolean any unknown never object symbol bigint"},
};

// JSON has only its three constants. Its entry marks "-" as an operator byte and {}[],: as
// punctuation, and sets keys for its quoted strings.
constexpr std::array kJsonWords = {
    WordList{ConstantLanguage, "true false null"},
};

// In Python, in and is are operator words, not control words, and self and cls read as variables.
// The prefixes rRbBfFuU are special bytes, so names starting with them are checked for string
// prefixes, and "@" opens a decorator.
constexpr std::array kPythonWords = {
    WordList{Control,
             "if elif else for while break continue return try except finally raise with as pass "
             "yield await import from assert del global nonlocal match case"},
    WordList{OperatorWord, "and or not in is"},
    WordList{StorageType, "def class lambda async"},
    WordList{SupportFunction, "print len range open isinstance super"},
    WordList{SupportType, "int float str bool list dict set tuple bytes object"},
    WordList{ConstantLanguage, "True False None"},
    WordList{Variable, "self cls"},
};

// In Ruby, defined? carries the "?" that the entry's suffix set allows. Single quotes are raw,
// heredocs are the multi-line form, and =begin/=end are the block comments, whose first byte "="
// becomes special.
constexpr std::array kRubyWords = {
    WordList{Control,
             "if elsif else unless while until for in do end case when then break next redo retry "
             "return yield begin rescue ensure raise"},
    WordList{OperatorWord, "and or not"},
    WordList{StorageType, "def class module"},
    WordList{KeywordOther,
             "self super alias undef defined? require require_relative include extend "
             "attr_reader attr_writer attr_accessor"},
    WordList{SupportFunction, "puts print p"},
    WordList{ConstantLanguage, "true false nil"},
};

// Bash has no type words. Its entry makes "-" a name byte, so my-tool is one word, and sets
// line_at_word_start for its "#" comments.
constexpr std::array kBashWords = {
    WordList{Control,
             "if then else elif fi for in do done while until case esac function return break "
             "continue select"},
    WordList{StorageModifier, "local export readonly declare typeset"},
    WordList{SupportFunction,
             "echo printf cd exit read set unset shift source test eval exec trap"},
};

// There are fourteen entries. by_token maps each name and each extension to its grammar, so "h"
// gives C, not C++. yaml gives only its name, extensions and lexer, and markdown adds just its
// <!-- --> comments.
constexpr std::array<Language, 14> kLanguages = {{
    {.name = "c",
     .extensions = "c h",
     .comments = kSlashComments,
     .directives = true,
     .words = kCWords,
     .type_introducers = "struct union enum"},
    {.name = "c++",
     .extensions = "cc cpp cxx hpp hh hxx c++ h++",
     .comments = kSlashComments,
     .strings = {.form = StringForm::CppRaw},
     .names = {.capital_types = true},
     .directives = true,
     .words = kCppWords,
     .type_introducers = "class struct union enum namespace concept"},
    {.name = "c#",
     .extensions = "cs",
     .comments = kSlashComments,
     .strings = {.form = StringForm::Verbatim},
     .names = {.capital_types = true},
     .directives = true,
     .words = kCsWords,
     .type_introducers = "class struct interface enum record"},
    {.name = "java",
     .extensions = "java",
     .comments = kSlashComments,
     .names = {.capital_types = true, .at_names = StorageType},
     .words = kJavaWords,
     .type_introducers = "class interface enum record extends implements"},
    {.name = "go",
     .extensions = "go",
     .comments = kSlashComments,
     .strings = {.form = StringForm::BacktickRaw},
     .words = kGoWords,
     .function_introducers = "func",
     .type_introducers = "type"},
    {.name = "rust",
     .extensions = "rs",
     .comments = {.line = "//", .block_open = "/*", .block_close = "*/", .nested = true},
     .strings = {.quotes = "\"", .multiline = true, .form = StringForm::RustLiterals},
     .names = {.capital_types = true, .macros = true},
     .words = kRustWords,
     .function_introducers = "fn",
     .type_introducers = "struct enum trait type union"},
    {.name = "javascript",
     .extensions = "js mjs cjs jsx",
     .comments = kSlashComments,
     .strings = {.form = StringForm::BacktickTemplate},
     .names = {.extra = "$", .capital_types = true, .at_names = Decorator},
     .words = kJsWords,
     .function_introducers = "function",
     .type_introducers = "class extends"},
    {.name = "typescript",
     .extensions = "ts tsx mts cts",
     .comments = kSlashComments,
     .strings = {.form = StringForm::BacktickTemplate},
     .names = {.extra = "$", .capital_types = true, .at_names = Decorator},
     .words = kTsWords,
     .function_introducers = "function",
     .type_introducers = "class extends interface type enum implements"},
    {.name = "json",
     .extensions = "json jsonc",
     .strings = {.quotes = "\"", .keys = true},
     .operators = "-",
     .punctuation = "{}[],:",
     .words = kJsonWords},
    {.name = "python",
     .extensions = "py pyi pyw",
     .lexer = LexerKind::Script,
     .comments = {.line = "#"},
     .strings = {.prefixes = "rRbBfFuU", .form = StringForm::Triple},
     .names = {.capital_types = true, .at_names = Decorator},
     .operators = "+-*/%=<>!&|^~@",
     .punctuation = "(){}[];,.:",
     .words = kPythonWords,
     .function_introducers = "def",
     .type_introducers = "class"},
    {.name = "ruby",
     .extensions = "rb rake gemspec",
     .lexer = LexerKind::Script,
     .comments = {.line = "#", .block_open = "=begin", .block_close = "=end"},
     .strings = {.raw_quotes = "'", .multiline = true, .form = StringForm::Heredoc},
     .names = {.suffix = "?!", .capital_types = true, .sigils = Sigils::Ruby},
     .operators = "+-*/%=<>!&|^~?",
     .punctuation = "(){}[];,.:",
     .words = kRubyWords,
     .function_introducers = "def",
     .type_introducers = "class module"},
    {.name = "bash",
     .extensions = "sh bash zsh ksh",
     .lexer = LexerKind::Script,
     .comments = {.line = "#", .line_at_word_start = true},
     .strings = {.raw_quotes = "'", .multiline = true, .form = StringForm::Heredoc},
     .names = {.extra = "-", .sigils = Sigils::Shell},
     .operators = "=<>!&|",
     .punctuation = "(){}[];",
     .words = kBashWords,
     .function_introducers = "function"},
    {.name = "yaml", .extensions = "yml yaml", .lexer = LexerKind::Yaml},
    {.name = "markdown",
     .extensions = "md markdown",
     .lexer = LexerKind::Markdown,
     .comments = {.block_open = "<!--", .block_close = "-->"}},
}};

}  // namespace

// Returns a view of the static table. grammar_set reads it once and keeps pointers into it.
std::span<const Language> languages() noexcept { return kLanguages; }

}  // namespace nimb::tui::syntax
