#pragma once

// The conversation history on SQLite: one database file per site and operator, holding every chat
// the operator served or followed with all its lines, searchable by substring (an FTS5 trigram index
// over the lines' plain text). Texts are GBK in and out, as in the model; the file holds UTF-8, which
// the trigram index needs to see characters rather than bytes.
//
// One HistoryStore is one connection and is used by one thread at a time; the writer thread has its
// own, readers (the search window, the command-line client) theirs. WAL lets them run side by side.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text_utils.h"

struct sqlite3;

namespace morvale {

// A failure of the database: cannot open, corrupt, disk full. what() names the file and SQLite's words.
class HistoryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The layout the code writes; older files are brought up to it when opened.
inline constexpr int kHistorySchemaVersion = 4;

// What is known about a conversation when it starts (or is first seen). `key` identifies it across
// restarts: the service's record id when there is one.
struct ConversationRecord {
    std::string key;
    std::string vid;
    std::string guestId;
    std::string guestName;
    std::string area;
    std::string pageUrl;
    std::string referUrl;
    std::string keyName;   // the search engine's keyword parameter...
    std::string keyValue;  // ... and the words that brought the visitor
    std::string question;
    DateTime startTime = 0;
    DateTime endTime = 0;
    std::string opLogin;
    std::string opName;
    bool mine = false;  // served by this operator (not only followed)
};

enum class LineKind : int { VisitorMessage = 0, OwnMessage = 1, Notice = 2 };

struct LineRecord {
    LineKind kind = LineKind::Notice;
    std::string sender;
    DateTime time = 0;
    std::string html;   // as shown in the transcript
    std::string plain;  // the searchable text
};

struct StoredConversation {
    std::int64_t id = 0;
    ConversationRecord info;
    std::vector<std::string> transfers;  // "yyyy-mm-dd hh:nn:ss name", in order
    std::vector<LineRecord> lines;       // filled by Conversation(), empty in lists
};

struct SearchFilter {
    std::string words;         // searched literally, never as query syntax
    DateTime since = 0;        // 0: no lower bound (on the conversation's start)
    DateTime until = 0;        // 0: no upper bound
    std::string guestOrVisitor;  // a guest id or a visitor id; empty: anyone
    bool onlyMine = false;
    int maxConversations = 50;
};

struct SearchHit {
    StoredConversation conversation;  // without its lines
    std::vector<LineRecord> matches;  // the matching lines, oldest first
};

class HistoryStore {
  public:
    // Opens (with `create`, making it with mode 0600 and its folder with 0700 when missing) and
    // migrates. Throws HistoryError.
    explicit HistoryStore(const std::string& path, bool create = true);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    const std::string& path() const { return path_; }
    int schemaVersion();

    // Writing. Upsert keeps what is known (a later call fills in, never blanks out).
    void Begin();
    void Commit();
    // Undoes an open transaction after a failure; does nothing without one.
    void Rollback();
    std::int64_t UpsertConversation(const ConversationRecord& record);
    void AddLine(const std::string& key, const LineRecord& line);
    void EndConversation(const std::string& key, DateTime endTime);
    void AddTransfer(const std::string& key, DateTime time, std::string_view opName);
    // The operator's unsent text for the chat `key` (GBK HTML); an empty one removes it.
    void SaveDraft(const std::string& key, std::string_view html, DateTime saved);
    // Removes conversations that started before `before`, and drafts saved before it; the number of
    // conversations removed.
    int RemoveBefore(DateTime before);
    // Removes everything and gives the space back.
    void Clear();

    // Reading. Newest first.
    std::vector<SearchHit> Search(const SearchFilter& filter);
    std::optional<StoredConversation> Conversation(std::int64_t id);
    std::optional<StoredConversation> ConversationByKey(const std::string& key);
    // The guest's conversations other than `exceptKey`, newest first, at most `limit`, with lines.
    std::vector<StoredConversation> GuestConversations(const std::string& guestId, const std::string& exceptKey,
                                                       int limit);
    int GuestConversationCount(const std::string& guestId, const std::string& exceptKey);
    std::int64_t LineCount();
    // Every kept draft: chat key and text.
    std::vector<std::pair<std::string, std::string>> Drafts();

  private:
    class Statement;
    void Exec(const char* sql);
    void Migrate();
    std::vector<LineRecord> Lines(std::int64_t conversation);
    std::vector<std::string> Transfers(std::int64_t conversation);
    [[noreturn]] void Fail(const std::string& what);

    // The statements of the writer's hot path, prepared once (by their text's address).
    Statement& Cached(const char* sql);

    std::string path_;
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, std::unique_ptr<Statement>> cache_;
};

}  // namespace morvale
