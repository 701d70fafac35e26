// Highlighting: the language token rule and every limit at its boundary, then one snippet per
// language as "class:text" ranges covering each class its lexer emits and each multi-line
// construct. Every highlighted result is also checked for full coverage and merged neighbours.
#include "render/syntax.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace nimb::tui::syntax {
namespace {

using Tokens = std::vector<std::string>;

// Indexed by the numeric value of a HighlightClass, so the order must follow that enum's, with
// Plain at 0; highlighted uses it to name its tokens.
constexpr std::array<std::string_view, 11> kClassNames = {
    "plain",    "comment",  "keyword",  "string",   "number", "type",
    "function", "constant", "variable", "operator", "punct"};

// The invariants of every result: ranges from 0 to the code's end without gaps, each non-empty,
// no two neighbours of one class.
void expect_well_formed(const HighlightRanges& result, std::string_view code) {
  // bytes must report the length of the code the ranges were built for.
  EXPECT_EQ(result.bytes, code.size());
  // pos is where the next range must start: 0 at first, then the previous range's end.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < result.ranges.size(); ++i) {
    const HighlightRange& range = result.ranges[i];
    // A start equal to the previous end means there is no gap and no overlap.
    EXPECT_EQ(range.start, pos) << "range " << i;
    EXPECT_LT(range.start, range.end) << "range " << i;
    if (i > 0) {
      // A neighbour of the same class would mean two ranges were left unmerged.
      EXPECT_NE(range.highlight, result.ranges[i - 1].highlight) << "range " << i;
    }
    pos = range.end;
  }
  // The last range must reach the code's end; with no ranges this holds only for empty code, since
  // pos stays 0.
  EXPECT_EQ(pos, code.size());
}

// The non-plain ranges as "class:text".
Tokens highlighted(std::string_view info, std::string_view code) {
  // Dropping the plain ranges leaves the classified text in order, for example "keyword:return"
  // for the return in the C snippet.
  const HighlightResult result = highlight_code(info, code);
  if (!result) {
    // The refusal's status is printed as its integer; the empty list returned then also fails the
    // caller's comparison unless that comparison expects no tokens.
    ADD_FAILURE() << "refused with " << static_cast<int>(result.error().status);
    return {};
  }
  // Every accepted result in these tests passes through the range invariants here.
  expect_well_formed(*result, code);
  Tokens out;
  for (const HighlightRange& range : result->ranges) {
    if (range.highlight == HighlightClass::Plain) continue;
    out.push_back(std::string(kClassNames[static_cast<std::size_t>(range.highlight)]) + ":" +
                  std::string(code.substr(range.start, range.end - range.start)));
  }
  return out;
}

// Works the other way from highlighted: success counts as the failure here, and a
// value-initialised refusal is returned in place of a real one.
HighlightRefused refusal(std::string_view info, std::string_view code) {
  const HighlightResult result = highlight_code(info, code);
  if (result) {
    ADD_FAILURE() << "highlighted " << info;
    return {};
  }
  return result.error();
}

// count lines of "x" and a line feed, 2 * count bytes: lines_of(512) is 1024 bytes and counts as
// 512 lines.
std::string lines_of(std::size_t count) {
  std::string code;
  for (std::size_t i = 0; i < count; ++i) code += "x\n";
  return code;
}

