// The parse with cmark-gfm, its tree walked into flat events. The positions the parser records are
// only hints: breaks carry none, and inline columns drift on lazy continuation lines, after a
// backslash hard break, after an escaped "|" in a table cell and after a NUL (which it reads as the
// three bytes of U+FFFD). So every inline text is placed where the source holds it, searched for
// from the end of the previous one, and the hints only decide where nothing verbatim is found.
#include "render/markdown_parser.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "nimb/term/unicode.hpp"
#include "render/cmark_internals.hpp"
#include "render/markdown_arena.hpp"

namespace nimb::tui::markdown {
namespace {

constexpr std::array<const char*, 3> kExtensions = {"table", "strikethrough", "tasklist"};
// Definitions handed to a piece come after any the piece makes itself, so its own ones win.
constexpr unsigned kLendedAge = 0x40000000U;
// How far past the end of the previous inline a verbatim text is looked for.
constexpr std::size_t kSearchWindow = 4096;

bool is_label_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_ascii_punct(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
         (u >= 0x7B && u <= 0x7E);
}

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first character boundary at or after `pos`.
std::size_t boundary_at_or_after(std::string_view text, std::size_t pos) noexcept {
  pos = std::min(pos, text.size());
  while (pos < text.size() && is_continuation(text[pos])) ++pos;
  return pos;
}

struct ParserDeleter {
  void operator()(cmark_parser* parser) const noexcept { cmark_parser_free(parser); }
};
struct IterDeleter {
  void operator()(cmark_iter* iter) const noexcept { cmark_iter_free(iter); }
};
struct ExtensionDeleter {
  void operator()(cmark_syntax_extension* extension) const noexcept {
    cmark_syntax_extension_free(cmark_get_default_mem_allocator(), extension);
  }
};
using ParserPtr = std::unique_ptr<cmark_parser, ParserDeleter>;

// A parser with the three extensions, allocating from the thread's innermost arena.
ParserPtr new_parser() {
  static const std::array<cmark_syntax_extension*, kExtensions.size()> extensions = [] {
    cmark_gfm_core_extensions_ensure_registered();
    std::array<cmark_syntax_extension*, kExtensions.size()> found{};
    std::ranges::transform(kExtensions, found.begin(), cmark_find_syntax_extension);
    return found;
  }();
  ParserPtr parser(cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, ParseArena::mem()));
  for (cmark_syntax_extension* extension : extensions) {
    cmark_parser_attach_syntax_extension(parser.get(), extension);
  }
  return parser;
}

// Runs after the tree is built and before the parser forgets its definitions.
cmark_node* copy_definitions(cmark_syntax_extension* extension, cmark_parser* parser,
                             cmark_node* /*root*/) {
  auto* out = static_cast<LinkDefinitions*>(cmark_syntax_extension_get_private(extension));
  std::vector<AgedDefinition> found = parser_definitions(parser);
  std::ranges::sort(found, {}, &AgedDefinition::age);
  for (auto& [age, definition] : found) {
    const bool seen = std::ranges::any_of(
        *out, [&](const LinkDefinition& d) { return d.label == definition.label; });
    if (!seen) out->push_back(std::move(definition));
  }
  return nullptr;
}

// Adds the definitions to a parser's map before inlines are parsed, as if the text had made them
// after everything of its own.
void lend_definitions(cmark_parser* parser, const LinkDefinitions& definitions) {
  unsigned age = kLendedAge;
  for (const LinkDefinition& definition : definitions) {
    if (definition.label.empty()) continue;
    add_parser_definition(parser, definition, age++);
  }
}

// Where the parser's lines begin, and which of them hold a NUL.
class SourceLines {
 public:
  explicit SourceLines(std::string_view text) : text_(text) {
    starts_.push_back(0);
    nul_lines_ = text.find('\0') != std::string_view::npos;
    // Byte searches from break to break; CR LF is one break.
    std::size_t lf = text.find('\n');
    std::size_t cr = text.find('\r');
    while (lf != std::string_view::npos || cr != std::string_view::npos) {
      std::size_t at = std::min(lf, cr);
      if (at == cr && at + 1 < text.size() && text[at + 1] == '\n') ++at;
      starts_.push_back(at + 1);
      if (lf <= at) lf = text.find('\n', at + 1);
      if (cr <= at) cr = text.find('\r', at + 1);
    }
  }

