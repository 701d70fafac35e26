// X11 selections with libxcb, opened on first use: a reading connection on the caller's thread, and
// for each copy an owning connection served by its own thread.
#include "runtime/x11_clipboard.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nimb/term/unicode.hpp"
#include "runtime/unique_fd.hpp"

namespace nimb::tui {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a paste waits for the owner's answer, and for each INCR piece after it.
constexpr std::chrono::milliseconds kReadTimeout{1000};
// How long taking the selection waits for the server's timestamp.
constexpr std::chrono::milliseconds kOwnTimeout{1000};
// Pastes beyond this are refused rather than held.
constexpr std::size_t kMaxTextBytes = 8u * 1024 * 1024;
// Texts above this go in INCR pieces of this size.
constexpr std::size_t kMaxPieceBytes = 256u * 1024;
// Unfinished INCR transfers served at once; a further request is refused.
constexpr std::size_t kMaxTransfers = 16;
// The property our window receives selections into.
constexpr std::string_view kReceiveProperty = "NIMB_CLIPBOARD";

// libxcb is opened on the first use of the desktop clipboard rather than at start-up: most runs
// never copy or paste, and the library and its own dependencies would add to every start.
struct XcbLibrary {
  // Each field holds the address of the libxcb function of the same name and stays null until
  // load_xcb binds it.
  decltype(&::xcb_change_property) change_property = nullptr;
  decltype(&::xcb_change_window_attributes) change_window_attributes = nullptr;
  decltype(&::xcb_connect) connect = nullptr;
  decltype(&::xcb_connection_has_error) connection_has_error = nullptr;
  decltype(&::xcb_convert_selection) convert_selection = nullptr;
  decltype(&::xcb_create_window_checked) create_window_checked = nullptr;
  decltype(&::xcb_delete_property) delete_property = nullptr;
  decltype(&::xcb_disconnect) disconnect = nullptr;
  decltype(&::xcb_flush) flush = nullptr;
  decltype(&::xcb_generate_id) generate_id = nullptr;
  decltype(&::xcb_get_file_descriptor) get_file_descriptor = nullptr;
  decltype(&::xcb_get_maximum_request_length) get_maximum_request_length = nullptr;
  decltype(&::xcb_get_property) get_property = nullptr;
  decltype(&::xcb_get_property_reply) get_property_reply = nullptr;
  decltype(&::xcb_get_property_value) get_property_value = nullptr;
  decltype(&::xcb_get_property_value_length) get_property_value_length = nullptr;
  decltype(&::xcb_get_selection_owner) get_selection_owner = nullptr;
  decltype(&::xcb_get_selection_owner_reply) get_selection_owner_reply = nullptr;
  decltype(&::xcb_get_setup) get_setup = nullptr;
  decltype(&::xcb_intern_atom) intern_atom = nullptr;
  decltype(&::xcb_intern_atom_reply) intern_atom_reply = nullptr;
  decltype(&::xcb_poll_for_event) poll_for_event = nullptr;
  decltype(&::xcb_request_check) request_check = nullptr;
  decltype(&::xcb_send_event) send_event = nullptr;
  decltype(&::xcb_set_selection_owner) set_selection_owner = nullptr;
  decltype(&::xcb_setup_roots_iterator) setup_roots_iterator = nullptr;
};

// Stores the looked-up symbol in `slot` only when it was found; otherwise it returns false and
// leaves the slot untouched.
template <class Function>
bool bind(void* library, const char* name, Function& slot) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) return false;
  slot = reinterpret_cast<Function>(symbol);
  return true;
}