TEST(Syntax, InfoStringPicksOneLanguageToken) {
  const std::string letters32(32, 'a');
  // After surrounding whitespace, the info string must be a single token of at most 32 characters;
  // a second word, a dot, slash, comma, brace or a non-ASCII letter makes it NoLanguage, while
  // '-', '+' and '#' are allowed. A well-formed token with no grammar, such as 32 letters or
  // "haskell", is UnknownLanguage.
  const struct {
    std::string_view info;
    HighlightRefusal status;
  } refused[] = {
      {"", HighlightRefusal::NoLanguage},
      {" \t\r\n\f", HighlightRefusal::NoLanguage},
      {"rust ignore", HighlightRefusal::NoLanguage},
      {"py {.class}", HighlightRefusal::NoLanguage},
      {"src/main.rs", HighlightRefusal::NoLanguage},
      {"pyé", HighlightRefusal::NoLanguage},
      {"py,", HighlightRefusal::NoLanguage},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", HighlightRefusal::NoLanguage},  // 33 letters
      {letters32, HighlightRefusal::UnknownLanguage},
      {"objective-c", HighlightRefusal::UnknownLanguage},
      {"haskell", HighlightRefusal::UnknownLanguage},
  };
  for (const auto& c : refused) {
    // A one-byte body keeps every limit far away, so only the info string decides the outcome.
    EXPECT_EQ(refusal(c.info, "x"), (HighlightRefused{c.status})) << c.info;
  }

  // Aliases map to one grammar whatever their case: "PY", "Py" and "Python" all give python,
  // "CSharp" and "cs" give c#, and "h" and "hpp" give c and c++.
  const struct {
    std::string_view info;
    std::string_view grammar;
  } found[] = {
      {"py", "python"},  {"PY", "python"},      {"Py", "python"},      {"Python", "python"},
      {" rs ", "rust"},  {"mjs", "javascript"}, {"cjs", "javascript"}, {"zsh", "bash"},
      {"shell", "bash"}, {"sh", "bash"},        {"rb", "ruby"},        {"cs", "c#"},
      {"CSharp", "c#"},  {"c#", "c#"},          {"md", "markdown"},    {"yml", "yaml"},
      {"cpp", "c++"},    {"cxx", "c++"},        {"c++", "c++"},        {"go", "go"},
      {"java", "java"},  {"ts", "typescript"},  {"json", "json"},      {"c", "c"},
      {"h", "c"},        {"hpp", "c++"},        {"tsx", "typescript"}, {"yaml", "yaml"},
  };
  // Each info string is checked along the whole chain: token extraction, grammar lookup, the
  // grammar's name, and an actual highlight of "x".
  for (const auto& c : found) {
    const std::optional<std::string> token = language_token(c.info);
    ASSERT_TRUE(token) << c.info;
    const Grammar* grammar = find_grammar(*token);
    ASSERT_NE(grammar, nullptr) << c.info;
    EXPECT_EQ(grammar_name(*grammar), c.grammar) << c.info;
    EXPECT_TRUE(highlight_code(c.info, "x").has_value()) << c.info;
  }
}