  std::size_t count() const noexcept { return starts_.size(); }
  // Line numbers are 1-based; past the last line the text's end.
  std::size_t start(std::size_t line) const noexcept {
    return line >= 1 && line <= starts_.size() ? starts_[line - 1] : text_.size();
  }
  // End of the line's content, before its line ending.
  std::size_t content_end(std::size_t line) const noexcept {
    std::size_t end = line < starts_.size() ? starts_[line] : text_.size();
    if (end > start(line) && text_[end - 1] == '\n') --end;
    if (end > start(line) && text_[end - 1] == '\r') --end;
    return end;
  }
  std::size_t end(std::size_t line) const noexcept {
    return line < starts_.size() ? starts_[line] : text_.size();
  }

  // The byte that the parser's 1-based column `column` on `line` names; a NUL counts three.
  std::size_t offset(int line, int column) const noexcept {
    if (line < 1) return 0;
    const auto l = static_cast<std::size_t>(line);
    if (l > starts_.size()) return text_.size();
    const std::size_t first = start(l);
    const std::size_t last = content_end(l);
    const std::size_t wanted = column > 1 ? static_cast<std::size_t>(column - 1) : 0;
    if (!nul_lines_) return std::min(first + wanted, end(l));
    std::size_t counted = 0;
    for (std::size_t pos = first; pos < last; ++pos) {
      const std::size_t width = text_[pos] == '\0' ? 3 : 1;
      if (counted + width > wanted) return pos;
      counted += width;
    }
    return std::min(last + (wanted - counted), end(l));
  }