// The library's entry points, loaded once; null when it cannot be loaded. It stays loaded.
const XcbLibrary* load_xcb() {
  // A function-local static is initialised once, even under concurrent first calls, so the library
  // is opened and bound at most once per process and a failure is also remembered.
  static const XcbLibrary* const loaded = []() -> const XcbLibrary* {
    void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    // Static so that the returned pointer stays valid for the whole run; when a bind fails, the
    // partly filled table is never handed out.
    static XcbLibrary table;
    const bool bound =
        bind(library, "xcb_change_property", table.change_property) &&
        bind(library, "xcb_change_window_attributes", table.change_window_attributes) &&
        bind(library, "xcb_connect", table.connect) &&
        bind(library, "xcb_connection_has_error", table.connection_has_error) &&
        bind(library, "xcb_convert_selection", table.convert_selection) &&
        bind(library, "xcb_create_window_checked", table.create_window_checked) &&
        bind(library, "xcb_delete_property", table.delete_property) &&
        bind(library, "xcb_disconnect", table.disconnect) &&
        bind(library, "xcb_flush", table.flush) &&
        bind(library, "xcb_generate_id", table.generate_id) &&
        bind(library, "xcb_get_file_descriptor", table.get_file_descriptor) &&
        bind(library, "xcb_get_maximum_request_length", table.get_maximum_request_length) &&
        bind(library, "xcb_get_property", table.get_property) &&
        bind(library, "xcb_get_property_reply", table.get_property_reply) &&
        bind(library, "xcb_get_property_value", table.get_property_value) &&
        bind(library, "xcb_get_property_value_length", table.get_property_value_length) &&
        bind(library, "xcb_get_selection_owner", table.get_selection_owner) &&
        bind(library, "xcb_get_selection_owner_reply", table.get_selection_owner_reply) &&
        bind(library, "xcb_get_setup", table.get_setup) &&
        bind(library, "xcb_intern_atom", table.intern_atom) &&
        bind(library, "xcb_intern_atom_reply", table.intern_atom_reply) &&
        bind(library, "xcb_poll_for_event", table.poll_for_event) &&
        bind(library, "xcb_request_check", table.request_check) &&
        bind(library, "xcb_send_event", table.send_event) &&
        bind(library, "xcb_set_selection_owner", table.set_selection_owner) &&
        bind(library, "xcb_setup_roots_iterator", table.setup_roots_iterator);
    // The && chain stops at the first missing symbol, and any miss makes the whole load fail.
    return bound ? &table : nullptr;
  }();
  return loaded;
}

// Only reached on a connection that exists, so after a successful load.
const XcbLibrary& xcb() { return *load_xcb(); }