TEST(Syntax, LimitsRefuseAtTheirBoundaries) {
  // Length comes before the grammar lookup, and its counts stay 0.
  std::string largest;
  // Each line is 63 spaces and a line feed, 64 bytes, and 512 of them give 32768, the largest code
  // accepted.
  for (int i = 0; i < 512; ++i) largest += std::string(63, ' ') + "\n";  // 32768 bytes
  EXPECT_TRUE(highlight_code("c", largest).has_value());
  // One byte more is refused, so the byte limit includes 32768 itself.
  EXPECT_EQ(refusal("c", largest + " "), (HighlightRefused{HighlightRefusal::CodeTooLong}));
  // A single 32769-byte line would also break the line-length limit, yet the status is
  // CodeTooLong, so the byte check runs before the line checks.
  EXPECT_EQ(refusal("c", std::string(32769, ' ')),
            (HighlightRefused{HighlightRefusal::CodeTooLong}));
  EXPECT_EQ(refusal("haskell", std::string(32769, ' ')),
            (HighlightRefused{HighlightRefusal::CodeTooLong}));

  // 512 lines are allowed and counted, and the final line feed does not start a 513th.
  const HighlightResult full = highlight_code("c", lines_of(512));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->lines, 512u);
  // The trailing "x" without a line feed makes a 513th line. The refusal records the 1025 bytes,
  // 512 as its second count and 0 as its third, so no range is made before the refusal.
  const std::string over = lines_of(512) + "x";
  EXPECT_EQ(refusal("c", over),
            (HighlightRefused{HighlightRefusal::TooManyLines, over.size(), 512, 0}));

  const std::string long_line = std::string(8192, ' ') + "\n";  // 8193 bytes with its line feed
  const std::string code = "x\n" + long_line;
  // The second line holds 8193 bytes with its line feed, one past the limit, and the refusal
  // records 2, the line reached, and again no ranges.
  EXPECT_EQ(refusal("c", code),
            (HighlightRefused{HighlightRefusal::LineTooLong, code.size(), 2, 0}));
  // 8191 spaces and a line feed make exactly 8192 bytes and are accepted, so a line's limit counts
  // its line feed.
  EXPECT_TRUE(highlight_code("c", "x\n" + std::string(8191, ' ') + "\n").has_value());

  // Each "1;" gives a number and a punctuation range.
  std::string many;
  // The copies of "1;" alternate number and punctuation, so nothing merges and the 1024 ranges sit
  // exactly at the limit.
  for (int i = 0; i < 512; ++i) many += "1;";
  const HighlightResult fits = highlight_code("c", many);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->ranges.size(), 1024u);
  // The space adds a plain range, the 1025th, and the number would be the 1026th. The refusal
  // records 1026 bytes, one line and 1025, so highlighting stops at the first range past the
  // limit.
  many += " 1";
  EXPECT_EQ(refusal("c", many),
            (HighlightRefused{HighlightRefusal::TooManyRanges, many.size(), 1, 1025}));
}

// Empty code is accepted, not refused, with zero ranges, bytes and lines.
TEST(Syntax, EmptyCodeHasNoRanges) {
  const HighlightResult result = highlight_code("rust", "");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ranges.empty());
  EXPECT_EQ(result->bytes, 0u);
  EXPECT_EQ(result->lines, 0u);
  // A trailing line feed ends a line rather than opening one, so "x\n" counts as one line.
  const HighlightResult one = highlight_code("rust", "x\n");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->lines, 1u);
}

TEST(Syntax, GroupOrderDecidesTheClass) {
  using enum ScopeId;
  // class_of maps a whole scope stack to one class. Swapping String and Number changes nothing, so
  // the winner comes from a fixed ranking of groups, not from the position in the stack. A comment
  // scope beats a template string, and a stack with no ranked scope, such as HeadingText alone,
  // stays Plain.
  const struct {
    std::vector<ScopeId> stack;
    HighlightClass highlight;
  } cases[] = {
      {{}, HighlightClass::Plain},
      {{Operator}, HighlightClass::Operator},
      {{OperatorWord}, HighlightClass::Operator},
      {{Control}, HighlightClass::Keyword},
      {{StorageType}, HighlightClass::Keyword},
      {{StringQuoted, Number}, HighlightClass::String},
      {{Number, StringQuoted}, HighlightClass::String},
      {{StringTemplate, CommentBlock}, HighlightClass::Comment},
      {{ConstantLanguage}, HighlightClass::Constant},
      {{ConstantSymbol}, HighlightClass::Constant},
      {{PropertyName}, HighlightClass::Type},
      {{Decorator}, HighlightClass::Function},
      {{VariableKey, Separator}, HighlightClass::Variable},
      {{HeadingText}, HighlightClass::Plain},
  };
  for (const auto& c : cases) EXPECT_EQ(class_of(c.stack), c.highlight);

  // Prefixes match whole dot-separated parts: "keyword" covers "keyword.operator.word" and an
  // equal name covers itself, but "keyword" does not cover "keywords", and a longer name never
  // covers a shorter one.
  EXPECT_TRUE(scope_is_prefix({"keyword"}, {"keyword.operator.word"}));
  EXPECT_TRUE(scope_is_prefix({"keyword.operator"}, {"keyword.operator"}));
  EXPECT_FALSE(scope_is_prefix({"keyword"}, {"keywords"}));
  EXPECT_FALSE(scope_is_prefix({"keyword.operator"}, {"keyword"}));
}