  // Start and end (exclusive) of a node as the parser records them; an end at column 0 is the
  // start of its line.
  std::pair<std::size_t, std::size_t> node_range(const cmark_node* node) const noexcept {
    const NodePosition position = node_position(node);
    const std::size_t s = offset(position.start_line, position.start_column);
    const int end_line = position.end_line;
    const int end_column = position.end_column;
    std::size_t e = end_column < 1 ? start(static_cast<std::size_t>(std::max(end_line, 1)))
                                   : offset(end_line, end_column) + 1;
    e = boundary_at_or_after(text_, std::min(e, text_.size()));
    return {boundary_at_or_after(text_, s), std::max(e, boundary_at_or_after(text_, s))};
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
  bool nul_lines_ = false;
};

// The end of `literal` matched against the source at `pos`, where the source may write a
// punctuation character with a backslash before it and a NUL where the literal holds U+FFFD.
std::optional<std::size_t> match_at(std::string_view source, std::size_t pos,
                                    std::string_view literal, bool escapes) noexcept {
  constexpr std::string_view kReplacement = "\uFFFD";
  // Verbatim, as most literals are, it is one memory compare.
  if (pos <= source.size() && source.size() - pos >= literal.size() &&
      source.compare(pos, literal.size(), literal) == 0) {
    return pos + literal.size();
  }
  if (!escapes) return std::nullopt;
  std::size_t i = 0;
  while (i < literal.size()) {
    if (pos >= source.size()) return std::nullopt;
    if (source[pos] == literal[i]) {
      ++pos;
      ++i;
    } else if (source[pos] == '\\' && is_ascii_punct(literal[i]) && pos + 1 < source.size() &&
               source[pos + 1] == literal[i]) {
      pos += 2;
      ++i;
    } else if (source[pos] == '\0' && literal.substr(i, 3) == kReplacement) {
      ++pos;
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return pos;
}

// The list the events of a thread's parses are gathered in, kept from parse to parse so that it
// grows to the largest block once instead of anew in every parse. A parse takes it for as long as
// it runs (one started inside it starts an empty list of its own), and one grown past the cap is
// let go instead of kept.
class EventStore {
 public:
  static std::vector<MarkdownEvent> take() {
    std::vector<MarkdownEvent> events = std::exchange(kept(), {});
    if (events.capacity() < kEventsAtFirst) events.reserve(kEventsAtFirst);
    return events;
  }

  static void give_back(std::vector<MarkdownEvent> events) noexcept {
    events.clear();
    if (events.capacity() <= kEventsKept) kept() = std::move(events);
  }

 private:
  // Room for the events of a few short blocks, so that they are not moved as the list grows.
  static constexpr std::size_t kEventsAtFirst = 64;
  static constexpr std::size_t kEventsKept = 4096;

  static std::vector<MarkdownEvent>& kept() noexcept {
    thread_local std::vector<MarkdownEvent> events;
    return events;
  }
};

class EventBuilder {
 public:
  explicit EventBuilder(std::string_view text)
      : text_(text), lines_(text), events_(EventStore::take()) {}
  ~EventBuilder() { EventStore::give_back(std::move(events_)); }
  EventBuilder(const EventBuilder&) = delete;
  EventBuilder& operator=(const EventBuilder&) = delete;

  // Hands the events of each top-level block to `sink` while it asks for more.
  void walk(cmark_node* root, const LinkDefinitions& definitions, const BlockSink& sink) {
    for (cmark_node* block = cmark_node_first_child(root); block != nullptr;
         block = cmark_node_next(block)) {
      events_.clear();
      std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(block));
      for (cmark_event_type ev = cmark_iter_next(iter.get()); ev != CMARK_EVENT_DONE;
           ev = cmark_iter_next(iter.get())) {
        cmark_node* node = cmark_iter_get_node(iter.get());
        if (ev == CMARK_EVENT_ENTER) {
          enter(node);
        } else {
          exit(node);
        }
      }
      if (!events_.empty() && !sink(events_, definitions)) return;
    }
  }

 private:
  struct Open {
    std::size_t event = 0;  // index of the start event
    std::size_t block_end = 0;
  };

  // The source end that inline content of the current block may reach.
  std::size_t limit() const noexcept {
    return open_.empty() ? text_.size() : open_.back().block_end;
  }

  void start_block(MarkdownTag tag, cmark_node* node, MarkdownEvent event = {},
                   std::size_t least_end = 0) {
    auto [s, e] = lines_.node_range(node);
    e = std::max(e, least_end);
    s = std::clamp(s, std::min(cursor_, limit()), limit());
    e = std::clamp(e, s, limit());
    event.kind = MarkdownEventKind::Start;
    event.tag = tag;
    event.start = s;
    event.end = e;
    cursor_ = s;
    open_.push_back({events_.size(), e});
    events_.push_back(std::move(event));
  }

  void end_block() {
    const Open open = open_.back();
    open_.pop_back();
    MarkdownEvent& start = events_[open.event];
    // Content found beyond the recorded end (an unclosed fence's last lines) extends the block.
    start.end = std::max(start.end, std::min(cursor_, limit()));
    MarkdownEvent end = start;
    end.kind = MarkdownEventKind::End;
    end.text.clear();
    end.alignments.clear();
    cursor_ = std::max(cursor_, start.end);
    events_.push_back(std::move(end));
  }

  // An inline delimiter (emphasis, link) opens where the source has one of `marks` at the hint,
  // else at the first of them after the cursor on its line.
  void start_inline(MarkdownTag tag, cmark_node* node, std::string_view marks) {
    const std::size_t hint = lines_.node_range(node).first;
    std::size_t s = find_mark(hint, marks, false);
    MarkdownEvent event;
    event.kind = MarkdownEventKind::Start;
    event.tag = tag;
    event.start = s;
    event.end = s;
    cursor_ = s;
    open_.push_back({events_.size(), limit()});
    events_.push_back(std::move(event));
    hints_.push_back(lines_.node_range(node).second);
  }

  void end_inline(std::string_view marks) {
    const std::size_t hint = hints_.back();
    hints_.pop_back();
    const std::size_t e = find_mark(hint, marks, true);
    const Open open = open_.back();
    open_.pop_back();
    events_[open.event].end = std::max(e, events_[open.event].start);
    MarkdownEvent end = events_[open.event];
    end.kind = MarkdownEventKind::End;
    cursor_ = std::max(cursor_, end.end);
    events_.push_back(std::move(end));
  }

  // Start (or, closing, end) of a delimiter near `hint`.
  std::size_t find_mark(std::size_t hint, std::string_view marks, bool closing) const noexcept {
    const std::size_t lo = std::min(cursor_, limit());
    if (closing) {
      if (hint > lo && hint <= limit() && marks.find(text_[hint - 1]) != std::string_view::npos)
        return hint;
    } else if (hint >= lo && hint < limit() && marks.find(text_[hint]) != std::string_view::npos) {
      return hint;
    }
    const std::size_t stop = std::min({limit(), line_end_after(lo), lo + kSearchWindow});
    for (std::size_t pos = lo; pos < stop; ++pos) {
      if (marks.find(text_[pos]) != std::string_view::npos) return closing ? pos + 1 : pos;
    }
    return lo;
  }

  std::size_t line_end_after(std::size_t pos) const noexcept {
    const std::size_t nl = text_.find_first_of("\r\n", pos);
    return nl == std::string_view::npos ? text_.size() : nl;
  }

  // Places an inline literal: verbatim at the hint, else verbatim (or through escapes) after the
  // cursor on its line, else at the hint kept inside the block and after the cursor.
  std::pair<std::size_t, std::size_t> place(std::string_view literal,
                                            const cmark_node* node) const {
    const auto [hs, he] = lines_.node_range(node);
    const std::size_t lo = std::min(cursor_, limit());
    const std::size_t hi = limit();
    if (!literal.empty()) {
      for (const bool escapes : {false, true}) {
        if (hs >= lo && hs < hi) {
          if (const auto e = match_at(text_.substr(0, hi), hs, literal, escapes)) return {hs, *e};
        }
        const std::size_t stop =
            std::min({hi, std::max(line_end_after(lo), lo + literal.size()), lo + kSearchWindow});
        for (std::size_t pos = lo; pos < stop; ++pos) {
          if (text_[pos] != literal[0] && !(escapes && (text_[pos] == '\\' || text_[pos] == '\0')))
            continue;
          if (const auto e = match_at(text_.substr(0, hi), pos, literal, escapes)) return {pos, *e};
        }
      }
    }
    const std::size_t s = std::clamp(hs, lo, hi);
    return {s, std::clamp(he, s, hi)};
  }

  void leaf(MarkdownEventKind kind, std::string_view literal,
            std::pair<std::size_t, std::size_t> at) {
    MarkdownEvent event;
    event.kind = kind;
    event.text = literal;
    event.start = at.first;
    event.end = at.second;
    cursor_ = std::max(cursor_, at.second);
    events_.push_back(std::move(event));
  }

  void inline_literal(MarkdownEventKind kind, const cmark_node* node) {
    const std::string_view literal = node_literal(node);
    leaf(kind, literal, place(literal, node));
  }

  // A break runs from the end of the line's last inline through the line ending.
  void line_break(MarkdownEventKind kind) {
    const std::size_t s = std::min(cursor_, limit());
    std::size_t e = line_end_after(s);
    if (e < limit()) {
      e += text_.compare(e, 2, "\r\n") == 0 ? 2 : 1;
    } else {
      e = s;
    }
    leaf(kind, {}, {s, std::min(e, limit())});
  }

  // The lines of a code or HTML block's literal, one text event each, placed on consecutive source
  // lines from `first_line`: each where its line ends with it, else as a suffix of the line.
  void block_lines(MarkdownEventKind kind, std::string_view literal, std::size_t first_line) {
    std::size_t line = first_line;
    for (std::size_t pos = 0; pos < literal.size(); ++line) {
      const std::size_t nl = literal.find('\n', pos);
      const std::size_t next = nl == std::string_view::npos ? literal.size() : nl + 1;
      std::string_view content = literal.substr(pos, next - pos);
      const bool has_feed = !content.empty() && content.back() == '\n';
      if (has_feed) content.remove_suffix(1);
      if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
      std::pair<std::size_t, std::size_t> at{limit(), limit()};
      if (line <= lines_.count() && lines_.start(line) < limit()) {
        const std::size_t first = std::max(lines_.start(line), std::min(cursor_, limit()));
        const std::size_t last = std::max(first, std::min(lines_.content_end(line), limit()));
        const std::string_view source = text_.substr(first, last - first);
        std::size_t s = last - std::min(content.size(), last - first);
        if (!source.ends_with(content)) {
          const std::size_t found = source.find(content);
          if (found != std::string_view::npos) s = first + found;
        }
        s = boundary_at_or_after(text_, s);
        std::size_t e = std::max(s, std::min(s + content.size(), last));
        if (has_feed) e = std::max(e, std::min(lines_.end(line), limit()));
        at = {s, boundary_at_or_after(text_, e)};
      }
      leaf(kind, literal.substr(pos, next - pos), at);
      pos = next;
    }
  }

  void enter(cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    // Read only for the nodes whose type number does not tell them apart.
    const auto name = [node] { return std::string_view(cmark_node_get_type_string(node)); };
    switch (type) {
      case CMARK_NODE_DOCUMENT:
        return;
      case CMARK_NODE_PARAGRAPH:
        return start_block(MarkdownTag::Paragraph, node);
      case CMARK_NODE_HEADING: {
        MarkdownEvent event;
        event.heading_level = static_cast<std::uint8_t>(cmark_node_get_heading_level(node));
        return start_block(MarkdownTag::Heading, node, std::move(event));
      }
      case CMARK_NODE_BLOCK_QUOTE:
        return start_block(MarkdownTag::BlockQuote, node);
      case CMARK_NODE_LIST: {
        MarkdownEvent event;
        if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
          event.list_start =
              static_cast<std::uint64_t>(std::max(cmark_node_get_list_start(node), 0));
        }
        return start_block(MarkdownTag::List, node, std::move(event));
      }
      case CMARK_NODE_ITEM: {
        start_block(MarkdownTag::Item, node);
        if (name() == "tasklist") task_marker(node);
        return;
      }
      case CMARK_NODE_CODE_BLOCK:
        return code_block(node);
      case CMARK_NODE_HTML_BLOCK: {
        const std::string_view literal = node_literal(node);
        const auto first = static_cast<std::size_t>(std::max(node_position(node).start_line, 1));
        // A block closed by its end marker (a comment, <pre>, <?...?>, <!X...>, CDATA) is recorded
        // as ending before its last line; its literal says which line that is.
        const std::size_t last = first +
                                 static_cast<std::size_t>(std::ranges::count(literal, '\n')) -
                                 (literal.empty() || literal.back() == '\n' ? 1 : 0);
        start_block(MarkdownTag::HtmlBlock, node, {},
                    literal.empty() ? 0 : lines_.content_end(std::max(last, first)));
        block_lines(MarkdownEventKind::Html, literal, first);
        return end_block();
      }
      case CMARK_NODE_THEMATIC_BREAK: {
        auto [s, e] = lines_.node_range(node);
        s = std::clamp(s, std::min(cursor_, limit()), limit());
        return leaf(MarkdownEventKind::Rule, {}, {s, std::clamp(e, s, limit())});
      }
      case CMARK_NODE_TEXT:
        return inline_literal(MarkdownEventKind::Text, node);
      case CMARK_NODE_CODE:
        return inline_literal(MarkdownEventKind::Code, node);
      case CMARK_NODE_HTML_INLINE:
        return inline_literal(MarkdownEventKind::InlineHtml, node);
      case CMARK_NODE_SOFTBREAK:
        return line_break(MarkdownEventKind::SoftBreak);
      case CMARK_NODE_LINEBREAK:
        return line_break(MarkdownEventKind::HardBreak);
      case CMARK_NODE_EMPH:
        return start_inline(MarkdownTag::Emphasis, node, "*_");
      case CMARK_NODE_STRONG:
        return start_inline(MarkdownTag::Strong, node, "*_");
      case CMARK_NODE_LINK:
        return start_inline(MarkdownTag::Link, node, "[");
      case CMARK_NODE_IMAGE:
        return start_inline(MarkdownTag::Image, node, "!");
      default:
        break;
    }
    const std::string_view extension = name();
    if (extension == "strikethrough") return start_inline(MarkdownTag::Strikethrough, node, "~");
    if (extension == "table") {
      MarkdownEvent event;
      const std::uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
      const std::uint8_t* aligns = cmark_gfm_extensions_get_table_alignments(node);
      for (std::uint16_t i = 0; aligns != nullptr && i < columns; ++i) {
        event.alignments.push_back(aligns[i] == 'l'   ? Alignment::Left
                                   : aligns[i] == 'c' ? Alignment::Center
                                   : aligns[i] == 'r' ? Alignment::Right
                                                      : Alignment::None);
      }
      return start_block(MarkdownTag::Table, node, std::move(event));
    }
    if (extension == "table_header") return start_block(MarkdownTag::TableHead, node);
    if (extension == "table_row") return start_block(MarkdownTag::TableRow, node);
    if (extension == "table_cell") return start_block(MarkdownTag::TableCell, node);
    // Anything else (no other extension is attached) is passed over with its content.
    skipped_.push_back(node);
  }

  void exit(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_DOCUMENT:
        return;
      case CMARK_NODE_EMPH:
      case CMARK_NODE_STRONG:
        return end_inline("*_");
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
        return end_inline(")]");
      default:
        break;
    }
    if (!skipped_.empty() && skipped_.back() == node) {
      skipped_.pop_back();
      return;
    }
    // Only an extension's node can be one of its own.
    if (made_by_extension(node) &&
        std::string_view(cmark_node_get_type_string(node)) == "strikethrough") {
      return end_inline("~");
    }
    end_block();
  }