// Calls through xcb(), which is only valid because a Connection exists only after a successful
// load.
struct Disconnect {
  void operator()(xcb_connection_t* connection) const noexcept { xcb().disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// libxcb hands replies, errors and events out as malloc'd memory, so they are released with free.
struct FreeReply {
  void operator()(void* reply) const noexcept { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Each atom stays XCB_NONE until intern_atoms fills it from the server.
struct Atoms {
  xcb_atom_t clipboard = XCB_NONE;
  xcb_atom_t targets = XCB_NONE;
  xcb_atom_t utf8_string = XCB_NONE;
  xcb_atom_t incr = XCB_NONE;
  xcb_atom_t receive = XCB_NONE;
};

// Every connection or set-up failure is not_connected, a missing or unusable text is
// no_message_available, and a passed deadline is timed_out.
std::error_code connection_error() { return std::make_error_code(std::errc::not_connected); }
std::error_code no_text() { return std::make_error_code(std::errc::no_message_available); }
std::error_code timed_out() { return std::make_error_code(std::errc::timed_out); }

std::uint8_t event_type(const xcb_generic_event_t& event) {
  // The high bit marks an event delivered through SendEvent, so masking it lets such events match
  // their plain type as well.
  return static_cast<std::uint8_t>(event.response_type & 0x7Fu);
}

// The event as its own kind; every event arrives in at least the generic event's 32 bytes.
template <class T>
T event_as(const xcb_generic_event_t& event) {
  // Copying the event rather than casting its pointer keeps the typed view aligned and within the
  // 32 bytes.
  static_assert(sizeof(T) <= sizeof(xcb_generic_event_t));
  T typed;
  std::memcpy(&typed, &event, sizeof typed);
  return typed;
}

// Whether the authority file libxcb reads while it connects (XAUTHORITY, else ~/.Xauthority) is
// there but not a regular file. Its blocking open of a FIFO there would stop the calling thread,
// the main loop's, until some writer came; this open does not wait.
bool authority_file_irregular() {
  std::string path;
  // XAUTHORITY takes precedence over HOME; with neither set there is no file to check.
  if (const char* named = std::getenv("XAUTHORITY")) {
    path = named;
  } else if (const char* home = std::getenv("HOME")) {
    path = std::string(home) + "/.Xauthority";
  } else {
    return false;
  }
  // O_NONBLOCK is what keeps this open from waiting on a FIFO.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;  // it fails the same way for libxcb, at once
  struct stat status {};
  // A failed fstat counts as irregular too, so connecting is skipped whenever the file's kind
  // cannot be confirmed.
  return ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode);
}

std::expected<Connection, std::error_code> connect_display() {
  // Both refusals return not_connected, and when the authority file is irregular the library is
  // never loaded.
  if (authority_file_irregular() || load_xcb() == nullptr) {
    return std::unexpected(connection_error());
  }
  // A null display name makes libxcb use the DISPLAY environment variable; a connection in an
  // error state is still wrapped, so it is disconnected on return.
  Connection connection(xcb().connect(nullptr, nullptr));
  if (!connection || xcb().connection_has_error(connection.get()) != 0) {
    return std::unexpected(connection_error());
  }
  return connection;
}

std::expected<Atoms, std::error_code> intern_atoms(xcb_connection_t* connection) {
  constexpr std::array<std::string_view, 5> kNames = {"CLIPBOARD", "TARGETS", "UTF8_STRING", "INCR",
                                                      kReceiveProperty};
  // All five requests are sent before any reply is awaited, so the server answers them in a single
  // round trip.
  std::array<xcb_intern_atom_cookie_t, kNames.size()> cookies{};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    cookies[i] = xcb().intern_atom(connection, 0, static_cast<std::uint16_t>(kNames[i].size()),
                                   kNames[i].data());
  }
  std::array<xcb_atom_t, kNames.size()> atoms{};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // A null reply means the request failed, and the whole set of atoms is then refused.
    Reply<xcb_intern_atom_reply_t> reply(xcb().intern_atom_reply(connection, cookies[i], nullptr));
    if (!reply) return std::unexpected(connection_error());
    atoms[i] = reply->atom;
  }
  return Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4]};
}

// An unmapped window that hears property changes on itself.
std::expected<xcb_window_t, std::error_code> create_window(xcb_connection_t* connection) {
  // The window is placed on the first screen's root.
  const xcb_screen_t* screen = xcb().setup_roots_iterator(xcb().get_setup(connection)).data;
  if (screen == nullptr) return std::unexpected(connection_error());
  const xcb_window_t window = xcb().generate_id(connection);
  // Property-change events on this window carry the server timestamp in SelectionOwner::take and
  // announce each INCR piece in read_incr.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  const xcb_void_cookie_t cookie = xcb().create_window_checked(
      connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  // The checked request makes a failed creation show up here rather than later as an unrelated
  // event.
  if (Reply<xcb_generic_error_t> error(xcb().request_check(connection, cookie)); error) {
    return std::unexpected(connection_error());
  }
  return window;
}

using Event = Reply<xcb_generic_event_t>;

// The next event that `wanted` accepts, dropping the others, or nothing when the deadline passes
// or the connection breaks.
template <class Wanted>
std::expected<Event, std::error_code> wait_for_event(xcb_connection_t* connection,
                                                     SteadyClock::time_point deadline,
                                                     Wanted wanted) {
  while (true) {
    // Every queued event is examined first; an unwanted one is freed when `event` goes out of
    // scope.
    while (Event event{xcb().poll_for_event(connection)}) {
      if (wanted(*event)) return event;
    }
    // Checked after draining the queue, so events that arrived before a break are still seen.
    if (xcb().connection_has_error(connection) != 0) return std::unexpected(connection_error());
    const auto now = SteadyClock::now();
    if (now >= deadline) return std::unexpected(timed_out());
    // Rounding up means that 0.4 ms left becomes a 1 ms wait rather than a zero-timeout poll that
    // would spin.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd fd{xcb().get_file_descriptor(connection), POLLIN, 0};
    // The cap keeps the millisecond count within an int; an interrupted poll or one that returns 0
    // just loops back to the deadline check.
    if (::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(wait.count(), 1 << 30))) < 0 &&
        errno != EINTR) {
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
  }
}

