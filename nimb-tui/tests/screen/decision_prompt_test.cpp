// The approval and trust prompts: the content built from the state, and the drawn box as golden
// cells at widths around the option thresholds and at shrinking heights.
#include "screen/decision_prompt.hpp"

#include <gtest/gtest.h>

#include <string>

#include "screen/screen_dump.hpp"
#include "test_palettes.hpp"

// Golden rows stay one string per screen row.
// clang-format off
namespace nimb::tui {
namespace {

AppState approval_state(std::string tool, protocol::Json arguments) {
  AppState state;
  state.start_command("prompt-1", ActiveCommandKind::Prompt);
  state.run_state = RunState::AwaitingApproval;
  state.activity = Activity::Approval;
  ApprovalRequest approval;
  approval.call_id = "call-1";
  approval.request.name = std::move(tool);
  approval.request.arguments = std::move(arguments);
  approval.safety = "writes";
  state.pending_approval = std::move(approval);
  return state;
}

AppState trust_state(std::optional<std::string> path) {
  AppState state;
  state.run_state = RunState::AwaitingTrust;
  state.activity = Activity::Trust;
  state.pending_trust = "trust-1";
  state.trust_project_path = std::move(path);
  return state;
}

testing::Rows draw(const AppState& state, std::uint16_t width, std::uint16_t height,
                   const std::optional<std::string>& status = std::nullopt,
                   std::optional<std::size_t> selected = 0,
                   const ResolvedPalette& palette = testing::monochrome_palette()) {
  term::Buffer buffer(term::Rect(0, 0, width, height));
  ui::draw_decision_prompt(buffer, buffer.area(), state, status, selected, palette);
  return term::testing::dump_buffer(buffer);
}

TEST(DecisionPrompt, Subjects) {
  const protocol::Json command_only = {{"command", "ls -la"}};
  const protocol::Json with_more = {{"command", "ls"}, {"cwd", "/tmp"}};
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::decision_prompt(c.state, 60).subject, c.subject) << c.name;
  }
}

TEST(DecisionPrompt, Content) {
  const AppState approval = approval_state("edit_file", {{"path", "a.txt"}});
  DecisionPrompt prompt = ui::decision_prompt(approval, 60);
  EXPECT_EQ(prompt.kind, DecisionPrompt::Kind::Approval);
  EXPECT_EQ(prompt.title, "Allow edit_file?");
  EXPECT_EQ(prompt.safety, "writes");
  EXPECT_EQ(prompt.note, std::string(ui::kApprovalNote));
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
  for (const auto& w : widths) {
    prompt = ui::decision_prompt(approval, w.width);
    EXPECT_EQ(prompt.options[1].label, w.session) << w.width;
    EXPECT_EQ(prompt.options[2].label, w.yolo) << w.width;
  }

  AppState missing = approval_state("x", {});
  missing.pending_approval.reset();
  prompt = ui::decision_prompt(missing, 60);
  EXPECT_EQ(prompt.title, "Allow tool?");
  EXPECT_EQ(prompt.subject, "Tool details unavailable · args: unavailable");
  EXPECT_EQ(prompt.safety, std::nullopt);
  EXPECT_EQ(prompt.options[1].label, "Allow for session");
  EXPECT_TRUE(prompt.note.has_value());

  prompt = ui::decision_prompt(trust_state(std::nullopt), 60);
  EXPECT_EQ(prompt.kind, DecisionPrompt::Kind::Trust);
  EXPECT_EQ(prompt.title, "Trust this project?");
  EXPECT_EQ(prompt.subject, "unknown project");
  EXPECT_EQ(prompt.options, (std::vector<DecisionOption>{{"y", "Trust project"}, {"n", "Deny"}}));
  EXPECT_EQ(prompt.note, std::nullopt);

  EXPECT_EQ(ui::decision_prompt(AppState(), 60).kind, DecisionPrompt::Kind::None);
}