  void task_marker(cmark_node* item) {
    const std::size_t from = events_.back().start;
    const std::size_t stop = std::min(line_end_after(from), limit());
    std::size_t s = from;
    for (std::size_t pos = from; pos + 2 < stop; ++pos) {
      if (text_[pos] == '[' && text_[pos + 2] == ']') {
        s = pos;
        break;
      }
    }
    MarkdownEvent event;
    event.kind = MarkdownEventKind::TaskListMarker;
    event.checked = cmark_gfm_extensions_get_tasklist_item_checked(item);
    event.start = s;
    event.end = s == from && (s + 2 >= stop || text_[s] != '[') ? s : s + 3;
    cursor_ = std::max(cursor_, event.end);
    events_.push_back(std::move(event));
  }

  void code_block(cmark_node* node) {
    MarkdownEvent event;
    event.fenced = code_block_fenced(node);
    if (event.fenced) event.text = code_block_info(node);
    start_block(MarkdownTag::CodeBlock, node, std::move(event));
    const auto first = static_cast<std::size_t>(std::max(node_position(node).start_line, 1));
    if (events_.back().fenced) {
      // Content starts on the line after the opening fence.
      cursor_ = std::min(lines_.end(first), limit());
    }
    block_lines(MarkdownEventKind::Text, node_literal(node),
                events_.back().fenced ? first + 1 : first);
    end_block();
  }

