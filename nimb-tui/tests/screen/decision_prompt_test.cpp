// The approval and trust prompts: the content built from the state, and the drawn box as golden
// cells at widths around the option thresholds and at shrinking heights.
#include "screen/decision_prompt.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimb/term/unicode.hpp"

#include "screen/approval_fixture.hpp"
#include "screen/screen_dump.hpp"
#include "test_palettes.hpp"

// Golden rows stay one string per screen row.
// clang-format off
namespace nimb::tui {
namespace {

using testing::approval_state;

// Sets the trust question directly on the state rather than through a frame. A missing path is
// shown as "unknown project".
AppState trust_state(std::optional<std::string> path) {
  AppState state;
  state.run_state = RunState::AwaitingTrust;
  state.activity = Activity::Trust;
  state.pending_trust = "trust-1";
  state.trust_project_path = std::move(path);
  return state;
}

// Draws into a buffer of exactly width by height with a fresh subject cache and returns the cells
// as tagged text. Unless the caller says otherwise, the first option is selected and the
// monochrome palette is used.
testing::Rows draw(const AppState& state, std::uint16_t width, std::uint16_t height,
                   const std::optional<std::string>& status = std::nullopt,
                   std::optional<std::size_t> selected = 0,
                   const ResolvedPalette& palette = testing::monochrome_palette()) {
  term::Buffer buffer(term::Rect(0, 0, width, height));
  ApprovalSubjectCache cache;
  ui::draw_decision_prompt(buffer, buffer.area(), state, status, selected, palette, cache);
  return term::testing::dump_buffer(buffer);
}

// The pieces of the state's pending call.
std::vector<SubjectPiece> pieces_of(const AppState& state) {
  // Dereferences the pending approval and its arguments, so it needs a state built by
  // approval_state.
  return ui::approval_subject(state.pending_approval->request.name,
                              *state.pending_approval->arguments);
}

// When the tool is exactly "bash" with a string command, the subject is "$ " and the command, and
// any other keys follow after " · args: " as compact JSON. Any other name, "Bash" included, or a
// non-string command shows all arguments as JSON. Keys come out sorted, as "depth", "follow",
// "url" show, and escapes such as \n and \t stay written out.
TEST(DecisionPrompt, Subjects) {
  const protocol::Json command_only = {{"command", "ls -la"}};
  const protocol::Json with_more = {{"command", "ls"}, {"cwd", "/tmp"}};
  // A tool that is not built in shows its arguments, not the cards' summary of them.
  const protocol::Json fetch = {{"url", "https://example.com/a"}, {"depth", 2}, {"follow", true}};
  const protocol::Json write = {{"path", "a.txt"}, {"content", "one\ntwo\n"}};
  const protocol::Json edit = {
      {"path", "a.txt"}, {"edits", {{{"oldText", "old\tline"}, {"newText", "new line"}}}}};
  const struct {
    std::string name;
    AppState state;
    std::string subject;
  } cases[] = {
      {"bash command", approval_state("bash", command_only), "$ ls -la"},
      {"bash with more", approval_state("bash", with_more), R"($ ls · args: {"cwd":"/tmp"})"},
      {"other tool", approval_state("Bash", command_only), R"(args: {"command":"ls -la"})"},
      {"bash without command string", approval_state("bash", {{"command", 3}}),
       R"(args: {"command":3})"},
      {"not built in", approval_state("web_fetch", fetch),
       R"(args: {"depth":2,"follow":true,"url":"https://example.com/a"})"},
      {"write", approval_state("write", write), R"(args: {"content":"one\ntwo\n","path":"a.txt"})"},
      {"edit", approval_state("edit", edit),
       R"(args: {"edits":[{"newText":"new line","oldText":"old\tline"}],"path":"a.txt"})"},
  };
  for (const auto& c : cases) {
    // subject_text joins the pieces into the single line that the fitting tests measure cuts
    // against.
    EXPECT_EQ(ui::subject_text(pieces_of(c.state)), c.subject) << c.name;
  }
}

// Whether `shown` is `whole` with middles left out at marks: "…(N characters hidden)…" (or
// "character") and "…(N hidden)…" each skip exactly the N characters they count, a bare "…" skips
// one or more. Any split of the text that explains it will do.
class CutOracle {
 public:
  // Both views must outlive the oracle, and positions in them are byte offsets.
  CutOracle(std::string_view shown, std::string_view whole) : shown_(shown), whole_(whole) {}

  // Matching starts at the beginning of both texts.
  bool explains() { return match(0, 0); }

 private:
  static constexpr std::string_view kEllipsis = "…";

  // The count and the end of a counted mark at `at`.
  std::optional<std::pair<std::size_t, std::size_t>> counted_mark(std::size_t at) const {
    // A counted mark must open with "…(", carry at least one digit and close with one of three
    // endings. For "…(35 hidden)…" at `at` it returns 35 and the offset just past the final "…".
    static constexpr std::string_view kOpen = "…(";
    if (shown_.substr(at, kOpen.size()) != kOpen) return std::nullopt;
    std::size_t digits = at + kOpen.size();
    std::size_t count = 0;
    // Digits are read greedily, so "…(248 hidden)…" gives 248.
    while (digits < shown_.size() && shown_[digits] >= '0' && shown_[digits] <= '9') {
      count = count * 10 + static_cast<std::size_t>(shown_[digits++] - '0');
    }
    // With no digits this is not a counted mark, though its "…" may still be read as a bare
    // ellipsis.
    if (digits == at + kOpen.size()) return std::nullopt;
    // " hidden)…" is the short form that narrow rows use.
    for (const std::string_view close :
         {" characters hidden)…", " character hidden)…", " hidden)…"}) {
      if (shown_.substr(digits, close.size()) == close) {
        return std::pair{count, digits + close.size()};
      }
    }
    return std::nullopt;
  }

  // Steps one UTF-8 scalar, so counts in marks are checked in code points, not in columns or
  // clusters.
  std::size_t next_char(std::size_t at) const { return at + term::decode_utf8(whole_, at).length; }

  // From offset s in shown and w in whole, three readings are tried in turn. The first is a
  // counted mark skipping exactly its count, the second a bare ellipsis skipping one or more
  // scalars, and the third a literal match of the next scalar. The first success ends the search.
  bool match(std::size_t s, std::size_t w) {
    // Once shown is used up, the match holds only if whole is used up too.
    if (s == shown_.size()) return w == whole_.size();
    // Only failures are remembered, because a success returns straight up the recursion. Without
    // this, a text with many ellipses would be searched again from the same pair many times.
    if (failed_.contains({s, w})) return false;
    bool ok = false;
    if (const auto mark = counted_mark(s)) {
      std::size_t skipped = w;
      std::size_t left = mark->first;
      // Skips up to count scalars and stops early if whole runs out, which leaves left above zero.
      for (; left > 0 && skipped < whole_.size(); --left) skipped = next_char(skipped);
      // A count of zero, or a count larger than what remains of whole, rejects this reading.
      ok = mark->first > 0 && left == 0 && match(mark->second, skipped);
    }
    // A counted mark that failed can still be read as a bare ellipsis, since it starts with one.
    if (!ok && shown_.substr(s, kEllipsis.size()) == kEllipsis) {
      // Tries every skip length from one scalar to the rest of whole; skipping nothing is never
      // tried.
      for (std::size_t skipped = w; !ok && skipped < whole_.size();) {
        skipped = next_char(skipped);
        ok = match(s + kEllipsis.size(), skipped);
      }
    }
    // The literal step consumes one scalar of whole and needs shown to hold the same bytes there.
    if (!ok && w < whole_.size()) {
      const std::size_t length = next_char(w) - w;
      ok = shown_.substr(s, length) == whole_.substr(w, length) && match(s + length, w + length);
    }
    // The pair is recorded before false is returned, so a later visit fails at once.
    if (!ok) failed_.insert({s, w});
    return ok;
  }

  std::string_view shown_;
  std::string_view whole_;
  // Pairs of offsets already shown not to match.
  std::set<std::pair<std::size_t, std::size_t>> failed_;
};

// True when shown is whole with middles cut out at marks, including when nothing was cut.
bool shows_start_and_end_of(const std::string& shown, const std::string& whole) {
  return CutOracle(shown, whole).explains();
}

TEST(DecisionPrompt, ALongCallShowsItsStartAndEnd) {
  // Appends " && make -C moduleN", where N is the length so far, until the command is at least 258
  // bytes. It then ends with a tail that the cut must keep.
  std::string command = "cd /srv/app";
  while (command.size() < 258) command += " && make -C module" + std::to_string(command.size());
  command += " && rm -rf ~/important";
  // Long strings inside write and edit arguments give the fitter string middles to cut.
  const std::string content = "BEGIN " + std::string(2000, 'x') + " THE END";
  const std::string old_text = "OLD START " + std::string(400, 'o') + " OLD END";
  const std::string new_text = "NEW START " + std::string(400, 'n') + " NEW END";
  // Five hundred numbers leave no long string, so the cut has to fall inside the JSON itself.
  protocol::Json numbers = protocol::Json::array();
  for (int n = 1; n <= 500; ++n) numbers.push_back(n);
  const struct {
    std::string name;
    AppState state;
    std::size_t width;
    // The most rows the subject may take.
    std::size_t rows;
    std::vector<std::string> visible;
  } cases[] = {
      {"command with room", approval_state("bash", {{"command", command}}), 56, 6, {command}},
      {"command cut", approval_state("bash", {{"command", command}}), 56, 2,
       {"$ cd /srv/app && make", "&& rm -rf ~/important", "characters hidden)…"}},
      {"command in one row", approval_state("bash", {{"command", command}}), 56, 1,
       {"~/important"}},
      {"write", approval_state("write", {{"path", "notes.txt"}, {"content", content}}), 40, 4,
       {R"(args: {"content":"BEGIN x)", R"(x THE END","path":"notes.txt"})"}},
      {"edit", approval_state("edit", {{"path", "a.txt"}, {"edits", {{{"oldText", old_text}, {"newText", new_text}}}}}), 40, 6,
       {"NEW START", "NEW END", "OLD START", "OLD END", R"("path":"a.txt"})"}},
      {"too much besides strings", approval_state("x", {{"n", numbers}}), 30, 3,
       {R"(args: {"n":[1,2,)", "499,500]}"}},
  };
  // Each case checks the row count and each row's width. It also checks that the joined rows are
  // the subject with marked cuts and that the listed pieces show.
  for (const auto& c : cases) {
    ApprovalSubjectCache cache;
    // The prompt built at this width is what the subject rows are fitted for.
    const DecisionPrompt prompt = ui::decision_prompt(c.state, c.width);
    const std::vector<std::string> rows =
        ui::decision_subject_rows(prompt, c.state, cache, c.width, c.rows);
    // The fitter may return fewer rows than allowed, but the test requires never more.
    EXPECT_LE(rows.size(), c.rows) << c.name;
    std::string shown;
    // Rows are joined with nothing between them, so a mark broken over two rows, as at 24 columns
    // and 2 rows below, still reads as one.
    for (const std::string& row : rows) {
      // Width is measured in display columns, not bytes: "…" is one column but three bytes.
      EXPECT_LE(term::display_width(row), c.width) << c.name << ": " << row;
      shown += row;
    }
    EXPECT_TRUE(shows_start_and_end_of(shown, ui::subject_text(pieces_of(c.state))))
        << c.name << ": " << shown;
    // The start and end of each long string must stay, and with 6 rows at 56 columns the whole
    // command fits.
    for (const std::string& text : c.visible) {
      EXPECT_NE(shown.find(text), std::string::npos) << c.name << ": " << text << " in " << shown;
    }
  }
}

// The rows of the state's subject through a cache of their own.
std::vector<std::string> subject_rows(const AppState& state, std::size_t width, std::size_t rows) {
  ApprovalSubjectCache cache;
  return ui::decision_subject_rows(ui::decision_prompt(state, width), state, cache, width, rows);
}

// Takes the last grapheme cluster, so a wide final character is compared whole.
std::string last_cluster(std::string_view text) {
  return std::string(text.substr(term::grapheme_start_before(text, text.size())));
}

// As the room shrinks the mark shortens first, then the start and the end; whenever anything of
// the call shows, its end does.
TEST(DecisionPrompt, ANarrowRowKeepsTheEnd) {
  std::string command = "cd /srv/app";
  while (command.size() < 258) command += " && make -C module" + std::to_string(command.size());
  command += " && rm -rf ~/important";
  const std::string content = "BEGIN " + std::string(2000, 'x') + " THE END";
  const AppState long_command = approval_state("bash", {{"command", command}});
  const AppState with_args = approval_state("bash", {{"command", command}, {"timeout", 600}});
  const AppState write = approval_state("write", {{"path", "notes.txt"}, {"content", content}});
  const AppState edit = approval_state(
      "edit", {{"path", "a.txt"},
               {"edits", {{{"oldText", "old " + std::string(300, 'o')},
                           {"newText", "new " + std::string(300, 'n')}}}}});
  const AppState short_command = approval_state("bash", {{"command", "ls"}});
  // This command ends in two wide characters, each two columns.
  const AppState wide_end =
      approval_state("bash", {{"command", "echo " + std::string(200, 'x') + " 完了"}});

  // At 24x1 there is no room for a counted mark, so a bare "…" joins "$ cd /srv/ap" to
  // "~/important". At 24x2 the short mark "…(248 hidden)…" breaks between the rows. At 3 columns
  // one scalar stays on each side of "…", and at 1 column only "…" is left. For wide_end at 2
  // columns, "…" plus the two-column last character would need 3, so only "…" shows.
  const struct {
    const AppState* state;
    std::size_t width;
    std::size_t rows;
    std::vector<std::string> expected;
  } pinned[] = {
      {&long_command, 56, 1, {"$ cd /srv/app &&…(251 characters hidden)…-rf ~/important"}},
      {&long_command, 24, 1, {"$ cd /srv/ap…~/important"}},
      {&long_command, 24, 2, {"$ cd /srv/app && m…(248 ", "hidden)… -rf ~/important"}},
      {&long_command, 8, 1, {"$ cd…ant"}},
      {&long_command, 3, 1, {"$…t"}},
      {&long_command, 1, 1, {"…"}},
      {&with_args, 24, 1, {R"($ cd /srv/a…imeout":600})"}},
      {&write, 40, 1, {R"(args: {"content":"BE…ND","path":"no…xt"})"}},
      {&short_command, 3, 1, {"$…s"}},
      {&wide_end, 2, 1, {"…"}},
  };
  // The call's subject is printed with each failure to show what was being cut.
  for (const auto& c : pinned) {
    EXPECT_EQ(subject_rows(*c.state, c.width, c.rows), c.expected)
        << c.width << "x" << c.rows << ": " << ui::subject_text(pieces_of(*c.state));
  }

  // Sweeps each state over widths 1 to 80 and 1 to 3 rows, 240 sizes each.
  for (const AppState* state : {&long_command, &with_args, &write, &edit, &short_command, &wide_end}) {
    const std::string whole = ui::subject_text(pieces_of(*state));
    for (std::size_t max_rows = 1; max_rows <= 3; ++max_rows) {
      for (std::size_t width = 1; width <= 80; ++width) {
        const std::vector<std::string> rows = subject_rows(*state, width, max_rows);
        const std::string at = std::to_string(width) + "x" + std::to_string(max_rows) + " " + whole;
        EXPECT_LE(rows.size(), max_rows) << at;
        std::string shown;
        for (const std::string& row : rows) {
          EXPECT_LE(term::display_width(row), width) << at << ": " << row;
          shown += row;
        }
        // The shown text is either the bare "…" or ends with the whole last cluster, never part of
        // it.
        EXPECT_TRUE(shown == "…" || shown.ends_with(last_cluster(whole))) << at << ": " << shown;
        // The joined rows must also be explained by the oracle at every size.
        EXPECT_TRUE(shows_start_and_end_of(shown, whole)) << at << ": " << shown;
      }
    }
  }
}

// The subject is made once per question and kept: the rows are those of the call now pending,
// also after the same call was asked again with other arguments, at every size a frame asks for.
TEST(DecisionPrompt, TheKeptSubjectFollowsTheQuestion) {
  // One cache serves every call, as it does across frames. A wrong cache key would show rows made
  // for another size or another question.
  AppState state = approval_state("bash", {{"command", "make first"}, {"timeout", 600}});
  ApprovalSubjectCache cache;
  const auto rows = [&](std::size_t width, std::size_t max_rows) {
    return ui::decision_subject_rows(ui::decision_prompt(state, width), state, cache, width,
                                     max_rows);
  };
  // Sizes in turn, some of them again: the narrow ones cut the whole line, the wide ones nothing.
  const auto expect_fitted = [&](const std::string& question) {
    // Repeats 40x3 and 12x1 after other sizes, so rows kept from a different size would not match
    // fit_subject.
    for (const auto& [width, max_rows] : std::vector<std::pair<std::size_t, std::size_t>>{
             {40, 3}, {12, 1}, {12, 2}, {40, 3}, {12, 1}, {8, 1}, {40, 1}}) {
      // fit_subject is the uncached fitting that the cached rows must equal.
      EXPECT_EQ(rows(width, max_rows), ui::fit_subject(pieces_of(state), width, max_rows))
          << question << " at " << width << "x" << max_rows;
    }
  };
  expect_fitted("first");
  EXPECT_EQ(rows(40, 3), std::vector<std::string>{R"($ make first · args: {"timeout":600})"});

  // Both frames use the default call id "call-1", so the cache cannot tell the two questions apart
  // by id alone. The rows must still follow the new command and timeout.
  testing::apply_frame(state, testing::approval_event(
                                  "bash", {{"command", "make second"}, {"timeout", 700}}));
  expect_fitted("asked again");
  EXPECT_EQ(rows(40, 3), std::vector<std::string>{R"($ make second · args: {"timeout":700})"});
  // The same call asked again under "Bash", which is not the built-in spelling, so the subject
  // becomes plain arguments.
  testing::apply_frame(state, testing::approval_event("Bash", {{"command", "make second"}}));
  expect_fitted("another tool");
  EXPECT_EQ(rows(40, 3), std::vector<std::string>{R"(args: {"command":"make second"})"});
}

TEST(DecisionPrompt, Content) {
  const AppState approval = approval_state("edit_file", {{"path", "a.txt"}});
  DecisionPrompt prompt = ui::decision_prompt(approval, 60);
  EXPECT_EQ(prompt.kind, DecisionPrompt::Kind::Approval);
  EXPECT_EQ(prompt.title, "Allow edit_file?");
  EXPECT_EQ(prompt.safety, "mutating");
  EXPECT_EQ(prompt.note, std::string(ui::kApprovalNote));
  // The four options are: allow once, allow the named tool for the session, YOLO for the project,
  // and deny.
  EXPECT_EQ(prompt.options, (std::vector<DecisionOption>{{"1", "Allow once"},
                                                         {"2", "Allow edit_file for this session"},
                                                         {"3", "YOLO for this project"},
                                                         {"4", "Deny"}}));

  // "Allow edit_file for this session" takes 32 columns; "YOLO for this project" 21.
  const struct {
    std::size_t width;
    std::string session;
    std::string yolo;
  } widths[] = {
      {25, "Allow for session", "YOLO (saved)"},
      {26, "Allow for session", "YOLO for this project"},
      {36, "Allow for session", "YOLO for this project"},
      {37, "Allow edit_file for this session", "YOLO for this project"},
  };
  // Each label stays whole when the width is at least its columns plus five: 32 + 5 = 37 for the
  // session label and 21 + 5 = 26 for the YOLO label. Below that, each takes its short form.
  for (const auto& w : widths) {
    prompt = ui::decision_prompt(approval, w.width);
    EXPECT_EQ(prompt.options[1].label, w.session) << w.width;
    EXPECT_EQ(prompt.options[2].label, w.yolo) << w.width;
  }

  AppState missing = approval_state("x", protocol::Json::object());
  // Clearing the pending approval after the frame leaves a state asking for approval with no call
  // to show.
  missing.pending_approval.reset();
  prompt = ui::decision_prompt(missing, 60);
  EXPECT_EQ(prompt.title, "Allow tool?");
  // Without a call the subject falls back to fixed text and there is no safety tag. The session
  // label cannot name a tool, but the note stays.
  EXPECT_EQ(prompt.subject, "Tool details unavailable · args: unavailable");
  EXPECT_EQ(prompt.safety, std::nullopt);
  EXPECT_EQ(prompt.options[1].label, "Allow for session");
  EXPECT_TRUE(prompt.note.has_value());

  // A trust question has two options, keyed y and n, and no note.
  prompt = ui::decision_prompt(trust_state(std::nullopt), 60);
  EXPECT_EQ(prompt.kind, DecisionPrompt::Kind::Trust);
  EXPECT_EQ(prompt.title, "Trust this project?");
  EXPECT_EQ(prompt.subject, "unknown project");
  EXPECT_EQ(prompt.options, (std::vector<DecisionOption>{{"y", "Trust project"}, {"n", "Deny"}}));
  EXPECT_EQ(prompt.note, std::nullopt);

  // With nothing pending there is no prompt.
  EXPECT_EQ(ui::decision_prompt(AppState(), 60).kind, DecisionPrompt::Kind::None);
}

TEST(DecisionPrompt, Golden) {
  // The extra timeout argument gives the subject both the command and the " · args:" part.
  const AppState bash = approval_state(
      "bash",
      {{"command", "cargo test --workspace --all-features -- --nocapture"}, {"timeout", 600}});
  AppState missing = approval_state("x", protocol::Json::object());
  missing.pending_approval.reset();
  // The path is too long for a 44-column box, so it is cut at the front and its end stays.
  const AppState trust =
      trust_state("/home/dev/projects/very/deeply/nested/workspace/of/the/demo-project");

  // At height 12 everything shows. At 9 the note and the blanks around it go. At 8 the subject
  // drops to one row with a counted mark. At 6 the blank row after the subject goes and the
  // options are cut to three, and at 4 only the first option is left. Widths 30 and 29 fall on
  // either side of where the YOLO label shortens to "YOLO (saved)"; both already shorten the
  // footer hint.
  const struct {
    std::string name;
    const AppState* state;
    std::uint16_t width;
    std::uint16_t height;
    // A status, when given, takes the note's place and wraps over as many rows as it needs.
    std::optional<std::string> status;
    testing::Rows expected;
  } cases[] = {
      {"bash wide",
       &bash,
       60,
       12,
       std::nullopt,
       {
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>───────────────────────────────────</><fg=#a1a1a1 bg=#1e1e1e> mutating </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> $ cargo test --workspace --all-features -- --nocapture · </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>  args: {\"timeout\":600}                                   </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#d4d4d4 bg=#1e1e1e bold reversed>› 1  Allow once</><fg=#d4d4d4 bg=#1e1e1e>                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>2</><fg=#d4d4d4 bg=#1e1e1e>  Allow bash for this session                         </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>3</><fg=#d4d4d4 bg=#1e1e1e>  YOLO for this project                               </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>4</><fg=#d4d4d4 bg=#1e1e1e>  Deny                                                </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#a1a1a1 bg=#1e1e1e>YOLO is saved for this project. Change with /permission…</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>╰────────────────────</><fg=#a1a1a1 bg=#1e1e1e> ↑↓ select · Enter confirm · Esc deny </><fg=#c9c9c9 bg=#1e1e1e>╯</>",
}},
      {"bash at 30",
       &bash,
       30,
       12,
       std::nullopt,
       {
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>─────</><fg=#a1a1a1 bg=#1e1e1e> mutating </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> $ cargo test --workspace - </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> -all-features -- --nocaptu </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> re · args: {\"timeout\":600} </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                            </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#d4d4d4 bg=#1e1e1e bold reversed>› 1  Allow once</><fg=#d4d4d4 bg=#1e1e1e>            </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>2</><fg=#d4d4d4 bg=#1e1e1e>  Allow for session     </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>3</><fg=#d4d4d4 bg=#1e1e1e>  YOLO for this project </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>4</><fg=#d4d4d4 bg=#1e1e1e>  Deny                  </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                            </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#a1a1a1 bg=#1e1e1e>YOLO is saved for this pr…</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>╰───────</><fg=#a1a1a1 bg=#1e1e1e> ↑↓ Enter · Esc deny </><fg=#c9c9c9 bg=#1e1e1e>╯</>",
}},
      {"bash at 29",
       &bash,
       29,
       12,
       std::nullopt,
       {
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>────</><fg=#a1a1a1 bg=#1e1e1e> mutating </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> $ cargo test --workspace  </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> --all-features -- --nocap </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> ture · args: {\"timeout\":6 </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> 00}                       </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                           </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#d4d4d4 bg=#1e1e1e bold reversed>› 1  Allow once</><fg=#d4d4d4 bg=#1e1e1e>           </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>2</><fg=#d4d4d4 bg=#1e1e1e>  Allow for session    </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>3</><fg=#d4d4d4 bg=#1e1e1e>  YOLO (saved)         </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>4</><fg=#d4d4d4 bg=#1e1e1e>  Deny                 </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                           </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>╰──────</><fg=#a1a1a1 bg=#1e1e1e> ↑↓ Enter · Esc deny </><fg=#c9c9c9 bg=#1e1e1e>╯</>",
}},
      {"note gone",
       &bash,
       60,
       9,
       std::nullopt,
       {
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>───────────────────────────────────</><fg=#a1a1a1 bg=#1e1e1e> mutating </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> $ cargo test --workspace --all-features -- --nocapture · </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>  args: {\"timeout\":600}                                   </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#d4d4d4 bg=#1e1e1e bold reversed>› 1  Allow once</><fg=#d4d4d4 bg=#1e1e1e>                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>2</><fg=#d4d4d4 bg=#1e1e1e>  Allow bash for this session                         </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>3</><fg=#d4d4d4 bg=#1e1e1e>  YOLO for this project                               </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>4</><fg=#d4d4d4 bg=#1e1e1e>  Deny                                                </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>╰────────────────────</><fg=#a1a1a1 bg=#1e1e1e> ↑↓ select · Enter confirm · Esc deny </><fg=#c9c9c9 bg=#1e1e1e>╯</>",
}},
      {"subject one line",
       &bash,
       60,
       8,
       std::nullopt,
       {
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>───────────────────────────────────</><fg=#a1a1a1 bg=#1e1e1e> mutating </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> $ cargo te…(35 hidden)…nocapture · args: {\"timeout\":600} </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#d4d4d4 bg=#1e1e1e bold reversed>› 1  Allow once</><fg=#d4d4d4 bg=#1e1e1e>                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>2</><fg=#d4d4d4 bg=#1e1e1e>  Allow bash for this session                         </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>3</><fg=#d4d4d4 bg=#1e1e1e>  YOLO for this project                               </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>4</><fg=#d4d4d4 bg=#1e1e1e>  Deny                                                </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>╰────────────────────</><fg=#a1a1a1 bg=#1e1e1e> ↑↓ select · Enter confirm · Esc deny </><fg=#c9c9c9 bg=#1e1e1e>╯</>",
}},
      {"no blank line",
       &bash,
       60,
       6,
       std::nullopt,
       {
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>───────────────────────────────────</><fg=#a1a1a1 bg=#1e1e1e> mutating </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> $ cargo te…(35 hidden)…nocapture · args: {\"timeout\":600} </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#d4d4d4 bg=#1e1e1e bold reversed>› 1  Allow once</><fg=#d4d4d4 bg=#1e1e1e>                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>2</><fg=#d4d4d4 bg=#1e1e1e>  Allow bash for this session                         </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>3</><fg=#d4d4d4 bg=#1e1e1e>  YOLO for this project                               </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>╰────────────────────</><fg=#a1a1a1 bg=#1e1e1e> ↑↓ select · Enter confirm · Esc deny </><fg=#c9c9c9 bg=#1e1e1e>╯</>",
}},
      {"options cut",
       &bash,
       60,
       4,
       std::nullopt,
       {
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>───────────────────────────────────</><fg=#a1a1a1 bg=#1e1e1e> mutating </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> $ cargo te…(35 hidden)…nocapture · args: {\"timeout\":600} </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#d4d4d4 bg=#1e1e1e bold reversed>› 1  Allow once</><fg=#d4d4d4 bg=#1e1e1e>                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>╰────────────────────</><fg=#a1a1a1 bg=#1e1e1e> ↑↓ select · Enter confirm · Esc deny </><fg=#c9c9c9 bg=#1e1e1e>╯</>",
}},
      {"missing approval",
       &missing,
       60,
       12,
       std::nullopt,
       {
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow tool? </><fg=#c9c9c9 bg=#1e1e1e>─────────────────────────────────────────────╮</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> Tool details unavailable · args: unavailable             </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#d4d4d4 bg=#1e1e1e bold reversed>› 1  Allow once</><fg=#d4d4d4 bg=#1e1e1e>                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>2</><fg=#d4d4d4 bg=#1e1e1e>  Allow for session                                   </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>3</><fg=#d4d4d4 bg=#1e1e1e>  YOLO for this project                               </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>4</><fg=#d4d4d4 bg=#1e1e1e>  Deny                                                </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#a1a1a1 bg=#1e1e1e>YOLO is saved for this project. Change with /permission…</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>╰────────────────────</><fg=#a1a1a1 bg=#1e1e1e> ↑↓ select · Enter confirm · Esc deny </><fg=#c9c9c9 bg=#1e1e1e>╯</>",
}},
      {"trust long path",
       &trust,
       44,
       7,
       std::nullopt,
       {
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Trust this project? </><fg=#c9c9c9 bg=#1e1e1e>─────────────────────╮</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> …ly/nested/workspace/of/the/demo-project </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#d4d4d4 bg=#1e1e1e bold reversed>› y  Trust project</><fg=#d4d4d4 bg=#1e1e1e>                       </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>n</><fg=#d4d4d4 bg=#1e1e1e>  Deny                                </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>╰────</><fg=#a1a1a1 bg=#1e1e1e> ↑↓ select · Enter confirm · Esc deny </><fg=#c9c9c9 bg=#1e1e1e>╯</>",
}},
      {"status override",
       &bash,
       44,
       8,
       "Skipped approval response: the backend went away.",
       {
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>───────────────────</><fg=#a1a1a1 bg=#1e1e1e> mutating </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> $ cargo test --workspace --all-features  </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> -- --nocapture · args: {\"timeout\":600}   </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#c9c9c9 bg=#1e1e1e>Skipped approval response: the backend w</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#c9c9c9 bg=#1e1e1e>ent away.</><fg=#d4d4d4 bg=#1e1e1e>                                </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                                          </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>╰────</><fg=#a1a1a1 bg=#1e1e1e> ↑↓ select · Enter confirm · Esc deny </><fg=#c9c9c9 bg=#1e1e1e>╯</>",
}},
      {"nothing pending",
       nullptr,
       44,
       4,
       std::nullopt,
       {
    "                                            ",
    "                                            ",
    "                                            ",
    "                                            ",
}},
  };
  // Rows with a null state draw this idle state, which leaves every cell blank.
  const AppState idle;
  for (const auto& c : cases) {
    const AppState& state = c.state ? *c.state : idle;
    // The case name labels any row that differs from the expected one.
    testing::expect_rows(draw(state, c.width, c.height, c.status), c.expected, c.name);
  }
}

// In the colour palette the selected second option is filled with the selection colours instead of
// reversed, and the option keys take an accent colour. At 50 columns the note is cut to fit and
// ends in "…".
TEST(DecisionPrompt, GoldenColour) {
  const AppState bash = approval_state("bash", {{"command", "make"}});
  testing::expect_rows(draw(bash, 50, 10, std::nullopt, 1, testing::colour_palette()),
                       {
    "<fg=#f0c674 bg=#1e1e24>╭</><fg=#f0c674 bg=#1e1e24 bold> Allow bash? </><fg=#f0c674 bg=#1e1e24>─────────────────────────</><fg=#a0a0a8 bg=#1e1e24> mutating </><fg=#f0c674 bg=#1e1e24>╮</>",
    "<fg=#f0c674 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24> $ make                                         </><fg=#f0c674 bg=#1e1e24>│</>",
    "<fg=#f0c674 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24>                                                </><fg=#f0c674 bg=#1e1e24>│</>",
    "<fg=#f0c674 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24>   </><fg=#81a2be bg=#1e1e24 bold>1</><fg=#d4d4d4 bg=#1e1e24>  Allow once                                </><fg=#f0c674 bg=#1e1e24>│</>",
    "<fg=#f0c674 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24> </><fg=#18181e bg=#81a2be bold>› 2  Allow bash for this session</><fg=#d4d4d4 bg=#1e1e24>               </><fg=#f0c674 bg=#1e1e24>│</>",
    "<fg=#f0c674 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24>   </><fg=#81a2be bg=#1e1e24 bold>3</><fg=#d4d4d4 bg=#1e1e24>  YOLO for this project                     </><fg=#f0c674 bg=#1e1e24>│</>",
    "<fg=#f0c674 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24>   </><fg=#81a2be bg=#1e1e24 bold>4</><fg=#d4d4d4 bg=#1e1e24>  Deny                                      </><fg=#f0c674 bg=#1e1e24>│</>",
    "<fg=#f0c674 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24>                                                </><fg=#f0c674 bg=#1e1e24>│</>",
    "<fg=#f0c674 bg=#1e1e24>│</><fg=#d4d4d4 bg=#1e1e24> </><fg=#a0a0a8 bg=#1e1e24>YOLO is saved for this project. Change with /…</><fg=#d4d4d4 bg=#1e1e24> </><fg=#f0c674 bg=#1e1e24>│</>",
    "<fg=#f0c674 bg=#1e1e24>╰──────────</><fg=#a0a0a8 bg=#1e1e24> ↑↓ select · Enter confirm · Esc deny </><fg=#f0c674 bg=#1e1e24>╯</>",
},
                       "colour");
}

}  // namespace
}  // namespace nimb::tui
// clang-format on
