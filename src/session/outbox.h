#pragma once

// The operator's messages from the moment they are typed until the service has kept them: each line
// carries a key of its own (the service keeps a key once, so a retried request never doubles a line),
// waits while the service does not answer, and goes out again, in order, when it does. A line the
// service refuses for good stays here with the reason until it is sent again or dropped.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvale {

// The outbox's lines are kept across restarts among the operator's unsent texts (the history's drafts),
// each under this prefix and its key.
inline constexpr std::string_view kOutboxDraftPrefix = "outbox:";

struct OutboxLine {
    enum class State {
        Waiting,  // not with the service: typed, or its request went unanswered
        Sending,  // its request is out
        Refused,  // the service will not take it (the chat ended, the visitor left)
    };
    std::string key;   // the line's idempotency key
    std::string vid;   // the visitor it is for
    std::string rid;   // the chat it goes into
    std::string msg;   // the message as sent (GBK HTML)
    std::string line;  // the transcript line that shows it
    State state = State::Waiting;
    bool retried = false;      // a request of it went unanswered
    bool answered = false;     // its request was answered, the verdict not yet read
    std::uint64_t serial = 0;  // the request out, while Sending
    std::string reason;        // why it was refused
};

class Outbox {
  public:
    // A key no other line has, here or in an earlier run.
    static std::string NewKey();

    // A line typed now; it waits its turn behind the visitor's earlier lines.
    const OutboxLine& Add(std::string vid, std::string rid, std::string msg, std::string line,
                          std::string key = NewKey());
    // A line kept from an earlier run (Encode), waiting again; false for text that is no line or a key
    // already held.
    bool Restore(std::string_view encoded);

    // The keys of the lines to send now, oldest first: per visitor its oldest waiting line, while none
    // of the visitor's lines is out, so that a visitor gets the lines in the order they were typed.
    std::vector<std::string> Due() const;
    void MarkSending(std::string_view key, std::uint64_t serial);

    // The request `serial` was answered; its verdict follows in the same reply (Kept or Refused).
    void Answered(std::uint64_t serial);
    // The service kept the line: it leaves the outbox, which gives it back.
    std::optional<OutboxLine> Kept(std::string_view key);
    // The service refused the line for good.
    const OutboxLine* Refused(std::string_view key, std::string_view reason);
    // The request went unanswered (given up): the line waits again. Null when `serial` is none of ours.
    const OutboxLine* NotTaken(std::uint64_t serial);
    // The answers of this reply told no verdict: with `retake` (the service asked for a new sign-in,
    // so it kept nothing) the lines wait again, else (a service that gives no verdicts) they count as
    // kept. The lines concerned, as they were.
    std::vector<OutboxLine> SettleAnswered(bool retake);
    // A refused line goes out again, into chat `rid` (shown by `line` when given), behind the lines
    // waiting now; false when `key` is no refused line.
    bool Resend(std::string_view key, std::string rid, std::string line = {});

    const OutboxLine* Find(std::string_view key) const;
    // The visitor's lines not yet kept (waiting or out), oldest first.
    std::vector<const OutboxLine*> Unsent(std::string_view vid) const;
    const std::vector<OutboxLine>& lines() const { return lines_; }

    // A line as one text, to keep across restarts, and back.
    static std::string Encode(const OutboxLine& line);
    static std::optional<OutboxLine> Decode(std::string_view text);

    // Hears of every line to keep across a restart (added or sent again: gone false) and of every line
    // no longer to keep (kept by the service, or refused: its notice tells the rest; gone true).
    std::function<void(const OutboxLine& line, bool gone)> changed;

  private:
    OutboxLine* Get(std::string_view key);
    void Changed(const OutboxLine& line, bool gone) const;

    std::vector<OutboxLine> lines_;  // in the order they go out
};

}  // namespace morvale
