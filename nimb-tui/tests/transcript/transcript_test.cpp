// The transcript model: streamed replies and their completion as event-sequence tables, user
// messages and the retention of display texts, lookups, card entries, and copy on write.
#include "transcript/transcript.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nimb::tui {
namespace {

// One line an entry: id, role, settle state, revision, layout epoch, text and thinking size; then
// the generation and the stream state.
std::string dump(const Transcript& transcript) {
  // dump renders the whole transcript as one string that each expected value below must match
  // exactly, so any change to this format means rewriting every expected string in the table.
  std::string out;
  for (const TranscriptEntry& e : transcript.entries()) {
    // Role and settle are cast to int and used to index a three-letter literal, so each enum's
    // declaration order picks its letter; the cases show user entries as U, assistant entries as
    // A, settled entries as S and streaming entries as A.
    out += std::to_string(e.id) + " " + "UAT"[static_cast<int>(e.role)] + " " +
           "PAS"[static_cast<int>(e.settle)] + " r" + std::to_string(e.revision) + " e" +
           std::to_string(e.layout_epoch) + " '" + e.text.str() + "'";
    // Only the size of the thinking is printed, which keeps the cases near the 65536-byte thinking
    // limit readable.
    if (!e.thinking.empty()) out += " t" + std::to_string(e.thinking.size());
    // The d'…' part appears only when an entry still holds a display text, which is how the
    // retention cases are seen.
    if (e.display_text) out += " d'" + *e.display_text + "'";
    out += "\n";
  }
  // The generation is always printed, while the started turn and the stream appear only when set,
  // so a plain "g0" means nothing was recorded at all.
  out += "g" + std::to_string(transcript.generation());
  if (transcript.started_turn()) out += " started " + std::to_string(*transcript.started_turn());
  if (const auto& stream = transcript.active_stream()) {
    out += " stream " + std::to_string(stream->turn) + ":" + std::to_string(stream->entry_id);
  }
  return out;
}

// Each case runs its steps on a fresh transcript and compares the full dump; the name labels the
// failure.
struct MessageCase {
  const char* name;
  std::function<void(Transcript&)> run;
  const char* expected;
};

TEST(TranscriptTest, MessageSequences) {
  // 65530 bytes leave 6 below the limit: adding "abcdef" reaches 65536 and the later "g" is
  // dropped, while the multi-byte delta stops at 65535 rather than reach 65536.
  const std::string thinking_base(65530, 't');
  const MessageCase cases[] = {
      {"started twice",
       [](Transcript& t) { t.begin_assistant_message(1), t.begin_assistant_message(1); },
       "g0 started 1"},
      {"turn change while streaming",
       [](Transcript& t) {
         t.append_assistant_text(1, "a");
         // Starting turn 2 settles the streaming reply of turn 1, taking it to revision 3 and the
         // generation to 4.
         t.begin_assistant_message(2);
       },
       "0 A S r3 e0 'a'\ng4 started 2"},
      {"delta of another turn",
       [](Transcript& t) {
         t.append_assistant_text(1, "a");
         // A delta for a different turn settles entry 0 and opens entry 1, so the stream moves to
         // 2:1.
         t.append_assistant_text(2, "b");
       },
       "0 A S r4 e0 'a'\n1 A A r2 e0 'b'\ng7 stream 2:1"},
      {"empty first delta", [](Transcript& t) { t.append_assistant_text(1, ""); },
       "0 A A r1 e0 ''\ng2 stream 1:0"},
      {"thinking cut at a continuation byte",
       [&](Transcript& t) {
         t.append_assistant_thinking(1, thinking_base);
         t.append_assistant_thinking(1, "abcde\xC3\xA9xyz");
       },
       "0 A A r3 e0 '' t65535\ng4 stream 1:0"},
      {"thinking at the limit",
       [&](Transcript& t) {
         t.append_assistant_thinking(1, thinking_base);
         t.append_assistant_thinking(1, "abcdef");
         t.append_assistant_thinking(1, "g");
       },
       "0 A A r3 e0 '' t65536\ng4 stream 1:0"},
      {"completion with equal content",
       [](Transcript& t) {
         t.begin_assistant_message(1);
         t.append_assistant_text(1, "hi");
         // Completing with the text already streamed settles the entry, ends the stream and keeps
         // layout epoch 0.
         t.complete_assistant_message(1, "hi");
       },
       "0 A S r3 e0 'hi'\ng4"},
      {"completion with different content",
       [](Transcript& t) {
         t.append_assistant_text(1, "hi");
         // Different final content replaces the text and raises the layout epoch to 1.
         t.complete_assistant_message(1, "bye");
       },
       "0 A S r3 e1 'bye'\ng4"},
      {"empty completion of the started turn",
       [](Transcript& t) {
         t.begin_assistant_message(1);
         // An empty completion of a turn that was only started leaves no entry.
         t.complete_assistant_message(1, "");
       },
       "g0"},
      {"empty completion while another turn started",
       [](Transcript& t) {
         t.begin_assistant_message(2);
         // When the completed turn is not the started one, an empty settled entry is still
         // created.
         t.complete_assistant_message(1, "");
       },
       "0 A S r2 e0 ''\ng3"},
      {"repeated completion",
       [](Transcript& t) {
         t.append_assistant_text(1, "hi");
         t.complete_assistant_message(1, "hi");
         // With no stream left, the second completion appends a new settled entry 1 instead of
         // touching entry 0.
         t.complete_assistant_message(1, "hi");
       },
       "0 A S r4 e0 'hi'\n1 A S r2 e1 'hi'\ng7"},
      {"user message settles the reply",
       [](Transcript& t) {
         t.append_assistant_text(1, "a");
         // A user message settles the streaming reply; a display text that is empty or equal to
         // the text is not stored.
         t.push_user_message("q", "q");
         t.push_user_message("r", "");
         t.push_user_message("s", "shown");
       },
       "0 A S r4 e0 'a'\n1 U S r1 e0 'q'\n2 U S r1 e0 'r'\n3 U S r0 e0 's' d'shown'\ng7"},
      {"finish without a stream",
       [](Transcript& t) {
         t.begin_assistant_message(1);
         // Finishing with no stream clears the started turn without creating an entry.
         t.finish_active_message();
       },
       "g0"},
  };
  // A new transcript for each case keeps one case's state from leaking into the next.
  for (const MessageCase& c : cases) {
    Transcript transcript;
    c.run(transcript);
    EXPECT_EQ(dump(transcript), c.expected) << c.name;
  }
}

TEST(TranscriptTest, CompletionResults) {
  Transcript transcript;
  transcript.begin_assistant_message(1);
  EXPECT_EQ(transcript.complete_assistant_message(1, ""), std::nullopt);
  // The completion returns the id of the entry it created; the empty one before returned nothing.
  EXPECT_EQ(transcript.complete_assistant_message(1, "x"), 0u);
  EXPECT_EQ(transcript.append_assistant_text(2, ""), 1u);
  // Thinking for the turn already streaming returns the same entry id as the text delta.
  EXPECT_EQ(transcript.append_assistant_thinking(2, "t"), 1u);
}

TEST(TranscriptTest, DisplayTextRetention) {
  Transcript transcript;
  // 32 display texts are all kept; the 33rd push drops the oldest one.
  for (int i = 0; i < 32; ++i) transcript.push_user_message("t", "display " + std::to_string(i));
  const TranscriptEntry before = *transcript.entry(0);
  const std::uint64_t generation = transcript.generation();
  transcript.push_user_message("t", "display 32");
  // The generation rises by 2, one step for the new entry and one for clearing entry 0's display
  // text.
  EXPECT_EQ(transcript.generation(), generation + 2);
  EXPECT_FALSE(transcript.entry(0)->display_text);
  EXPECT_EQ(transcript.entry(0)->layout_epoch, before.layout_epoch + 1);
  EXPECT_EQ(transcript.entry(0)->revision, before.revision + 1);
  EXPECT_TRUE(transcript.entry(1)->display_text);
  EXPECT_TRUE(transcript.entry(32)->display_text);

  constexpr std::size_t kMiB = 1024 * 1024;
  Transcript bytes;
  const std::uint64_t first =
      bytes.push_user_message(std::string(kMiB, 'a'), std::string(2 * kMiB, 'b'));
  const std::uint64_t second = bytes.push_user_message("x", std::string(2 * kMiB, 'c'));
  EXPECT_FALSE(bytes.entry(first)->display_text);
  EXPECT_TRUE(bytes.entry(second)->display_text);
  const std::uint64_t third = bytes.push_user_message("x", std::string(4 * kMiB, 'd'));
  EXPECT_FALSE(bytes.entry(second)->display_text);
  EXPECT_FALSE(bytes.entry(third)->display_text);
}

TEST(TranscriptTest, Lookups) {
  Transcript transcript;
  // An empty transcript has no live entries and no user entry.
  EXPECT_FALSE(transcript.has_live_entries());
  EXPECT_EQ(transcript.last_user_entry_id(), std::nullopt);
  const std::uint64_t user = transcript.push_user_prompt("q");
  const std::uint64_t reply = transcript.append_assistant_text(1, "a");
  EXPECT_EQ(transcript.last_user_entry_id(), user);
  EXPECT_EQ(transcript.entry_after(user)->id, reply);
  EXPECT_EQ(transcript.entry_after(reply), nullptr);
  EXPECT_EQ(transcript.entry(7), nullptr);
  EXPECT_EQ(transcript.entry_after(7), nullptr);
  EXPECT_TRUE(transcript.has_live_entries());
  EXPECT_EQ(transcript.persisted_entry_id(user), std::nullopt);
  transcript.entry_mut(user).persisted_entry_ids = {"A", "B"};
  // With several persisted ids, the last one is returned.
  EXPECT_EQ(transcript.persisted_entry_id(user), "B");
  EXPECT_EQ(transcript.persisted_entry_id(7), std::nullopt);
  transcript.entry_mut(user).history_group = 0;
  transcript.entry_mut(reply).history_group = 0;
  // Once both entries have a history group, none counts as live.
  EXPECT_FALSE(transcript.has_live_entries());
  const std::uint64_t later = transcript.push_user_prompt("r");
  EXPECT_EQ(transcript.last_user_entry_id(), later);

  transcript.record_entry_origin(user, "m1");
  // Recording the same origin twice stores it only once.
  transcript.record_entry_origin(user, "m1");
  EXPECT_EQ(transcript.entry(user)->origins, std::vector<std::string>{"m1"});
}

TEST(TranscriptTest, CardEntriesFollowTheirCards) {
  Transcript transcript;
  ToolCard running;
  running.state = ToolCardState::Running;
  ToolCard denied;
  denied.state = ToolCardState::Denied;
  ProcessCard poll_denied;
  poll_denied.state = ProcessCardState::PollDenied;
  // Settle state follows the card state: Running stays active, Denied settles, and PollDenied
  // stays active.
  EXPECT_EQ(transcript.entry(transcript.push_card(running))->settle, SettleState::Active);
  const std::uint64_t settled = transcript.push_card(denied);
  EXPECT_EQ(transcript.entry(settled)->settle, SettleState::Settled);
  const std::uint64_t process = transcript.push_card(poll_denied);
  EXPECT_EQ(transcript.entry(process)->settle, SettleState::Active);
  EXPECT_EQ(transcript.entry(settled)->revision, 1u);

  // Changing the card through entry_mut does not re-settle it; refresh_card recomputes it, raising
  // the layout epoch, the revision and the generation by one.
  std::get<ProcessCard>(transcript.entry_mut(process).body).state = ProcessCardState::Completed;
  const std::uint64_t generation = transcript.generation();
  transcript.refresh_card(process);
  const TranscriptEntry& entry = *transcript.entry(process);
  EXPECT_EQ(entry.settle, SettleState::Settled);
  EXPECT_EQ(entry.layout_epoch, 1u);
  EXPECT_EQ(entry.revision, 1u);
  EXPECT_EQ(transcript.generation(), generation + 1);
}

TEST(TranscriptTest, MakeMutCopiesOnlyWhenShared) {
  auto handle = std::make_shared<Transcript>();
  Transcript* original = handle.get();
  // With a single owner, make_mut writes in place and the pointer is kept.
  Transcript::make_mut(handle).push_user_prompt("a");
  EXPECT_EQ(handle.get(), original);

  // A second owner forces a copy: other keeps its one entry, and handle becomes the sole owner of
  // the new transcript.
  const std::shared_ptr<Transcript> other = handle;
  Transcript& written = Transcript::make_mut(handle);
  written.push_user_prompt("b");
  EXPECT_NE(handle.get(), original);
  EXPECT_EQ(other.get(), original);
  EXPECT_EQ(other->entries().size(), 1u);
  EXPECT_EQ(handle->entries().size(), 2u);
  EXPECT_EQ(handle.use_count(), 1);
}

}  // namespace
}  // namespace nimb::tui