  std::string_view text_;
  SourceLines lines_;
  std::vector<MarkdownEvent> events_;
  std::vector<Open> open_;
  std::vector<std::size_t> hints_;  // recorded ends of open inline containers
  std::vector<cmark_node*> skipped_;
  std::size_t cursor_ = 0;  // end of the last placed event
};

// The extension that collects a parse's definitions into `out`, one per thread, kept for its
// parses.
cmark_syntax_extension* definition_collector(LinkDefinitions* out) {
  thread_local const std::unique_ptr<cmark_syntax_extension, ExtensionDeleter> collector = [] {
    std::unique_ptr<cmark_syntax_extension, ExtensionDeleter> made(
        cmark_syntax_extension_new("nimb_definitions"));
    cmark_syntax_extension_set_postprocess_func(made.get(), copy_definitions);
    return made;
  }();
  cmark_syntax_extension_set_private(collector.get(), out, nullptr);
  return collector.get();
}

void run(std::string_view text, const LinkDefinitions* lend, const BlockSink& sink) {
  // The tree lives in the arena and goes with it.
  const ParseArena arena;
  ParserPtr parser = new_parser();
  LinkDefinitions definitions;
  if (lend == nullptr) {
    cmark_parser_attach_syntax_extension(parser.get(), definition_collector(&definitions));
  }
  cmark_parser_feed(parser.get(), text.data(), text.size());
  if (lend != nullptr) lend_definitions(parser.get(), *lend);
  cmark_node* root = cmark_parser_finish(parser.get());
  parser.reset();
  if (root != nullptr) EventBuilder(text).walk(root, definitions, sink);
}

std::vector<MarkdownEvent> all_events(std::string_view text, const LinkDefinitions* lend,
                                      LinkDefinitions* definitions) {
  std::vector<MarkdownEvent> events;
  run(text, lend, [&](std::span<const MarkdownEvent> block, const LinkDefinitions& found) {
    events.insert(events.end(), block.begin(), block.end());
    if (definitions != nullptr && definitions->empty()) *definitions = found;
    return true;
  });
  return events;
}

}  // namespace

ParsedMarkdown parse(std::string_view text) {
  ParsedMarkdown parsed;
  parsed.events = all_events(text, nullptr, &parsed.definitions);
  return parsed;
}

void parse_blocks(std::string_view text, const BlockSink& sink) { run(text, nullptr, sink); }

std::vector<MarkdownEvent> parse_piece(std::string_view text, const LinkDefinitions& definitions) {
  return all_events(text, &definitions, nullptr);
}

void parse_bare(std::string_view text) {
  const ParseArena arena;
  const ParserPtr parser = new_parser();
  cmark_parser_feed(parser.get(), text.data(), text.size());
  cmark_parser_finish(parser.get());
}

std::string normalize_label(std::string_view label) {
  const std::string folded = term::case_fold(label);
  std::string out;
  bool space = false;
  for (const char c : folded) {
    if (is_label_space(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::optional<LinkDefinition> resolve_broken_link(const LinkDefinitions& definitions,
                                                  std::string_view label) {
  const std::string key = normalize_label(label);
  if (key.empty()) return std::nullopt;
  for (const LinkDefinition& definition : definitions) {
    if (definition.label == key) return definition;
  }
  return std::nullopt;
}

}  // namespace nimb::tui::markdown
