// The parse arena: chunks, blocks with their sizes in front, and the parser's three entry points.
// Bytes that no block holds stay poisoned for AddressSanitizer, so that a read past a block is
// still caught.
#include "render/markdown_arena.hpp"

#include <cmark-gfm.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "nimb/protocol/fatal.hpp"

namespace nimb::tui::markdown {

namespace {

// Every allocation failure in this file, including a size overflow, ends the process with this
// message, so the parser never sees a null block.
constexpr std::string_view kParserOutOfMemory = "Markdown parser out of memory";
// Headers, blocks and chunk payloads are all rounded to this alignment, so any object the parser
// places in a block is aligned.
constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

// In front of every block: its size, for a reallocation to copy.
struct alignas(kAlign) Header {
  // The size the parser asked for, not the rounded one; a moved block copies the smaller of this
  // and its new size.
  std::size_t size = 0;
};

// Rounds up to the next multiple of the alignment: where the alignment is 16, a size of 20 becomes
// 32 and a size of 32 stays 32.
std::size_t rounded(std::size_t size) noexcept { return (size + kAlign - 1) / kAlign * kAlign; }

}  // namespace

// A chunk's bookkeeping sits in front of its payload; being aligned itself, the payload right
// after it starts aligned too.
struct alignas(kAlign) ParseArena::Chunk {
  Chunk* next = nullptr;  // the chunk filled before this one
  std::size_t size = 0;   // usable bytes after the header
  std::byte* data() noexcept { return reinterpret_cast<std::byte*>(this + 1); }
};

namespace {

using Chunk = ParseArena::Chunk;

// A thread's chunk between parses, freed with the thread.
struct Spare {
  Spare() = default;
  Spare(const Spare&) = delete;
  Spare& operator=(const Spare&) = delete;
  // Runs at thread exit, so the spare chunk of a thread that parsed is returned to the heap then.
  ~Spare() { std::free(chunk); }
  Chunk* chunk = nullptr;
};

// The arena the parser's allocator functions use; they dereference it, so the parser may only
// allocate while an arena lives on this thread.
thread_local ParseArena* current = nullptr;
thread_local Spare spare;

// The whole payload starts poisoned; only the bytes of blocks handed out are unpoisoned later.
Chunk* new_chunk(std::size_t size, Chunk* next) {
  void* memory = std::malloc(sizeof(Chunk) + size);
  if (memory == nullptr) protocol::fatal(kParserOutOfMemory);
  Chunk* chunk = ::new (memory) Chunk{next, size};
  ASAN_POISON_MEMORY_REGION(chunk->data(), size);
  return chunk;
}

// Headers stay poisoned outside these reads, so a parser write just before its block is still
// caught.
std::size_t size_of(std::byte* block) noexcept {
  auto* header = reinterpret_cast<Header*>(block - sizeof(Header));
  ASAN_UNPOISON_MEMORY_REGION(header, sizeof(Header));
  const std::size_t size = header->size;
  ASAN_POISON_MEMORY_REGION(header, sizeof(Header));
  return size;
}

}  // namespace

class ArenaAllocator {
 public:
  static void* allocate_zeroed(std::size_t count, std::size_t size) {
    // Rejects a count times size product that would wrap; a zero size skips the division and
    // yields an empty block.
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
      protocol::fatal(kParserOutOfMemory);
    }
    std::byte* block = take(*current, count * size);
    // The calloc-like entry point must return cleared memory, while `take` leaves earlier contents
    // in place.
    std::memset(block, 0, count * size);
    return block;
  }

  static void* reallocate(void* pointer, std::size_t size) {
    auto* block = static_cast<std::byte*>(pointer);
    // A null pointer is a fresh allocation, as with realloc.
    if (block == nullptr) return take(*current, size);
    if (resize_last(*current, block, size)) return block;
    std::byte* moved = take(*current, size);
    // The old block stays where it is until the arena ends; only the overlap of old and new sizes
    // is carried over.
    std::memcpy(moved, block, std::min(size, size_of(block)));
    return moved;
  }