bool is_property_event(const xcb_generic_event_t& event, xcb_window_t window, xcb_atom_t property,
                       std::uint8_t state) {
  if (event_type(event) != XCB_PROPERTY_NOTIFY) return false;
  const auto notify = event_as<xcb_property_notify_event_t>(event);
  return notify.window == window && notify.atom == property && notify.state == state;
}

// Takes and deletes the property: its type and bytes, or nothing when it is larger than a text
// may be.
std::expected<std::pair<xcb_atom_t, std::string>, std::error_code> take_property(
    xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
  // The 1 asks the server to delete the property once it is read; the length is counted in 4-byte
  // units, so reading one unit past the text limit lets bytes_after show an oversized property.
  const xcb_get_property_cookie_t cookie =
      xcb().get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         static_cast<std::uint32_t>(kMaxTextBytes / 4 + 1));
  Reply<xcb_get_property_reply_t> reply(xcb().get_property_reply(connection, cookie, nullptr));
  if (!reply) return std::unexpected(connection_error());
  // A nonzero bytes_after means data remained beyond what was read, so the text is refused rather
  // than cut short.
  if (reply->bytes_after != 0) return std::unexpected(no_text());
  const int length = xcb().get_property_value_length(reply.get());
  const char* value = static_cast<const char*>(xcb().get_property_value(reply.get()));
  // The value length is in bytes here because texts are stored with 8-bit format.
  return std::pair{reply->type, std::string(value, static_cast<std::size_t>(length))};
}

void send_selection_notify(xcb_connection_t* connection,
                           const xcb_selection_request_event_t& request, xcb_atom_t property) {
  // A notify naming the property means success; one naming XCB_NONE means refusal.
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  // The server reads a whole 32-byte event.
  std::array<char, 32> event{};
  std::memcpy(event.data(), &notify, sizeof notify);
  // With no propagation and an empty mask, the event goes to the client that created the requestor
  // window.
  xcb().send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event.data());
}

// Owns the CLIPBOARD selection with one text and serves it from its thread: TARGETS and
// UTF8_STRING, the latter in INCR pieces when large. The thread ends once another client owns the
// selection and every transfer has finished, or when the owner goes.
class SelectionOwner {
 public:
  static std::expected<std::unique_ptr<SelectionOwner>, std::error_code> take(const Atoms& atoms,
                                                                              std::string text);

  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;
  ~SelectionOwner() {
    const std::uint64_t one = 1;
    // Adding one to the eventfd makes it readable, which the serving thread's poll treats as a
    // stop request; a failed write cannot be handled in a destructor.
    [[maybe_unused]] const ssize_t written = ::write(stop_.get(), &one, sizeof one);
    // Joined in the body, so the thread is finished before the members, its connection included,
    // are destroyed.
    if (thread_.joinable()) thread_.join();
  }

 private:
  // One requestor's INCR transfer in progress; offset counts the bytes already sent.
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    std::size_t offset = 0;
  };

  SelectionOwner(Connection connection, const Atoms& atoms, xcb_window_t window,
                 xcb_timestamp_t since, std::string text, UniqueFd stop) noexcept
      : connection_(std::move(connection)),
        atoms_(atoms),
        window_(window),
        since_(since),
        text_(std::move(text)),
        stop_(std::move(stop)) {
    const std::size_t request_bytes =
        std::size_t{xcb().get_maximum_request_length(connection_.get())} * 4;
    // The maximum request length is in 4-byte units, and 1024 bytes are left for the request's own
    // fields; for example, 65535 units is 262140 bytes, less 1024 gives 261116, below the 256 KiB
    // cap, while a larger server limit gives 262144.
    piece_bytes_ = std::min(kMaxPieceBytes, request_bytes > 1024 ? request_bytes - 1024 : 256);
  }

  void serve();
  void answer(const xcb_selection_request_event_t& request);
  void continue_transfer(const xcb_property_notify_event_t& notify);

  Connection connection_;
  Atoms atoms_;
  xcb_window_t window_;
  xcb_timestamp_t since_;
  const std::string text_;
  UniqueFd stop_;
  std::size_t piece_bytes_ = kMaxPieceBytes;
  // Cleared by SelectionClear; the thread keeps running after that only while transfers_ is not
  // empty.
  bool owning_ = true;
  std::vector<Transfer> transfers_;
  std::thread thread_;
};

