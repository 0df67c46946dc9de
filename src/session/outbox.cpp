/*
 * Keeps the operator's pending lines in a vector in send order and moves each one through Waiting,
 * Sending and Refused as requests go out and verdicts return. A caller takes keys from Due and
 * calls MarkSending with the request serial. On the reply it calls Answered, then Kept or Refused
 * per line, then SettleAnswered for answered lines that got no verdict. NotTaken puts an
 * unanswered request's line back to Waiting. The changed callback hears of lines to store or
 * forget, and Encode and Decode give each line a length-prefixed text for Restore.
 */
#include "session/outbox.h"

#include <algorithm>
#include <charconv>
#include <random>
#include <set>

namespace morvale {
namespace {

// Version tag opening every encoded line; Decode rejects any text that does not start with it.
constexpr std::string_view kEncodingHead = "mv-outbox1\n";

// The length in decimal, a colon, then the raw bytes, so values may hold colons or newlines; for
// example "ab:c" becomes 4:ab:c.
void PutField(std::string& out, std::string_view value) {
    out += std::to_string(value.size());
    out += ':';
    out += value;
}

// Takes one field and moves `in` past it. It fails on a missing or leading colon, a non-digit in
// the length, or a length longer than what remains after the colon.
std::optional<std::string> TakeField(std::string_view& in) {
    const std::size_t colon = in.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::size_t size = 0;
    const auto [end, ec] = std::from_chars(in.data(), in.data() + colon, size);
    if (ec != std::errc() || end != in.data() + colon || size > in.size() - colon - 1) return std::nullopt;
    std::string value(in.substr(colon + 1, size));
    in.remove_prefix(colon + 1 + size);
    return value;
}

}  // namespace

std::string Outbox::NewKey() {
    // One generator per thread, seeded once from random_device, so calls on different threads
    // share no state.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    // Two 64-bit draws, each written as 16 hex digits starting from the low nibble, give a
    // 32-character key.
    for (int i = 0; i < 2; ++i) {
        std::uint64_t bits = random();
        for (int d = 0; d < 16; ++d, bits >>= 4) key += kHex[bits & 0xF];
    }
    return key;
}

const OutboxLine& Outbox::Add(std::string vid, std::string rid, std::string msg, std::string line,
                              std::string key) {
    OutboxLine added;
    added.key = std::move(key);
    added.vid = std::move(vid);
    added.rid = std::move(rid);
    added.msg = std::move(msg);
    added.line = std::move(line);
    lines_.push_back(std::move(added));
    // Reported as a line to keep (gone false) as soon as it is added.
    Changed(lines_.back(), false);
    return lines_.back();
}

bool Outbox::Restore(std::string_view encoded) {
    std::optional<OutboxLine> line = Decode(encoded);
    // Unlike Add, Restore raises no changed notice.
    if (!line || Find(line->key) != nullptr) return false;
    line->retried = true;  // it was typed before this run: shown as being sent again
    lines_.push_back(std::move(*line));
    return true;
}

std::vector<std::string> Outbox::Due() const {
    std::vector<std::string> due;
    // The set holds views of keys in lines_, which stays unchanged during this const call.
    std::set<std::string_view> turnTaken;  // visitors with a line out or already chosen
    for (const OutboxLine& l : lines_)
        if (l.state == OutboxLine::State::Sending) turnTaken.insert(l.vid);
    for (const OutboxLine& l : lines_) {
        // The second pass takes the first Waiting line of each visitor not yet blocked. For
        // example, A1 waiting, B1 sending, A2 waiting and C1 waiting give A1 and C1.
        if (l.state != OutboxLine::State::Waiting || !turnTaken.insert(l.vid).second) continue;
        due.push_back(l.key);
    }
    return due;
}

void Outbox::MarkSending(std::string_view key, std::uint64_t serial) {
    // An unknown key is ignored.
    if (OutboxLine* l = Get(key)) {
        l->state = OutboxLine::State::Sending;
        l->serial = serial;
        l->answered = false;
    }
}

void Outbox::Answered(std::uint64_t serial) {
    // Every Sending line with this serial is marked, not only the first.
    for (OutboxLine& l : lines_)
        if (l.state == OutboxLine::State::Sending && l.serial == serial) l.answered = true;
}

std::optional<OutboxLine> Outbox::Kept(std::string_view key) {
    const auto it =
        std::find_if(lines_.begin(), lines_.end(), [&](const OutboxLine& l) { return l.key == key; });
    if (it == lines_.end()) return std::nullopt;
    // Moved out before the erase, so both the callback and the caller get its values.
    OutboxLine kept = std::move(*it);
    lines_.erase(it);
    Changed(kept, true);
    return kept;
}

const OutboxLine* Outbox::Refused(std::string_view key, std::string_view reason) {
    OutboxLine* l = Get(key);
    if (l == nullptr) return nullptr;
    l->state = OutboxLine::State::Refused;
    l->answered = false;
    // Clearing serial stops later Answered or NotTaken calls for the old request from matching
    // this line.
    l->serial = 0;
    l->reason = reason;
    Changed(*l, true);
    return l;
}

const OutboxLine* Outbox::NotTaken(std::uint64_t serial) {
    for (OutboxLine& l : lines_) {
        // Only the first Sending line with this serial goes back to Waiting and is returned.
        if (l.state != OutboxLine::State::Sending || l.serial != serial) continue;
        l.state = OutboxLine::State::Waiting;
        l.serial = 0;
        l.answered = false;
        l.retried = true;
        return &l;
    }
    return nullptr;
}

std::vector<OutboxLine> Outbox::SettleAnswered(bool retake) {
    std::vector<OutboxLine> settled;
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (it->state != OutboxLine::State::Sending || !it->answered) {
            ++it;
            continue;
        }
        // A copy taken before any change, so the result shows each line as it was.
        settled.push_back(*it);
        // With retake, the line keeps its place and so its turn ahead of the visitor's later
        // lines; without it, erase returns the next iterator.
        if (retake) {
            it->state = OutboxLine::State::Waiting;
            it->serial = 0;
            it->answered = false;
            it->retried = true;
            ++it;
        } else {
            OutboxLine gone = std::move(*it);
            it = lines_.erase(it);
            Changed(gone, true);
        }
    }
    return settled;
}

