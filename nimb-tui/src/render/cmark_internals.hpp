// What the Markdown parser reads of cmark-gfm's own structures instead of through its interface:
// the literals and code block fields of nodes where they stand (the getters copy a literal that
// points into the source to make it a C string of its own), the positions the parser records, and
// its map of reference definitions, which the library frees when a parse ends.
#pragma once

#include <cmark-gfm.h>

#include <string_view>
#include <vector>

#include "render/markdown_parser.hpp"

namespace nimb::tui::markdown {

// Lines and columns are 1-based; an end column of 0 stands for the start of the end line.
struct NodePosition {
  int start_line = 0;
  int start_column = 0;
  int end_line = 0;
  int end_column = 0;
};
NodePosition node_position(const cmark_node* node) noexcept;

// The literal of a text, inline code, inline HTML, HTML block or code block node.
std::string_view node_literal(const cmark_node* node) noexcept;
bool code_block_fenced(const cmark_node* node) noexcept;
std::string_view code_block_info(const cmark_node* node) noexcept;
// Whether a syntax extension made the node.
bool made_by_extension(const cmark_node* node) noexcept;

struct AgedDefinition {
  unsigned age = 0;  // the order the parser made them in
  LinkDefinition definition;
};
// The definitions in the parser's map, read before the map goes with the parse.
std::vector<AgedDefinition> parser_definitions(cmark_parser* parser);
// Puts a definition into the parser's map as one the text made at `age`.
void add_parser_definition(cmark_parser* parser, const LinkDefinition& definition, unsigned age);

}  // namespace nimb::tui::markdown
