/*
 * Wraps libpq for the store. PgParams collects a statement's values, with texts in text format and
 * Bytes in binary. PgConnection::Run prepares each SQL text once per session under a generated
 * name and executes it with binary results, and PgRows owns the returned pg_result and decodes its
 * cells. Query and Command both go through Run but treat text that fails the UTF-8 check
 * differently: a read returns no rows and a write throws. Copy builds PostgreSQL's binary COPY
 * stream in a buffer between BeginCopy and EndCopy and sends it in pieces; each failure goes
 * through Fail, which frees the result and throws StoreError prefixed by the password-free URL.
 */
#include "server/pg_connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>

#include <cstring>

namespace morvale::server {
namespace {

// Big-endian numbers, as PostgreSQL's binary forms carry them.
void PutBig(std::string& out, std::uint64_t v, int bytes) {
    // Writes the low `bytes` bytes of v, most significant first. PutBig(out, 0x0102, 2) appends
    // 0x01 then 0x02, and PutBig(out, 0xffff, 2) appends two 0xff bytes, which COPY reads as -1.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Reads `bytes` big-endian bytes as a signed number; callers pass only 1, 2, 4 or 8.
std::int64_t GetBig(const char* data, int bytes) {
    std::uint64_t v = 0;
    // For bytes 2 and data ff fe, v becomes 0xfffe, whose top bit is set. The next line then fills
    // the upper 48 bits, so the result is -2; at width 8 the cast alone gives the sign.
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(data[i]);
    // Sign-extended from its width.
    if (bytes < 8 && (v >> (8 * bytes - 1)) != 0) v |= ~std::uint64_t{0} << (8 * bytes);
    return static_cast<std::int64_t>(v);
}

// UTF-8 without NUL: what a text column of a UTF-8 database holds.
bool StorableText(std::string_view s) {
    // Walks one UTF-8 sequence at a time. It refuses a NUL, a lead byte that is not 110xxxxx,
    // 1110xxxx or 11110xxx, a truncated sequence, and a continuation byte that is not 10xxxxxx. It
    // also refuses overlong forms, values above U+10FFFF and surrogates.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        std::uint32_t cp = 0;
        if ((c & 0xe0) == 0xc0) {
            more = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            more = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence needs `more` bytes after i. At i = size-2 with more = 1 the test passes
        // (size-1 < size), and at i = size-1 it fails.
        if (i + static_cast<std::size_t>(more) >= s.size()) return false;
        for (int k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((d & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // The smallest code point each length may carry. "\xc0\x80" decodes to 0 with more = 1,
        // which is below 0x80, so the two-byte NUL is refused; the D800–DFFF range is the UTF-16
        // surrogate halves.
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[more] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

// Set as the notice processor so that server notices, such as those an IF NOT EXISTS statement
// raises, are dropped instead of printed by libpq's default processor.
void IgnoreNotice(void*, const char*) {}

}  // namespace

bool IsPostgresUrl(std::string_view location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::string RedactedUrl(const std::string& url) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    if (options == nullptr) {
        PQfreemem(error);
        // The parse error is freed unread and a fixed text returned, so nothing of the unreadable
        // URL reaches a message.
        return "postgresql://(a URL libpq cannot read)";
    }
    std::string user, host, port, dbname, rest;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr || *o->val == '\0') continue;
        const std::string key = o->keyword, value = o->val;
        if (key == "user") user = value;
        else if (key == "host") host = value;
        else if (key == "port") port = value;
        else if (key == "dbname") dbname = value;
    }
    PQconninfoFree(options);
    std::string out = "postgresql://";
    if (!user.empty()) out += user + "@";
    // A socket folder goes after the path, as libpq reads it back.
    const bool socket = !host.empty() && host[0] == '/';
    if (!socket) out += host;
    if (!port.empty()) out += ":" + port;
    out += "/" + dbname;
    if (socket) out += "?host=" + host;
    return out;
}

// A value failing StorableText is still appended, so the $n positions stay in step, but it marks
// the whole set invalid for Query and Command.
PgParams& PgParams::Text(std::string value) {
    if (!StorableText(value)) validText_ = false;
    values_.push_back(std::move(value));
    formats_.push_back(0);
    return *this;
}

// Binary format (1): the bytes reach a bytea column unchanged, with no escaping, and may hold
// NULs.
PgParams& PgParams::Bytes(std::string value) {
    values_.push_back(std::move(value));
    formats_.push_back(1);
    return *this;
}

// Sent as decimal text in format 0, which the server converts to the parameter's inferred type; -5
// goes as "-5".
PgParams& PgParams::Int(std::int64_t value) {
    values_.push_back(std::to_string(value));
    formats_.push_back(0);
    return *this;
}

// "t" and "f" are PostgreSQL's text forms of boolean.
PgParams& PgParams::Bool(bool value) {
    values_.push_back(value ? "t" : "f");
    formats_.push_back(0);
    return *this;
}

// PgRows solely owns result_: the destructor clears it, and a move takes it and leaves the source
// null, which PQclear ignores.
PgRows::PgRows(pg_result* result) : result_(result) {}
PgRows::~PgRows() { PQclear(result_); }
PgRows::PgRows(PgRows&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
PgRows& PgRows::operator=(PgRows&& other) noexcept {
    if (this != &other) {
        PQclear(result_);
        result_ = other.result_;
        other.result_ = nullptr;
    }
    return *this;
}

// A default or moved-from PgRows counts as zero rows; this is the empty result Query returns for
// unstorable text.
int PgRows::size() const { return result_ == nullptr ? 0 : PQntuples(result_); }

bool PgRows::IsNull(int row, int col) const { return PQgetisnull(result_, row, col) != 0; }

// Copies exactly PQgetlength bytes, so bytea values with embedded NULs survive; with binary
// results, text and bytea columns arrive as their raw bytes.
std::string PgRows::Col(int row, int col) const {
    if (IsNull(row, col)) return {};
    return std::string(PQgetvalue(result_, row, col), static_cast<std::size_t>(PQgetlength(result_, row, col)));
}

// Binary widths: boolean is 1 byte, smallint 2, integer 4 and bigint 8. Any other length, such as
// a text or numeric column read by mistake, throws, and a NULL reads as 0.
std::int64_t PgRows::ColInt(int row, int col) const {
    if (IsNull(row, col)) return 0;
    const int length = PQgetlength(result_, row, col);
    if (length != 1 && length != 2 && length != 4 && length != 8)
        throw StoreError("a number column of " + std::to_string(length) + " bytes");
    return GetBig(PQgetvalue(result_, row, col), length);
}

// PQcmdTuples gives the count as text and is empty when the command reports none; both that case
// and a null result read as 0.
std::int64_t PgRows::affected() const {
    const char* n = result_ == nullptr ? "" : PQcmdTuples(result_);
    return *n == '\0' ? 0 : std::stoll(n);
}

// describe_ is set in the initializer, before connecting, so even the connect failure message
// names the database without its password.
PgConnection::PgConnection(const std::string& url) : describe_(RedactedUrl(url)) {
    conn_ = PQconnectdb(url.c_str());
    // PQconnectdb returns null only when out of memory, and PQstatus of null is CONNECTION_BAD,
    // which the branch reports as "out of memory".
    if (PQstatus(conn_) != CONNECTION_OK) {
        std::string why = conn_ != nullptr ? PQerrorMessage(conn_) : "out of memory";
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        PQfinish(conn_);
        conn_ = nullptr;
        throw StoreError("cannot connect to " + describe_ + ": " + why);
    }
    PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
    // Texts are sent and read as UTF-8 whatever the database's own encoding.
    Exec("SET client_encoding = 'UTF8'");
}

PgConnection::~PgConnection() { PQfinish(conn_); }

// Reflects only what libpq last saw; a server that closed the socket since then is found by Alive.
bool PgConnection::Healthy() const { return PQstatus(conn_) == CONNECTION_OK; }

// PQconsumeInput reads only what is already waiting and never blocks, and any notifications it
// buffers stay queued for PQnotifies.
bool PgConnection::Alive() {
    // A server that ended the session sent its last words, then closed: the second read finds the end.
    return Healthy() && PQconsumeInput(conn_) == 1 && PQconsumeInput(conn_) == 1 && Healthy();
}

// PQTRANS_INERROR counts as open: a failed statement leaves the transaction in place until a
// ROLLBACK, and Run must not reconnect through it.
bool PgConnection::InTransaction() const {
    const PGTransactionStatusType status = PQtransactionStatus(conn_);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

int PgConnection::BackendPid() const { return PQbackendPID(conn_); }

// Drains queued notifications first, since an earlier PQconsumeInput (in Alive or a query) may
// already have read them; only then does it poll the socket. Notifications from ignorePid are
// freed without being reported, so a node does not wake for its own turns.
bool PgConnection::WaitForNotification(int timeoutMs, int ignorePid, std::vector<std::string>& payloads) {
    const auto takeAll = [this, ignorePid, &payloads] {
        bool any = false;
        while (PGnotify* n = PQnotifies(conn_)) {
            if (n->be_pid != ignorePid) {
                any = true;
                payloads.emplace_back(n->extra != nullptr ? n->extra : "");
            }
            PQfreemem(n);
        }
        return any;
    };
    if (PQconsumeInput(conn_) != 1) Fail("listen");
    if (takeAll()) return true;
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    if (fd.fd < 0) Fail("listen");
    // A timeout and a poll interrupted by a signal (EINTR) both return false, leaving the caller
    // to wait again.
    const int ready = poll(&fd, 1, timeoutMs);
    if (ready < 0 && errno != EINTR) Fail("listen");
    if (ready <= 0) return false;
    if (PQconsumeInput(conn_) != 1) Fail("listen");
    return takeAll();
}

// PQreset reopens with the same parameters. The names in prepared_ would refer to nothing on the
// new session, so the map is emptied before the status check, and client_encoding is set again
// because it was a session setting.
void PgConnection::Reconnect() {
    PQreset(conn_);
    prepared_.clear();  // prepared statements went with the old session
    if (PQstatus(conn_) != CONNECTION_OK) Fail("cannot connect again");
    Exec("SET client_encoding = 'UTF8'");
}

// Prefers the result's own message and falls back to the connection's when the result is null or
// its message is empty. The result is freed here, so callers can call Fail with it without freeing
// it themselves.
void PgConnection::Fail(const std::string& what, pg_result* result) {
    std::string why = result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn_);
    if (why.empty()) why = PQerrorMessage(conn_);
    PQclear(result);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw StoreError(describe_ + ": " + what + ": " + why);
}

// PQexec runs several semicolon-separated statements and returns the last one's result; only that
// status is checked.
void PgConnection::Exec(const char* sql) {
    pg_result* r = PQexec(conn_, sql);
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail("statement", r);
    PQclear(r);
}

// prepared_ keys on the address of the SQL text, so the same characters at another address prepare
// a second statement. Names count up from the map's size: the first statement is "m1", the next
// "m2".
PgRows PgConnection::Run(const char* sql, const PgParams& params) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        const std::string name = "m" + std::to_string(prepared_.size() + 1);
        const bool inTransaction = InTransaction();
        pg_result* r = PQprepare(conn_, name.c_str(), sql, 0, nullptr);
        // The one retry happens only when the prepare failed, the connection is now bad and no
        // transaction was open before. Inside a transaction a reconnect would silently drop its
        // earlier statements. If the reopened session is bad too, Reconnect throws, so the
        // recursion ends.
        if (PQresultStatus(r) != PGRES_COMMAND_OK && !Healthy() && !inTransaction) {
            // The session was gone before the statement reached it (nothing ran): once more, anew.
            PQclear(r);
            Reconnect();
            return Run(sql, params);
        }
        if (PQresultStatus(r) != PGRES_COMMAND_OK) Fail("prepare", r);
        PQclear(r);
        it = prepared_.emplace(sql, name).first;
    }
    // Text-format values are read up to the NUL that std::string::data supplies; the lengths
    // matter for the binary ones.
    const int n = static_cast<int>(params.values_.size());
    std::vector<const char*> values(params.values_.size());
    std::vector<int> lengths(params.values_.size());
    for (int i = 0; i < n; ++i) {
        values[i] = params.values_[i].data();
        lengths[i] = static_cast<int>(params.values_[i].size());
    }
    // The final 1 asks for every result column in binary form, which Col and ColInt rely on.
    pg_result* r = PQexecPrepared(conn_, it->second.c_str(), n, values.data(), lengths.data(),
                                  params.formats_.data(), 1);
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail("statement", r);
    return PgRows(r);
}

// Uses PQexecParams instead of PQexec only so that the rows come in binary form; without
// parameters it runs exactly one statement.
PgRows PgConnection::Once(const std::string& sql) {
    pg_result* r = PQexecParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail("statement", r);
    return PgRows(r);
}

PgRows PgConnection::Query(const char* sql, const PgParams& params) {
    // No stored text equals a text the database could not have stored.
    if (!params.validText()) return {};
    return Run(sql, params);
}

// commands_ rises before Run, so a write that then fails still counts.
PgRows PgConnection::Command(const char* sql, const PgParams& params) {
    if (!params.validText()) throw StoreError(describe_ + ": a text that is not UTF-8 cannot be stored");
    ++commands_;
    return Run(sql, params);
}

// COPY's binary form: a signature, flags and header extension length; then each row as a 16-bit
// field count and each field as a 32-bit length (-1: NULL) and its bytes; then -1 as the count.
PgConnection::Copy PgConnection::BeginCopy(const std::string& sql, int columns) {
    // A PGRES_COPY_IN status leaves the connection in copy mode; nothing else may run on it until
    // EndCopy. The header is then an 11-byte signature, 4-byte flags of 0 and a 4-byte extension
    // length of 0.
    pg_result* r = PQexec(conn_, sql.c_str());
    if (PQresultStatus(r) != PGRES_COPY_IN) Fail("copy", r);
    PQclear(r);
    Copy copy(*this, columns);
    // The explicit length 11 is needed because the signature contains a NUL byte, where a plain
    // append of the literal would stop.
    copy.buffer_.append("PGCOPY\n\377\r\n\0", 11);
    PutBig(copy.buffer_, 0, 4);
    PutBig(copy.buffer_, 0, 4);
    return copy;
}

// inRow_ is -1 between rows. The first field of a row writes the 16-bit field count and sets
// inRow_ to 0, and each field then adds one, so EndRow can compare it with columns_.
void PgConnection::Copy::StartRow() {
    if (inRow_ < 0) {
        PutBig(buffer_, static_cast<std::uint64_t>(columns_), 2);
        inRow_ = 0;
    }
    ++inRow_;
}

PgConnection::Copy& PgConnection::Copy::Text(std::string_view value) {
    StartRow();
    // A 32-bit length and then the bytes unchanged, which serves both text and bytea columns
    // (Bytes calls this).
    PutBig(buffer_, static_cast<std::uint32_t>(value.size()), 4);
    buffer_.append(value);
    return *this;
}

PgConnection::Copy& PgConnection::Copy::Null() {
    StartRow();
    // 0xffffffff is -1 as a 32-bit length, COPY's mark for NULL.
    PutBig(buffer_, 0xffffffffu, 4);
    return *this;
}

PgConnection::Copy& PgConnection::Copy::Int(std::int64_t value) {
    StartRow();
    // A length field of 8, then the value as 8 big-endian bytes in two's complement; -1 becomes
    // eight 0xff bytes.
    PutBig(buffer_, 8, 4);
    PutBig(buffer_, static_cast<std::uint64_t>(value), 8);
    return *this;
}

PgConnection::Copy& PgConnection::Copy::Int32(std::int32_t value) {
    StartRow();
    PutBig(buffer_, 4, 4);
    PutBig(buffer_, static_cast<std::uint32_t>(value), 4);
    return *this;
}

PgConnection::Copy& PgConnection::Copy::Bool(bool value) {
    StartRow();
    PutBig(buffer_, 1, 4);
    // Boolean's binary form is a single byte, 1 or 0, after a length of 1.
    buffer_.push_back(value ? 1 : 0);
    return *this;
}

void PgConnection::Copy::EndRow() {
    if (inRow_ != columns_) throw StoreError("copy: a row of " + std::to_string(inRow_) + " fields, not " +
                                             std::to_string(columns_));
    inRow_ = -1;
    // The buffer is sent once it holds at least 1 << 20 = 1,048,576 bytes, so a large load goes
    // out in pieces of about that size instead of being held whole.
    if (buffer_.size() >= (1u << 20)) Flush();
}

void PgConnection::Copy::Flush() {
    if (buffer_.empty()) return;
    // PQputCopyData returns 1 when the data was queued; 0 or -1 ends the copy with StoreError.
    if (PQputCopyData(c_.conn_, buffer_.data(), static_cast<int>(buffer_.size())) != 1) c_.Fail("copy");
    buffer_.clear();
}

std::int64_t PgConnection::EndCopy(Copy& copy) {
    // 0xffff is -1 as the 16-bit field count, the end-of-data marker.
    PutBig(copy.buffer_, 0xffff, 2);
    copy.Flush();
    if (PQputCopyEnd(conn_, nullptr) != 1) Fail("copy");
    pg_result* end = PQgetResult(conn_);
    // The first result carries the COPY's outcome and count. Any later results are cleared until
    // null, which leaves the connection ready for the next command.
    for (pg_result* more; (more = PQgetResult(conn_)) != nullptr;) PQclear(more);
    if (PQresultStatus(end) != PGRES_COMMAND_OK) Fail("copy", end);
    // The command tag "COPY n" gives the count, and the temporary PgRows clears `end` afterwards.
    return PgRows(end).affected();
}

}  // namespace morvale::server
