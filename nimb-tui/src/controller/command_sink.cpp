// The command sink, and the wire type, id and size answer of a typed command.
#include "controller/command_sink.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "nimb/protocol/fatal.hpp"

namespace nimb::tui {

namespace {

// Maps a wire type to how an oversize refusal is answered. The six listed getters, and a configure
// that sets a setting, get a failed finish. A configure that sets nothing, and get_model_catalog,
// release the model request. get_session_stats skips the stats refresh. Any other type gets None,
// so the transport refuses its frame.
OversizeAnswer answer_for(std::string_view type, bool configures_setting) {
  if (type == "get_state" || type == "get_skills" || type == "get_commands" ||
      type == "get_sessions" || type == "get_mcp_status" || type == "get_project_files") {
    return OversizeAnswer::FailedFinish;
  }
  if (type == "configure") {
    return configures_setting ? OversizeAnswer::FailedFinish : OversizeAnswer::ModelRequestUnsent;
  }
  if (type == "get_model_catalog") return OversizeAnswer::ModelRequestUnsent;
  if (type == "get_session_stats") return OversizeAnswer::StatsRequestUnsent;
  return OversizeAnswer::None;
}

}  // namespace

CommandFacts command_facts(const protocol::NimbTypedClientRpcCommands& command) {
  return std::visit(
      [](const auto& record) {
        using R = std::remove_cvref_t<decltype(record)>;
        CommandFacts facts;
        facts.type = record.type;
        // The `requires` test picks at compile time between records whose id is optional and
        // records whose id is always present. An absent optional id leaves facts.id empty, which
        // expect_command_id treats as fatal.
        if constexpr (requires { record.id.has_value(); }) {
          if (record.id) facts.id = record.id->str();
        } else {
          facts.id = record.id.str();
        }
        bool configures_setting = false;
        // Only a ConfigureCommand can count as configuring a setting. For example, a configure
        // with `mode` set answers FailedFinish, while one with neither `mode` nor
        // `auto_compaction_enabled` answers ModelRequestUnsent.
        if constexpr (std::is_same_v<R, protocol::commands::ConfigureCommand>) {
          configures_setting =
              record.mode.has_value() || record.auto_compaction_enabled.has_value();
        }
        facts.answer = answer_for(facts.type, configures_setting);
        return facts;
      },
      command.value);
}

std::string expect_command_id(const CommandFacts& facts) {
  if (!facts.id) protocol::fatal("validated RPC commands have string IDs");
  return *facts.id;
}

std::expected<void, FrontendError> CommandSink::send(protocol::CleansedString frame) {
  // Both send paths go through writer(), so a default-constructed sink, with no writer and a limit
  // of 0, stops on a fatal error instead of queuing.
  return transport::send_frame(writer(), std::move(frame), frame_limit_);
}

std::expected<void, FrontendError> CommandSink::submit_with_ack(protocol::CleansedString frame,
                                                                std::chrono::nanoseconds timeout) {
  return transport::submit_frame_with_ack(writer(), std::move(frame), frame_limit_, timeout);
}

// No space is added after the prefix, so callers pass it with a trailing space. For example,
// "Command " with a limit of 4096 gives "Command exceeds the negotiated 4096-byte frame limit;
// input was kept."
std::string CommandSink::unsent_request_text(std::string_view prefix) const {
  return std::string(prefix) + "exceeds the negotiated " + std::to_string(frame_limit_) +
         "-byte frame limit; input was kept.";
}

transport::WriterSender& CommandSink::writer() const {
  if (writer_ == nullptr) protocol::fatal("a command sent without a writer");
  return *writer_;
}

FrontendError state_transition_error(const ReducerError& error) {
  return FrontendError::state_transition(error.display());
}

}  // namespace nimb::tui
