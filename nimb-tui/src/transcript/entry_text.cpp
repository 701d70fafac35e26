// The growth of an entry's text: an ordinary allocation while it is small, then a mapping of its
// own that the kernel moves and extends page by page.
#include "transcript/entry_text.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace nimb::tui {
namespace {

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t round_to_pages(std::size_t bytes) {
  const std::size_t page = page_size();
  if (bytes > SIZE_MAX - page) throw std::bad_alloc();
  return (bytes + page - 1) / page * page;
}

bool mapped(std::size_t capacity) { return capacity >= EntryText::kMappedFrom; }

char* map_pages(std::size_t bytes) {
  void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(pages);
}

// A buffer of exactly `capacity` bytes (pages from kMappedFrom on) holding `text`.
char* allocate_with(std::size_t capacity, std::string_view text) {
  char* buffer = nullptr;
  if (mapped(capacity)) {
    buffer = map_pages(capacity);
  } else {
    buffer = static_cast<char*>(std::malloc(capacity));
    if (buffer == nullptr) throw std::bad_alloc();
  }
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
  return buffer;
}

// The capacity for `needed` bytes: exact when small, whole pages when mapped.
std::size_t fitted_capacity(std::size_t needed) {
  return mapped(needed) ? round_to_pages(needed) : needed;
}

}  // namespace

EntryText::EntryText(std::string_view text) {
  if (text.empty()) return;
  const std::size_t capacity = fitted_capacity(text.size());
  data_ = allocate_with(capacity, text);
  size_ = text.size();
  capacity_ = capacity;
}

EntryText::EntryText(EntryText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

EntryText& EntryText::operator=(const EntryText& other) {
  if (this != &other) *this = other.view();
  return *this;
}

EntryText& EntryText::operator=(EntryText&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

EntryText& EntryText::operator=(std::string_view text) {
  // A new buffer of the text's own size: a long text replaced by a short one gives its pages back.
  EntryText replaced(text);
  std::swap(data_, replaced.data_);
  std::swap(size_, replaced.size_);
  std::swap(capacity_, replaced.capacity_);
  return *this;
}

EntryText::~EntryText() { release(); }

void EntryText::release() noexcept {
  if (data_ == nullptr) return;
  if (mapped(capacity_)) {
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void EntryText::append(std::string_view more) {
  if (more.empty()) return;
  if (more.size() > SIZE_MAX - size_) throw std::bad_alloc();
  const std::size_t needed = size_ + more.size();
  if (needed > capacity_) {
    // `more` may lie in this text's own buffer, which growing can move.
    const std::size_t offset =
        data_ != nullptr && more.data() >= data_ && more.data() < data_ + size_
            ? static_cast<std::size_t>(more.data() - data_)
            : SIZE_MAX;
    reserve(needed);
    if (offset != SIZE_MAX) more = std::string_view(data_ + offset, more.size());
  }
  std::memcpy(data_ + size_, more.data(), more.size());
  size_ = needed;
}

void EntryText::reserve(std::size_t needed) {
  const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
  const std::size_t wanted = std::max({needed, doubled, std::size_t{64}});
  if (mapped(capacity_)) {
    // Past the reservation, the pages move to a range twice as large: the kernel moves page
    // tables, not bytes, and only once per doubling of a text already gigabytes long.
    const std::size_t capacity = round_to_pages(wanted);
    void* moved = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(moved);
    capacity_ = capacity;
  } else if (mapped(wanted)) {
    // The text leaves the heap for a mapping with room for a very long answer: its pages cost
    // nothing until the text reaches them, so the answer grows in place, without moving again.
    // Should the room not be had, the mapping is only as large as the text needs for now.
    // The one copy here is of less than kMappedFrom bytes.
    std::size_t capacity = std::max(round_to_pages(wanted), kMappedReservation);
    void* pages = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) {
      capacity = round_to_pages(wanted);
      pages = map_pages(capacity);
    }
    char* grown = static_cast<char*>(pages);
    if (size_ != 0) std::memcpy(grown, data_, size_);
    std::free(data_);
    data_ = grown;
    capacity_ = capacity;
  } else {
    void* grown = std::realloc(data_, wanted);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
  }
}

void EntryText::shrink_to_fit() {
  if (!mapped(capacity_)) return;
  if (!mapped(size_)) {
    *this = EntryText(view());
    return;
  }
  const std::size_t capacity = round_to_pages(size_);
  if (capacity == capacity_) return;
  // Shrinking in place only drops the untouched tail of the range; it never moves.
  void* kept = ::mremap(data_, capacity_, capacity, 0);
  if (kept == MAP_FAILED) return;
  capacity_ = capacity;
}

}  // namespace nimb::tui