TEST(Syntax, ScopeNamesMustParse) {
  for (const std::string_view name : {"comment", "source.c++", "support.type.property-name"})
    EXPECT_TRUE(is_valid_scope(name)) << name;
  // A valid name is non-empty, has no empty part before, between or after dots, and holds no space
  // or slash; '+' and '-' are allowed inside a part.
  for (const std::string_view name : {"", ".a", "a.", "a..b", "a b", "a/b"})
    EXPECT_FALSE(is_valid_scope(name)) << name;
  EXPECT_EQ(scope_groups().size(), 10u);
  const std::array<std::string_view, 2> bad = {"comment", "key word"};
  // parse_scopes aborts on an invalid name in a static table, with a message that must begin with
  // the text shown and name the bad scope.
  EXPECT_DEATH(parse_scopes(bad), "^static syntax scope must be valid: key word");
}

TEST(Syntax, PushPlainRangeExtendsOnlyATouchingPlainRange) {
  std::vector<HighlightRange> ranges;
  // push_plain_range extends the last range only when it is plain and ends where the new one
  // starts: (0,2) then (2,5) become (0,5), and the empty (5,5) adds nothing.
  push_plain_range(ranges, 0, 2);
  push_plain_range(ranges, 2, 5);
  push_plain_range(ranges, 5, 5);
  EXPECT_EQ(ranges, (std::vector<HighlightRange>{{0, 5, HighlightClass::Plain}}));
  ranges.push_back({5, 7, HighlightClass::String});
  // After a String range the plain (7,8) starts a new range, and (9,10) does not touch it, so it
  // stays separate even though both are Plain.
  push_plain_range(ranges, 7, 8);
  push_plain_range(ranges, 9, 10);
  EXPECT_EQ(ranges, (std::vector<HighlightRange>{{0, 5, HighlightClass::Plain},
                                                 {5, 7, HighlightClass::String},
                                                 {7, 8, HighlightClass::Plain},
                                                 {9, 10, HighlightClass::Plain}}));
}

// One language's sample: the info string, the code, and every non-plain range expected in order as
// "class:text".
struct Snippet {
  std::string_view info;
  std::string_view code;
  Tokens tokens;
};