// Each copy gets its own connection and window, and the thread starts only after the selection is
// confirmed as ours.
std::expected<std::unique_ptr<SelectionOwner>, std::error_code> SelectionOwner::take(
    const Atoms& atoms, std::string text) {
  auto connection = connect_display();
  if (!connection) return std::unexpected(connection.error());
  xcb_connection_t* c = connection->get();
  auto window = create_window(c);
  if (!window) return std::unexpected(window.error());

  // The selection is taken with a server time, which an empty append to our own window yields.
  xcb().change_property(c, XCB_PROP_MODE_APPEND, *window, atoms.receive, XCB_ATOM_STRING, 8, 0,
                        nullptr);
  // Flushed so that the append reaches the server before the wait for its notice begins.
  xcb().flush(c);
  auto stamped =
      wait_for_event(c, SteadyClock::now() + kOwnTimeout, [&](const xcb_generic_event_t& event) {
        return is_property_event(event, *window, atoms.receive, XCB_PROPERTY_NEW_VALUE);
      });
  if (!stamped) return std::unexpected(stamped.error());
  // The PropertyNotify's time is the server timestamp used to claim the selection and later to
  // judge requests.
  const xcb_timestamp_t time = event_as<xcb_property_notify_event_t>(**stamped).time;

  xcb().set_selection_owner(c, *window, atoms.clipboard, time);
  // Setting an owner has no reply, so reading the owner back is the only way to learn whether this
  // window won.
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb().get_selection_owner_reply(c, xcb().get_selection_owner(c, atoms.clipboard), nullptr));
  if (!owner || owner->owner != *window) return std::unexpected(connection_error());

  // The eventfd is what the destructor writes to in order to stop the thread.
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop) return std::unexpected(std::error_code(errno, std::system_category()));
  std::unique_ptr<SelectionOwner> self(new SelectionOwner(std::move(*connection), atoms, *window,
                                                          time, std::move(text), std::move(stop)));
  // The raw pointer stays valid for the thread's whole life because the destructor joins before
  // the object goes.
  self->thread_ = std::thread([raw = self.get()] { raw->serve(); });
  return self;
}