bool Outbox::Resend(std::string_view key, std::string rid, std::string line) {
    const auto it = std::find_if(lines_.begin(), lines_.end(), [&](const OutboxLine& l) {
        return l.key == key && l.state == OutboxLine::State::Refused;
    });
    if (it == lines_.end()) return false;
    // Moved to the back, behind every line now held; an empty `line` keeps the old transcript
    // line, and retried stays as it was.
    OutboxLine resent = std::move(*it);
    lines_.erase(it);
    resent.state = OutboxLine::State::Waiting;
    resent.reason.clear();
    resent.rid = std::move(rid);
    if (!line.empty()) resent.line = std::move(line);
    lines_.push_back(std::move(resent));
    Changed(lines_.back(), false);
    return true;
}

const OutboxLine* Outbox::Find(std::string_view key) const {
    for (const OutboxLine& l : lines_)
        if (l.key == key) return &l;
    return nullptr;
}

std::vector<const OutboxLine*> Outbox::Unsent(std::string_view vid) const {
    std::vector<const OutboxLine*> out;
    for (const OutboxLine& l : lines_)
        if (l.vid == vid && l.state != OutboxLine::State::Refused) out.push_back(&l);
    return out;
}

std::string Outbox::Encode(const OutboxLine& line) {
    std::string out(kEncodingHead);
    // Only key, vid, rid, msg and line are written, so a decoded line starts Waiting with no
    // reason.
    for (std::string_view field :
         {std::string_view(line.key), std::string_view(line.vid), std::string_view(line.rid),
          std::string_view(line.msg), std::string_view(line.line)})
        PutField(out, field);
    return out;
}

std::optional<OutboxLine> Outbox::Decode(std::string_view text) {
    if (text.substr(0, kEncodingHead.size()) != kEncodingHead) return std::nullopt;
    text.remove_prefix(kEncodingHead.size());
    OutboxLine line;
    for (std::string* field : {&line.key, &line.vid, &line.rid, &line.msg, &line.line}) {
        std::optional<std::string> value = TakeField(text);
        if (!value) return std::nullopt;
        *field = std::move(*value);
    }
    // Trailing bytes, an empty key or an empty vid reject the whole text.
    if (!text.empty() || line.key.empty() || line.vid.empty()) return std::nullopt;
    return line;
}

OutboxLine* Outbox::Get(std::string_view key) {
    for (OutboxLine& l : lines_)
        if (l.key == key) return &l;
    return nullptr;
}

void Outbox::Changed(const OutboxLine& line, bool gone) const {
    // With no callback set, notices are dropped.
    if (changed) changed(line, gone);
}

}  // namespace morvale