TEST(DecisionPrompt, Golden) {
  const AppState bash = approval_state(
      "bash",
      {{"command", "cargo test --workspace --all-features -- --nocapture"}, {"timeout", 600}});
  AppState missing = approval_state("x", {});
  missing.pending_approval.reset();
  const AppState trust =
      trust_state("/home/dev/projects/very/deeply/nested/workspace/of/the/demo-project");

  const struct {
    std::string name;
    const AppState* state;
    std::uint16_t width;
    std::uint16_t height;
    std::optional<std::string> status;
    testing::Rows expected;
  } cases[] = {
      {"bash wide",
       &bash,
       60,
       12,
       std::nullopt,
       {
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>─────────────────────────────────────</><fg=#a1a1a1 bg=#1e1e1e> writes </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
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
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>───────</><fg=#a1a1a1 bg=#1e1e1e> writes </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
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
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>──────</><fg=#a1a1a1 bg=#1e1e1e> writes </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> $ cargo test --workspace  </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> --all-features -- --nocap </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> ture · args: {\"timeout\":… </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                           </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#d4d4d4 bg=#1e1e1e bold reversed>› 1  Allow once</><fg=#d4d4d4 bg=#1e1e1e>           </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>2</><fg=#d4d4d4 bg=#1e1e1e>  Allow for session    </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>3</><fg=#d4d4d4 bg=#1e1e1e>  YOLO (saved)         </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>   </><fg=#9d9d9d bg=#1e1e1e bold>4</><fg=#d4d4d4 bg=#1e1e1e>  Deny                 </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e>                           </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#a1a1a1 bg=#1e1e1e>YOLO is saved for this p…</><fg=#d4d4d4 bg=#1e1e1e> </><fg=#c9c9c9 bg=#1e1e1e>│</>",
    "<fg=#c9c9c9 bg=#1e1e1e>╰──────</><fg=#a1a1a1 bg=#1e1e1e> ↑↓ Enter · Esc deny </><fg=#c9c9c9 bg=#1e1e1e>╯</>",
}},
      {"note gone",
       &bash,
       60,
       9,
       std::nullopt,
       {
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>─────────────────────────────────────</><fg=#a1a1a1 bg=#1e1e1e> writes </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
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
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>─────────────────────────────────────</><fg=#a1a1a1 bg=#1e1e1e> writes </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> $ cargo test --workspace --all-features -- --nocapture … </><fg=#c9c9c9 bg=#1e1e1e>│</>",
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
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>─────────────────────────────────────</><fg=#a1a1a1 bg=#1e1e1e> writes </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> $ cargo test --workspace --all-features -- --nocapture … </><fg=#c9c9c9 bg=#1e1e1e>│</>",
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
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>─────────────────────────────────────</><fg=#a1a1a1 bg=#1e1e1e> writes </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
    "<fg=#c9c9c9 bg=#1e1e1e>│</><fg=#d4d4d4 bg=#1e1e1e> $ cargo test --workspace --all-features -- --nocapture … </><fg=#c9c9c9 bg=#1e1e1e>│</>",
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
    "<fg=#c9c9c9 bg=#1e1e1e>╭</><fg=#c9c9c9 bg=#1e1e1e bold> Allow bash? </><fg=#c9c9c9 bg=#1e1e1e>─────────────────────</><fg=#a1a1a1 bg=#1e1e1e> writes </><fg=#c9c9c9 bg=#1e1e1e>╮</>",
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
  const AppState idle;
  for (const auto& c : cases) {
    const AppState& state = c.state ? *c.state : idle;
    testing::expect_rows(draw(state, c.width, c.height, c.status), c.expected, c.name);
  }
}

TEST(DecisionPrompt, GoldenColour) {
  const AppState bash = approval_state("bash", {{"command", "make"}});
  testing::expect_rows(draw(bash, 50, 10, std::nullopt, 1, testing::colour_palette()),
                       {
    "<fg=#f0c674 bg=#1e1e24>╭</><fg=#f0c674 bg=#1e1e24 bold> Allow bash? </><fg=#f0c674 bg=#1e1e24>───────────────────────────</><fg=#a0a0a8 bg=#1e1e24> writes </><fg=#f0c674 bg=#1e1e24>╮</>",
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
