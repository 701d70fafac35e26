// The reads and writes of cmark-gfm's internal structures, against the one version whose headers
// they were written for.
#include "render/cmark_internals.hpp"

#include <cmark-gfm/node.h>
#include <cmark-gfm/parser.h>
#include <cmark-gfm/references.h>

#include <cstring>
#include <string>

#if CMARK_GFM_VERSION != ((0 << 24) | (29 << 16) | (0 << 8) | 6)
#error "the reference map is read through internal headers of cmark-gfm 0.29.0.gfm.6"
#endif

namespace nimb::tui::markdown {

namespace {

// A chunk with no data or a length of zero or less reads as an empty view; any other view points
// into the chunk's own bytes, so it is good only while the node or map holding them lives.
std::string_view chunk_view(const cmark_chunk& chunk) noexcept {
  if (chunk.data == nullptr || chunk.len <= 0) return {};
  return {reinterpret_cast<const char*>(chunk.data), static_cast<std::size_t>(chunk.len)};
}

// Takes size + 1 zeroed bytes from `mem`, so the copy always ends in a NUL byte, even for empty
// text.
unsigned char* copy_to(cmark_mem* mem, std::string_view text) {
  auto* data = static_cast<unsigned char*>(mem->calloc(text.size() + 1, 1));
  if (!text.empty()) std::memcpy(data, text.data(), text.size());
  return data;
}

// The chunk holds its own NUL-terminated copy, made with the map's allocator; `len` counts the
// text without that NUL, and `alloc` is set to 1.
cmark_chunk owned_chunk(cmark_mem* mem, std::string_view text) {
  cmark_chunk chunk{};
  chunk.data = copy_to(mem, text);
  chunk.len = static_cast<bufsize_t>(text.size());
  chunk.alloc = 1;
  return chunk;
}

}  // namespace

NodePosition node_position(const cmark_node* node) noexcept {
  return {node->start_line, node->start_column, node->end_line, node->end_column};
}

// Code block nodes keep their literal in the code member of the node's union; the other listed
// kinds keep it directly in `as.literal`.
std::string_view node_literal(const cmark_node* node) noexcept {
  return chunk_view(node->type == CMARK_NODE_CODE_BLOCK ? node->as.code.literal : node->as.literal);
}

bool code_block_fenced(const cmark_node* node) noexcept { return node->as.code.fenced != 0; }

std::string_view code_block_info(const cmark_node* node) noexcept {
  return chunk_view(node->as.code.info);
}

bool made_by_extension(const cmark_node* node) noexcept { return node->extension != nullptr; }

// Walks the map's singly linked list from its head, so definitions come newest-pushed first; `age`
// keeps the parser's order. The cast takes each entry as the start of its cmark_reference, as
// add_parser_definition lays them out.
std::vector<AgedDefinition> parser_definitions(cmark_parser* parser) {
  std::vector<AgedDefinition> found;
  for (cmark_map_entry* entry = parser->refmap->refs; entry != nullptr; entry = entry->next) {
    const auto* reference = reinterpret_cast<const cmark_reference*>(entry);
    // Label, URL and title are copied into strings here, so the definitions outlive the map.
    found.push_back({entry->age, LinkDefinition{reinterpret_cast<const char*>(entry->label),
                                                std::string(chunk_view(reference->url)),
                                                std::string(chunk_view(reference->title))}});
  }
  return found;
}

// Builds a reference as the parser's own are built: zeroed memory from the map's allocator, with
// copies of the label, destination and title, then pushes it onto the front of the list and counts
// it in `size`.
void add_parser_definition(cmark_parser* parser, const LinkDefinition& definition, unsigned age) {
  cmark_map* map = parser->refmap;
  auto* reference = static_cast<cmark_reference*>(map->mem->calloc(1, sizeof(cmark_reference)));
  reference->entry.label = copy_to(map->mem, definition.label);
  reference->entry.age = age;
  reference->url = owned_chunk(map->mem, definition.destination);
  reference->title = owned_chunk(map->mem, definition.title);
  reference->entry.next = map->refs;
  map->refs = &reference->entry;
  ++map->size;
}

}  // namespace nimb::tui::markdown