void SelectionOwner::serve() {
  xcb_connection_t* c = connection_.get();
  // The loop runs while the selection is held or any INCR transfer remains unfinished.
  while (owning_ || !transfers_.empty()) {
    while (Event event{xcb().poll_for_event(c)}) {
      switch (event_type(*event)) {
        case XCB_SELECTION_REQUEST:
          answer(event_as<xcb_selection_request_event_t>(*event));
          break;
        case XCB_SELECTION_CLEAR:
          // Losing the selection stops new answers but lets unfinished transfers run to their end.
          owning_ = false;
          break;
        case XCB_PROPERTY_NOTIFY:
          continue_transfer(event_as<xcb_property_notify_event_t>(*event));
          break;
        default:
          break;  // errors of requests to requestors that have gone
      }
    }
    // A flush result of zero or less, or a broken connection, ends serving.
    if (xcb().flush(c) <= 0 || xcb().connection_has_error(c) != 0) return;
    // Checked before polling, so the thread does not sleep after its last duty is done.
    if (!owning_ && transfers_.empty()) return;
    std::array<pollfd, 2> fds = {pollfd{xcb().get_file_descriptor(c), POLLIN, 0},
                                 pollfd{stop_.get(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    // A stop request ends the thread even while transfers are unfinished; events seen by this poll
    // are read on the next pass.
    if ((fds[1].revents & POLLIN) != 0) return;
  }
}

void SelectionOwner::answer(const xcb_selection_request_event_t& request) {
  xcb_connection_t* c = connection_.get();
  // Clients from before ICCCM name no property; the target stands in for it.
  const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
  // Requests older than the moment of taking are refused; with since_ at 1000, a request timed 900
  // is refused, while one at 1000 or XCB_CURRENT_TIME is served.
  const bool current = owning_ && request.selection == atoms_.clipboard &&
                       (request.time == XCB_CURRENT_TIME || request.time >= since_);
  if (!current) {
    send_selection_notify(c, request, XCB_NONE);
    return;
  }
  if (request.target == atoms_.targets) {
    // TARGETS is answered as a list of two 32-bit atoms.
    const std::array<xcb_atom_t, 2> targets = {atoms_.targets, atoms_.utf8_string};
    xcb().change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                          targets.size(), targets.data());
  } else if (request.target == atoms_.utf8_string && text_.size() <= piece_bytes_) {
    // A text that fits in one piece is sent whole, with no INCR.
    xcb().change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, atoms_.utf8_string,
                          8, static_cast<std::uint32_t>(text_.size()), text_.data());
  } else if (request.target == atoms_.utf8_string && transfers_.size() < kMaxTransfers) {
    // The requestor deletes the property to ask for each next piece.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb().change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &mask);
    // The INCR property holds the size as a 32-bit value, so larger sizes are capped at
    // UINT32_MAX.
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(text_.size(), UINT32_MAX));
    xcb().change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, atoms_.incr, 32, 1,
                          &size);
    // A repeated request for the same requestor and property restarts its transfer rather than
    // adding a second entry.
    std::erase_if(transfers_, [&](const Transfer& t) {
      return t.requestor == request.requestor && t.property == property;
    });
    transfers_.push_back(Transfer{request.requestor, property, 0});
  } else {
    // Other targets, and INCR requests beyond kMaxTransfers, are refused.
    send_selection_notify(c, request, XCB_NONE);
    return;
  }
  // Reached only after the property was written, so the requestor is told where to read it.
  send_selection_notify(c, request, property);
}

void SelectionOwner::continue_transfer(const xcb_property_notify_event_t& notify) {
  // Only a deletion, the requestor's request for the next piece, advances a transfer.
  if (notify.state != XCB_PROPERTY_DELETE) return;
  const auto transfer = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == notify.window && t.property == notify.atom;
  });
  if (transfer == transfers_.end()) return;
  // A piece after the last one is empty and ends the transfer.
  const std::size_t piece = std::min(piece_bytes_, text_.size() - transfer->offset);
  // For example, a 600000-byte text with 261116-byte pieces goes out as 261116, 261116 and 77768
  // bytes, followed by the empty final piece.
  xcb().change_property(connection_.get(), XCB_PROP_MODE_REPLACE, transfer->requestor,
                        transfer->property, atoms_.utf8_string, 8,
                        static_cast<std::uint32_t>(piece), text_.data() + transfer->offset);
  if (piece == 0) {
    // Once the empty piece is sent, this client stops listening to the requestor's window.
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb().change_window_attributes(connection_.get(), transfer->requestor, XCB_CW_EVENT_MASK,
                                   &none);
    transfers_.erase(transfer);
    return;
  }
  transfer->offset += piece;
}

class X11Clipboard final : public DesktopClipboard {
 public:
  // The reading connection comes with its atoms and its own window; owner_ holds the most recent
  // copy, if any.
  X11Clipboard(Connection connection, const Atoms& atoms, xcb_window_t window) noexcept
      : connection_(std::move(connection)), atoms_(atoms), window_(window) {}
  // The owner goes first: its thread is joined before the reading connection closes.
  ~X11Clipboard() override { owner_.reset(); }

  std::expected<void, std::error_code> set_text(std::string_view text) override;
  std::expected<std::string, std::error_code> get_text() override;

 private:
  std::expected<std::string, std::error_code> read_incr(SteadyClock::time_point deadline);

  Connection connection_;
  Atoms atoms_;
  xcb_window_t window_;
  std::unique_ptr<SelectionOwner> owner_;
};

