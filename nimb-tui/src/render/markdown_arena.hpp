// The Markdown parser's allocator: every allocation of one parse comes from chunks that go back in
// one piece when the parse is over. The parser frees its tree node by node, many small blocks, and
// grows its buffers step by step, which the arena turns into bumps of a pointer.
#pragma once

#include <cstddef>

struct cmark_mem;

namespace nimb::tui::markdown {

// The parser's allocator takes no context, so the arena of a thread's innermost parse is found
// through a thread-local pointer; a parse started while another is walked (a table repair parses a
// piece of the text) gets an arena of its own. The first chunk stays with the thread for its next
// parse.
class ParseArena {
 public:
  ParseArena();
  ~ParseArena();
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;

  // The allocator to hand the parser: it allocates from the thread's innermost arena.
  static cmark_mem* mem() noexcept;

  struct Chunk;

 private:
  // The allocation itself, in markdown_arena.cpp.
  friend class ArenaAllocator;

  ParseArena* outer_;
  Chunk* chunk_ = nullptr;  // the chunk being filled; earlier ones hang off it
  std::byte* top_ = nullptr;
  std::byte* last_ = nullptr;
};

}  // namespace nimb::tui::markdown