  // Blocks are never given back one by one; all of them go when the arena is destroyed.
  static void release(void* /*pointer*/) noexcept {}

 private:
  static std::size_t room(const ParseArena& arena) noexcept {
    return static_cast<std::size_t>(arena.chunk_->data() + arena.chunk_->size - arena.top_);
  }

  // A block of `size` bytes, not cleared.
  static std::byte* take(ParseArena& arena, std::size_t size) {
    // Keeps the header and rounding additions below from wrapping.
    if (size > std::numeric_limits<std::size_t>::max() / 2) protocol::fatal(kParserOutOfMemory);
    const std::size_t need = sizeof(Header) + rounded(size);
    if (room(arena) < need) {
      // A new chunk at least doubles the previous one and links to it; what was left of the old
      // chunk is abandoned.
      arena.chunk_ = new_chunk(std::max(need, arena.chunk_->size * 2), arena.chunk_);
      arena.top_ = arena.chunk_->data();
    }
    std::byte* block = arena.top_ + sizeof(Header);
    // Only the requested bytes are unpoisoned, not the rounding padding, so a read into the
    // padding is still reported.
    ASAN_UNPOISON_MEMORY_REGION(arena.top_, sizeof(Header) + size);
    ::new (arena.top_) Header{size};
    ASAN_POISON_MEMORY_REGION(arena.top_, sizeof(Header));
    arena.top_ += need;
    // Remembered so that `resize_last` can grow or shrink this block in place.
    arena.last_ = block;
    return block;
  }

  // Grows or shrinks the last block where it stands, when the chunk has the room.
  static bool resize_last(ParseArena& arena, std::byte* block, std::size_t size) noexcept {
    if (block != arena.last_) return false;
    auto* header = reinterpret_cast<Header*>(block - sizeof(Header));
    // The distance from the block to the top, which is its old rounded size.
    const std::size_t end = static_cast<std::size_t>(arena.top_ - block);
    if (size > end + room(arena)) return false;
    ASAN_UNPOISON_MEMORY_REGION(header, sizeof(Header));
    const std::size_t old = header->size;
    header->size = size;
    ASAN_POISON_MEMORY_REGION(header, sizeof(Header));
    if (size > old) {
      ASAN_UNPOISON_MEMORY_REGION(block + old, size - old);
    } else {
      ASAN_POISON_MEMORY_REGION(block + size, old - size);
    }
    // Moving the top to the new rounded end hands freed bytes back to the chunk when the block
    // shrinks.
    arena.top_ = block + rounded(size);
    return true;
  }
};

// The previous innermost arena is kept so the destructor can make it current again for a nested
// parse.
ParseArena::ParseArena() : outer_(current) {
  if (spare.chunk != nullptr) {
    chunk_ = std::exchange(spare.chunk, nullptr);
  } else {
    chunk_ = new_chunk(kChunkBytes, nullptr);
  }
  top_ = chunk_->data();
  current = this;
}

ParseArena::~ParseArena() {
  // The outer parse, if any, allocates from its own arena again from here on.
  current = outer_;
  Chunk* first = chunk_;
  // Frees every chunk but the oldest, which is the one the constructor took and so always has the
  // first chunk's size.
  while (first->next != nullptr) {
    Chunk* next = first->next;
    std::free(first);
    first = next;
  }
  // Only one spare is kept per thread; in a nested pair the inner arena's chunk becomes the spare
  // and the outer one's is freed.
  if (spare.chunk == nullptr) {
    // The blocks of the finished parse become unreadable again before the chunk is reused.
    ASAN_POISON_MEMORY_REGION(first->data(), first->size);
    spare.chunk = first;
  } else {
    std::free(first);
  }
}

cmark_mem* ParseArena::mem() noexcept {
  // One shared table for every arena, since the functions find their arena through the
  // thread-local pointer.
  static cmark_mem mem{ArenaAllocator::allocate_zeroed, ArenaAllocator::reallocate,
                       ArenaAllocator::release};
  return &mem;
}

}  // namespace nimb::tui::markdown
