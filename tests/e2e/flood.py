"""A flood: the scripted backend streams an answer of message deltas and tool output as fast as the
pipe takes it, with bursts of 4 MiB tool-output frames, while the client draws.

This builds the backend's script of it. The tests under CTest (client_test.py's FloodTest,
journeys_test.py's key typed during a flood) run small ones; nimb-tui/bench/figures/flood_figures.py
measures the client under the full one.
"""

MIB = 1024 * 1024
DELTA_BYTES = 64 * 1024
BURST_FRAME_BYTES = 4 * MIB
END_MARK = "flood-end"


def tool_tail(index):
    return "tool-tail-%d" % index


def text_chunk(size):
    """Whole lines of plain prose, at most `size` bytes."""
    line = "The flood goes on and every line of it is ordinary text %06d.\n"
    count = size // len(line % 0)
    return "".join(line % number for number in range(count))


def flood_steps(total_bytes, rounds=4, tools=True):
    """An answer of about `total_bytes`: `rounds` times a burst of 4 MiB tool-output frames followed
    by a run of 64 KiB deltas of the same size, then a last delta with the end mark. Each tool's
    output ends with its own tail mark. Without `tools`, the deltas alone make up the whole size.
    Returns the steps, the number of tools and the text's last line."""
    turn = {"turn": 1, "timestamp": "2026-11-03T09:15:01.000Z"}
    share = max(total_bytes // ((2 if tools else 1) * rounds), BURST_FRAME_BYTES)
    deltas = max(1, share // DELTA_BYTES)
    frames = max(1, share // BURST_FRAME_BYTES) if tools else 0
    chunk = text_chunk(DELTA_BYTES - 200)
    # The frame's other members take a few hundred bytes: the output fills the rest.
    output = text_chunk(BURST_FRAME_BYTES - 4096)
    steps = [{"wait_for": "get_skills"},
             {"event": "agent.started"}, {"event": "turn.started", "set": turn},
             {"event": "message.started", "set": dict(turn, role="assistant")}]
    delta = dict(turn, content_kind="text", content_index=0, role="assistant")
    call = 0
    for _ in range(rounds):
        for _ in range(frames):
            call += 1
            call_id = "flood-call-%d" % call
            steps += [
                {"event": "tool.call", "set": {"call_id": call_id, "name": "bash",
                                               "arguments": {"command": "cat big"}}},
                {"event": "tool.execution.started",
                 "set": {"call_id": call_id, "name": "bash", "arguments": {"command": "cat big"}}},
                {"event": "tool.execution.ended",
                 "set": {"call_id": call_id, "name": "bash",
                         "output": output[:-len(tool_tail(call))] + tool_tail(call)}},
            ]
        steps.append({"event": "message.delta", "set": dict(delta, delta=chunk), "count": deltas})
    steps += [
        {"event": "message.delta", "set": dict(delta, delta="\n\n" + END_MARK + "\n")},
        {"event": "turn.completed", "set": turn},
        {"event": "agent.completed"},
    ]
    return steps, call, chunk.rstrip("\n").rsplit("\n", 1)[-1]


def answer_text(steps):
    """The text of the answer's message deltas, in order."""
    return "".join(step["set"]["delta"] * step.get("count", 1) for step in steps
                   if step.get("event") == "message.delta")
