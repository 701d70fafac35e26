// An entry's text: one contiguous buffer that a streamed answer grows without copying what it
// already holds, so that neither the time of an append nor the memory held grows with a doubling
// copy of the whole answer.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace nimb::tui {

class EntryText {
 public:
  // From this capacity on the buffer is a mapping of its own that grows by remapping its pages:
  // nothing is copied, and the pages reserved past the text are not resident until written.
  // Below it the buffer is an ordinary allocation whose copies are bounded by this size.
  static constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
  // The address space a text takes when it first grows past kMappedFrom, so that a long answer
  // grows in place: only the pages written are resident.
  static constexpr std::size_t kMappedReservation = std::size_t{4} << 30;

  EntryText() noexcept = default;
  // Implicit, so that an entry's text is set from any text as a string was.
  EntryText(std::string_view text);  // NOLINT(google-explicit-constructor)
  EntryText(const std::string& text) : EntryText(std::string_view(text)) {}  // NOLINT
  EntryText(const char* text) : EntryText(std::string_view(text)) {}         // NOLINT
  EntryText(const EntryText& other) : EntryText(other.view()) {}
  EntryText(EntryText&& other) noexcept;
  EntryText& operator=(const EntryText& other);
  EntryText& operator=(EntryText&& other) noexcept;
  EntryText& operator=(std::string_view text);
  EntryText& operator=(const std::string& text) { return *this = std::string_view(text); }
  EntryText& operator=(const char* text) { return *this = std::string_view(text); }
  ~EntryText();

  EntryText& operator+=(std::string_view more) {
    append(more);
    return *this;
  }
  void append(std::string_view more);
  void clear() noexcept { size_ = 0; }
  // Gives back the room reserved past the text, once no more will be appended.
  void shrink_to_fit();

  std::string_view view() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return size_ == 0 ? "" : data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // The bytes reserved: at least the size.
  std::size_t capacity() const noexcept { return capacity_; }

  friend bool operator==(const EntryText& a, const EntryText& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const EntryText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const EntryText& a, const std::string& b) noexcept {
    return a.view() == b;
  }
  friend bool operator==(const EntryText& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& out, const EntryText& text) {
    return out << text.view();
  }

 private:
  // Makes room for at least `needed` bytes, keeping the text.
  void reserve(std::size_t needed);
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace nimb::tui