std::expected<void, std::error_code> X11Clipboard::set_text(std::string_view text) {
  // The new owner takes the selection before the old one is let go, so it is never unowned.
  auto owner = SelectionOwner::take(atoms_, std::string(text));
  if (!owner) return std::unexpected(owner.error());
  // Replacing owner_ runs the old owner's destructor, which stops its thread even mid-transfer; a
  // failed take leaves the old owner in place.
  owner_ = std::move(*owner);
  return {};
}

std::expected<std::string, std::error_code> X11Clipboard::get_text() {
  xcb_connection_t* c = connection_.get();
  // Stale events are dropped so that an old SelectionNotify or property notice cannot satisfy this
  // read's wait.
  while (Event stale{xcb().poll_for_event(c)}) {}
  // Deleting first means any new value of the property belongs to this conversion.
  xcb().delete_property(c, window_, atoms_.receive);
  xcb().convert_selection(c, window_, atoms_.clipboard, atoms_.utf8_string, atoms_.receive,
                          XCB_CURRENT_TIME);
  xcb().flush(c);
  // The deadline covers the owner's first answer; INCR pieces get fresh deadlines.
  auto deadline = SteadyClock::now() + kReadTimeout;
  auto notified = wait_for_event(c, deadline, [&](const xcb_generic_event_t& event) {
    return event_type(event) == XCB_SELECTION_NOTIFY &&
           event_as<xcb_selection_notify_event_t>(event).requestor == window_;
  });
  if (!notified) return std::unexpected(notified.error());
  // An owner's refusal, or a selection that has no owner, leaves the property as XCB_NONE.
  if (event_as<xcb_selection_notify_event_t>(**notified).property == XCB_NONE) {
    return std::unexpected(no_text());
  }
  // Taking also deletes the property, which is the signal an INCR owner waits for.
  auto taken = take_property(c, window_, atoms_.receive);
  if (!taken) return std::unexpected(taken.error());
  // The deletion by take_property has already asked for the first piece, so only the wait remains.
  if (taken->first == atoms_.incr) return read_incr(SteadyClock::now() + kReadTimeout);
  // Any type other than UTF8_STRING or INCR counts as no text.
  if (taken->first != atoms_.utf8_string) return std::unexpected(no_text());
  return nimb::term::to_valid_utf8(taken->second);
}

std::expected<std::string, std::error_code> X11Clipboard::read_incr(
    SteadyClock::time_point deadline) {
  xcb_connection_t* c = connection_.get();
  std::string text;
  while (true) {
    // Deleting the INCR property (done by taking it) asked for the first piece; each take asks
    // for the next.
    auto arrived = wait_for_event(c, deadline, [&](const xcb_generic_event_t& event) {
      return is_property_event(event, window_, atoms_.receive, XCB_PROPERTY_NEW_VALUE);
    });
    if (!arrived) return std::unexpected(arrived.error());
    // Deleting each piece on taking it asks the owner for the next one.
    auto piece = take_property(c, window_, atoms_.receive);
    if (!piece) return std::unexpected(piece.error());
    if (piece->first != atoms_.utf8_string) return std::unexpected(no_text());
    // An empty piece marks the end of the transfer.
    if (piece->second.empty()) return nimb::term::to_valid_utf8(text);
    // Written as a subtraction so the sum cannot overflow; with text at 100 bytes under the limit,
    // a 200-byte piece refuses the whole paste.
    if (piece->second.size() > kMaxTextBytes - text.size()) return std::unexpected(no_text());
    text += piece->second;
    // The deadline is renewed for each piece, so only the gap between pieces is bounded, not the
    // whole transfer.
    deadline = SteadyClock::now() + kReadTimeout;
  }
}

}  // namespace

// Any failed step returns its error, and the connection disconnects as it goes out of scope.
std::expected<std::unique_ptr<DesktopClipboard>, std::error_code> open_x11_clipboard() {
  auto connection = connect_display();
  if (!connection) return std::unexpected(connection.error());
  auto atoms = intern_atoms(connection->get());
  if (!atoms) return std::unexpected(atoms.error());
  auto window = create_window(connection->get());
  if (!window) return std::unexpected(window.error());
  return std::make_unique<X11Clipboard>(std::move(*connection), *atoms, *window);
}

}  // namespace nimb::tui