TEST(Syntax, LanguagesClassifyTheirTokens) {
  // Neighbouring characters of one class merge into a single range, as in "punct:};" or
  // "punct:()". Multi-line constructs stay single ranges: C++ and Rust raw strings, Rust's nested
  // block comment, C# verbatim strings with doubled quotes, backtick strings, heredocs (the opener
  // is an operator and the body through its terminator is a string), YAML block scalars and the
  // body of a Markdown fence. Context matters too: Rust's 'a is a keyword but 'a' is a string.
  const Snippet snippets[] = {
      {"c",
       "#include <stdio.h>\n/* block\n   comment */ int main(void) {\n"
       "  const char *s = \"a\\\"b\"; // note\n  return sizeof(s) + 0x1F + 1.5e-3;\n}\n"
       "struct point p = NULL;\n",
       {"keyword:#include", "string:<stdio.h>",  "comment:/* block\n   comment */",
        "keyword:int",      "function:main",     "punct:(",
        "keyword:void",     "punct:)",           "punct:{",
        "keyword:const",    "keyword:char",      "operator:*",
        "operator:=",       "string:\"a\\\"b\"", "punct:;",
        "comment:// note",  "keyword:return",    "keyword:sizeof",
        "punct:(",          "punct:)",           "operator:+",
        "number:0x1F",      "operator:+",        "number:1.5e-3",
        "punct:;",          "punct:}",           "keyword:struct",
        "type:point",       "operator:=",        "constant:NULL",
        "punct:;"}},
      {"cpp",
       "template <typename T>\nclass Box : public Base {\n  auto s = R\"x(raw )\" \nstill)x\";\n"
       "  std::vector<int> v{1, 2};\n  bool f() const noexcept { return nullptr == this; }\n};\n"
       "// end\n",
       {"keyword:template",
        "operator:<",
        "keyword:typename",
        "operator:>",
        "keyword:class",
        "type:Box",
        "operator::",
        "keyword:public",
        "type:Base",
        "punct:{",
        "keyword:auto",
        "operator:=",
        "string:R\"x(raw )\" \nstill)x\"",
        "punct:;",
        "type:std",
        "operator:::",
        "type:vector",
        "operator:<",
        "keyword:int",
        "operator:>",
        "punct:{",
        "number:1",
        "punct:,",
        "number:2",
        "punct:};",
        "keyword:bool",
        "function:f",
        "punct:()",
        "keyword:const",
        "keyword:noexcept",
        "punct:{",
        "keyword:return",
        "constant:nullptr",
        "operator:==",
        "keyword:this",
        "punct:;",
        "punct:}",
        "punct:};",
        "comment:// end"}},
      {"rust",
       "fn main() -> Result<(), Error> {\n    let s = r#\"raw \"x\"\n  more\"#;\n"
       "    /* outer /* inner */ still */\n"
       "    let c = 'a'; let l: &'a str = \"multi\nline\";\n"
       "    println!(\"{}\", 42u8 as i32);\n}\nNone\n",
       {"keyword:fn",
        "function:main",
        "punct:()",
        "operator:->",
        "type:Result",
        "operator:<",
        "punct:(),",
        "type:Error",
        "operator:>",
        "punct:{",
        "keyword:let",
        "operator:=",
        "string:r#\"raw \"x\"\n  more\"#",
        "punct:;",
        "comment:/* outer /* inner */ still */",
        "keyword:let",
        "operator:=",
        "string:'a'",
        "punct:;",
        "keyword:let",
        "operator::",
        "operator:&",
        "keyword:'a",
        "type:str",
        "operator:=",
        "string:\"multi\nline\"",
        "punct:;",
        "function:println!",
        "punct:(",
        "string:\"{}\"",
        "punct:,",
        "number:42u8",
        "keyword:as",
        "type:i32",
        "punct:);",
        "punct:}",
        "constant:None"}},
      {"cs",
       "#region Main\npublic class Greeter : IGreeter {\n"
       "    private string path = @\"C:\\dir\\\"\"x\"\"\nnext\";\n"
       "    public void Hello(int n) { var b = n >= 10 && true; }\n}\n",
       {"keyword:#region", "type:Main",      "keyword:public",
        "keyword:class",   "type:Greeter",   "operator::",
        "type:IGreeter",   "punct:{",        "keyword:private",
        "keyword:string",  "operator:=",     "string:@\"C:\\dir\\\"\"x\"\"\nnext\"",
        "punct:;",         "keyword:public", "keyword:void",
        "function:Hello",  "punct:(",        "keyword:int",
        "punct:)",         "punct:{",        "keyword:var",
        "operator:=",      "operator:>=",    "number:10",
        "operator:&&",     "constant:true",  "punct:;",
        "punct:}",         "punct:}"}},
      {"java",
       "@Override\npublic static void main(String[] args) throws IOException {\n"
       "    int x = 10_000L; /** doc\n */ final var s = \"hi\";\n}\nnull\n",
       {"keyword:@Override",
        "keyword:public",
        "keyword:static",
        "keyword:void",
        "function:main",
        "punct:(",
        "type:String",
        "punct:[]",
        "punct:)",
        "keyword:throws",
        "type:IOException",
        "punct:{",
        "keyword:int",
        "operator:=",
        "number:10_000L",
        "punct:;",
        "comment:/** doc\n */",
        "keyword:final",
        "keyword:var",
        "operator:=",
        "string:\"hi\"",
        "punct:;",
        "punct:}",
        "constant:null"}},
      {"go",
       "import \"fmt\"\n\nfunc Add(a int) error {\n\ts := `raw\nline`\n"
       "\tfmt.Println(len(s), nil, 'x')\n\treturn 7 // ok\n}\n",
       {"keyword:import",
        "string:\"fmt\"",
        "keyword:func",
        "function:Add",
        "punct:(",
        "type:int",
        "punct:)",
        "type:error",
        "punct:{",
        "operator::=",
        "string:`raw\nline`",
        "punct:.",
        "function:Println",
        "punct:(",
        "function:len",
        "punct:(",
        "punct:),",
        "constant:nil",
        "punct:,",
        "string:'x'",
        "punct:)",
        "keyword:return",
        "number:7",
        "comment:// ok",
        "punct:}"}},
      {"js",
       "import x from \"y\";\nconst t = `a ${b + `c`}\n  ${1}`; // done\n"
       "class A extends B {\n  async get() { return await fetch() ?? null; }\n}\n"
       "@dec let $v = /* c */ 3.14;\n",
       {"keyword:import",
        "keyword:from",
        "string:\"y\"",
        "punct:;",
        "keyword:const",
        "operator:=",
        "string:`a ${b + `c`}\n  ${1}`",
        "punct:;",
        "comment:// done",
        "keyword:class",
        "type:A",
        "keyword:extends",
        "type:B",
        "punct:{",
        "keyword:async",
        "function:get",
        "punct:()",
        "punct:{",
        "keyword:return",
        "keyword:await",
        "function:fetch",
        "punct:()",
        "operator:??",
        "constant:null",
        "punct:;",
        "punct:}",
        "punct:}",
        "function:@dec",
        "keyword:let",
        "operator:=",
        "comment:/* c */",
        "number:3.14",
        "punct:;"}},
      {"ts",
       "interface Props { age?: number }\ntype Id = number | string;\n",
       {"keyword:interface", "type:Props", "punct:{", "operator:?:", "type:number", "punct:}",
        "keyword:type", "type:Id", "operator:=", "type:number", "operator:|", "type:string",
        "punct:;"}},
      {"json",
       "{\n  \"name\": \"nimb\",\n  \"n\": -1.5e3,\n  \"ok\": [true, false, null]\n}\n",
       {"punct:{",        "type:\"name\"", "punct::",       "string:\"nimb\"", "punct:,",
        "type:\"n\"",     "punct::",       "operator:-",    "number:1.5e3",    "punct:,",
        "type:\"ok\"",    "punct::",       "punct:[",       "constant:true",   "punct:,",
        "constant:false", "punct:,",       "constant:null", "punct:]",         "punct:}"}},
      {"python",
       "@dataclass\nclass Point(Base):\n    def norm(self, x: int = 0x10) -> float:\n"
       "        \"\"\"Doc\n        string\"\"\"\n"
       "        return f\"{x}\" if x is not None and True else rb'\\d'  # tail\n",
       {"function:@dataclass",
        "keyword:class",
        "type:Point",
        "punct:(",
        "type:Base",
        "punct:):",
        "keyword:def",
        "function:norm",
        "punct:(",
        "variable:self",
        "punct:,",
        "punct::",
        "type:int",
        "operator:=",
        "number:0x10",
        "punct:)",
        "operator:->",
        "type:float",
        "punct::",
        "string:\"\"\"Doc\n        string\"\"\"",
        "keyword:return",
        "string:f\"{x}\"",
        "keyword:if",
        "operator:is",
        "operator:not",
        "constant:None",
        "operator:and",
        "constant:True",
        "keyword:else",
        "string:rb'\\d'",
        "comment:# tail"}},
      {"ruby",
       "class Foo < Bar\n  def ok?(x) = @a + @@b + $g\n  s = <<~EOS\n    body #{x}\n  EOS\n"
       "  puts :sym, \"a\n b\", 'raw\\' if x\n=begin\nblock\n=end\nend\n2\n",
       {"keyword:class",
        "type:Foo",
        "operator:<",
        "type:Bar",
        "keyword:def",
        "function:ok?",
        "punct:(",
        "punct:)",
        "operator:=",
        "variable:@a",
        "operator:+",
        "variable:@@b",
        "operator:+",
        "variable:$g",
        "operator:=",
        "operator:<<~EOS",
        "string:    body #{x}\n  EOS",
        "function:puts",
        "constant::sym",
        "punct:,",
        "string:\"a\n b\"",
        "punct:,",
        "string:'raw\\'",
        "keyword:if",
        "comment:=begin\nblock\n=end",
        "keyword:end",
        "number:2"}},
      {"bash",
       "#!/bin/bash\nlocal name=\"${HOME}/x\" # c\nif [ -f $f ]; then echo $? ${#a}; fi\n"
       "cat <<-EOF > out\n\tline $x\n\tEOF\nfunction go() { return 0; }\n",
       {"comment:#!/bin/bash",
        "keyword:local",
        "operator:=",
        "string:\"${HOME}/x\"",
        "comment:# c",
        "keyword:if",
        "punct:[",
        "variable:$f",
        "punct:];",
        "keyword:then",
        "function:echo",
        "variable:$?",
        "variable:${#a}",
        "punct:;",
        "keyword:fi",
        "operator:<<-EOF",
        "operator:>",
        "string:\tline $x\n\tEOF",
        "keyword:function",
        "function:go",
        "punct:()",
        "punct:{",
        "keyword:return",
        "number:0",
        "punct:;",
        "punct:}"}},
      {"yaml",
       "--- # doc\nkey: value\nlist:\n  - \"quoted\"\n  - &anc true\nflow: [a, 1, {k: v}]\n"
       "body: |\n  text\n\n  more\nafter: ~\n",
       {"punct:---",         "comment:# doc", "variable:key",  "punct::",
        "string:value",      "variable:list", "punct::",       "punct:-",
        "string:\"quoted\"", "punct:-",       "variable:&anc", "constant:true",
        "variable:flow",     "punct::",       "punct:[",       "string:a",
        "punct:,",           "number:1",      "punct:,",       "punct:{",
        "variable:k",        "punct::",       "string:v",      "punct:}]",
        "variable:body",     "punct::",       "punct:|",       "string:  text\n\n  more\n",
        "variable:after",    "punct::",       "constant:~"}},
      {"md",
       "# Title\n\nSome *em* and `code` [link](http://x.y).\n- item\n1. one\n> quote\n"
       "```py\nx = 1\n```\n<!-- a\ncomment -->\n",
       {"punct:#", "punct:*", "punct:*", "string:`code`", "punct:[", "punct:](",
        "string:http://x.y", "punct:)", "punct:-", "punct:1.", "punct:>", "punct:```", "keyword:py",
        "string:x = 1\n", "punct:```", "comment:<!-- a\ncomment -->"}},
  };
  // highlighted also checks each result's range invariants, so every snippet tests coverage and
  // merging as well as classes.
  for (const Snippet& s : snippets) EXPECT_EQ(highlighted(s.info, s.code), s.tokens) << s.info;
}

TEST(Syntax, BlockCommentColoursEveryLineItSpans) {
  const std::string_view code = "a /* one\ntwo\nthree */ b\n";
  // The comment spans three lines yet gives one range, and "a" and "b" are plain, so they are
  // absent from the tokens.
  EXPECT_EQ(highlighted("c", code), (Tokens{"comment:/* one\ntwo\nthree */"}));
  // An unclosed construct runs to the end of the block.
  EXPECT_EQ(highlighted("py", "x = '''open\nstill\n"),
            (Tokens{"operator:=", "string:'''open\nstill\n"}));
}

}  // namespace
}  // namespace nimb::tui::syntax
