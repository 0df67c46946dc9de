#pragma once

// The layout of the stores, as the steps that build it: step N brings a store from version N-1 to N
// (SQLite: PRAGMA user_version; PostgreSQL: the table morvale_schema), a new store runs them all. A
// step, once released, never changes; a change of layout is a new step at the end, in both lists.
// Kept apart from the stores so the tests can build old ones.

#include <iterator>

#include "server/server_store.h"

namespace morvale::server {

inline constexpr const char* kStoreMigrations[] = {
    // 1
    "CREATE TABLE sites(site TEXT PRIMARY KEY, faq_xml BLOB NOT NULL, origins TEXT NOT NULL DEFAULT '',"
    " created INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE operators(site TEXT NOT NULL REFERENCES sites(site), opid TEXT NOT NULL, login TEXT NOT "
    "NULL,"
    " name BLOB NOT NULL, pass_hash TEXT NOT NULL, admin INTEGER NOT NULL, disabled INTEGER NOT NULL,"
    " PRIMARY KEY(site, opid), UNIQUE(site, login)) WITHOUT ROWID;"
    "CREATE TABLE sessions(sid TEXT PRIMARY KEY, site TEXT NOT NULL, opid TEXT NOT NULL, status TEXT NOT "
    "NULL,"
    " login_time INTEGER NOT NULL, last_seen INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE events(sid TEXT NOT NULL REFERENCES sessions(sid) ON DELETE CASCADE, id INTEGER NOT NULL,"
    " stamp INTEGER NOT NULL, type INTEGER NOT NULL, frame BLOB NOT NULL, PRIMARY KEY(sid, id)) WITHOUT "
    "ROWID;"
    "CREATE TABLE visitors(vid TEXT PRIMARY KEY, site TEXT NOT NULL, token_hash TEXT NOT NULL, ip TEXT NOT "
    "NULL,"
    " area BLOB NOT NULL, guest_id TEXT NOT NULL, guest_name BLOB NOT NULL, refer_url BLOB NOT NULL,"
    " keyname BLOB NOT NULL, keyvalue BLOB NOT NULL, arrive INTEGER NOT NULL, last_seen INTEGER NOT NULL,"
    " gone INTEGER NOT NULL) WITHOUT ROWID;"
    // Only the visitors still there are read at a start: a partial index keeps that read small
    // however many have come and gone.
    "CREATE INDEX visitors_present ON visitors(vid) WHERE gone = 0;"
    "CREATE TABLE pages(id INTEGER PRIMARY KEY, vid TEXT NOT NULL REFERENCES visitors(vid) ON DELETE CASCADE,"
    " url BLOB NOT NULL, title BLOB NOT NULL, time INTEGER NOT NULL);"
    "CREATE INDEX pages_visitor ON pages(vid, id);"
    "CREATE TABLE chats(rid TEXT PRIMARY KEY, call_id TEXT NOT NULL, vid TEXT NOT NULL, site TEXT NOT NULL,"
    " opid TEXT NOT NULL, guest_id TEXT NOT NULL, question BLOB NOT NULL, state INTEGER NOT NULL,"
    " call_time INTEGER NOT NULL, start_time INTEGER NOT NULL, end_time INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX chats_running ON chats(rid) WHERE state <> 2;"
    "CREATE INDEX chats_site ON chats(site, call_time);"
    "CREATE INDEX chats_guest ON chats(site, guest_id, call_time);"
    // A chat's lines lie together under its key: reading one chat reads only its lines.
    "CREATE TABLE lines(rid TEXT NOT NULL REFERENCES chats(rid), seq INTEGER NOT NULL, time INTEGER NOT NULL,"
    " html BLOB NOT NULL, PRIMARY KEY(rid, seq)) WITHOUT ROWID;"
    "CREATE TABLE files(id TEXT PRIMARY KEY, site TEXT NOT NULL, name BLOB NOT NULL, path TEXT NOT NULL,"
    " size INTEGER NOT NULL, time INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX files_site ON files(site);"
    "CREATE TABLE left_messages(id INTEGER PRIMARY KEY, site TEXT NOT NULL, name BLOB NOT NULL,"
    " contact BLOB NOT NULL, text BLOB NOT NULL, ip TEXT NOT NULL, time INTEGER NOT NULL, read INTEGER NOT "
    "NULL);"
    "CREATE INDEX left_messages_site ON left_messages(site, id);"
    "CREATE TABLE blocks(site TEXT NOT NULL, ip TEXT NOT NULL, guest_id TEXT NOT NULL, blocked_by BLOB NOT "
    "NULL,"
    " time INTEGER NOT NULL, PRIMARY KEY(site, ip, guest_id)) WITHOUT ROWID;"
    "CREATE TABLE counters(id INTEGER PRIMARY KEY CHECK (id = 1), visitor INTEGER NOT NULL,"
    " chat INTEGER NOT NULL, call INTEGER NOT NULL, guest INTEGER NOT NULL, file INTEGER NOT NULL);"
    "INSERT INTO counters VALUES (1, 0, 0, 0, 0, 0);",
    // 2: the service's own settings (the public address the embed snippet names), set by the admin
    // commands and read by every node.
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;",
    // 3: what a restart needs besides: the highest event id a session was given (so that ids go on
    // above its client's cursor once every event is confirmed), whose a file is, returning guests'
    // names, and the unread left messages found at a start without reading the read ones.
    "ALTER TABLE sessions ADD COLUMN last_event INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE files ADD COLUMN vid TEXT NOT NULL DEFAULT '';"
    "CREATE TABLE guest_names(site TEXT NOT NULL, guest_id TEXT NOT NULL, name BLOB NOT NULL,"
    " PRIMARY KEY(site, guest_id)) WITHOUT ROWID;"
    "CREATE INDEX left_messages_unread ON left_messages(id) WHERE read = 0;",
    // 4
    "CREATE TABLE inbox(vid TEXT NOT NULL, n INTEGER NOT NULL, entry BLOB NOT NULL, PRIMARY KEY(vid, n))"
    " WITHOUT ROWID;",
};
static_assert(std::size(kStoreMigrations) == kStoreSchemaVersion);

// The same steps in PostgreSQL's types: bytea for the protocol's GBK texts (exact bytes, NUL
// included), bigint for numbers and times (Unix seconds), boolean for flags. One addition: an
// uploaded file's bytes live in its row (files.bytes), so that every node of the service reads them.
inline constexpr const char* kPgStoreMigrations[] = {
    // 1
    "CREATE TABLE sites(site text PRIMARY KEY, faq_xml bytea NOT NULL, origins text NOT NULL DEFAULT '',"
    " created bigint NOT NULL);"
    "CREATE TABLE operators(site text NOT NULL REFERENCES sites(site), opid text NOT NULL, login text NOT NULL,"
    " name bytea NOT NULL, pass_hash text NOT NULL, admin boolean NOT NULL, disabled boolean NOT NULL,"
    " PRIMARY KEY(site, opid), UNIQUE(site, login));"
    "CREATE TABLE sessions(sid text PRIMARY KEY, site text NOT NULL, opid text NOT NULL, status text NOT NULL,"
    " login_time bigint NOT NULL, last_seen bigint NOT NULL);"
    "CREATE TABLE events(sid text NOT NULL REFERENCES sessions(sid) ON DELETE CASCADE, id bigint NOT NULL,"
    " stamp bigint NOT NULL, type integer NOT NULL, frame bytea NOT NULL, PRIMARY KEY(sid, id));"
    "CREATE TABLE visitors(vid text PRIMARY KEY, site text NOT NULL, token_hash text NOT NULL, ip text NOT NULL,"
    " area bytea NOT NULL, guest_id text NOT NULL, guest_name bytea NOT NULL, refer_url bytea NOT NULL,"
    " keyname bytea NOT NULL, keyvalue bytea NOT NULL, arrive bigint NOT NULL, last_seen bigint NOT NULL,"
    " gone boolean NOT NULL);"
    "CREATE INDEX visitors_present ON visitors(vid) WHERE NOT gone;"
    "CREATE TABLE pages(id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
    " vid text NOT NULL REFERENCES visitors(vid) ON DELETE CASCADE, url bytea NOT NULL, title bytea NOT NULL,"
    " time bigint NOT NULL);"
    "CREATE INDEX pages_visitor ON pages(vid, id);"
    "CREATE TABLE chats(rid text PRIMARY KEY, call_id text NOT NULL, vid text NOT NULL, site text NOT NULL,"
    " opid text NOT NULL, guest_id text NOT NULL, question bytea NOT NULL, state integer NOT NULL,"
    " call_time bigint NOT NULL, start_time bigint NOT NULL, end_time bigint NOT NULL);"
    "CREATE INDEX chats_running ON chats(rid) WHERE state <> 2;"
    "CREATE INDEX chats_site ON chats(site, call_time);"
    "CREATE INDEX chats_guest ON chats(site, guest_id, call_time);"
    "CREATE TABLE lines(rid text NOT NULL REFERENCES chats(rid), seq bigint NOT NULL, time bigint NOT NULL,"
    " html bytea NOT NULL, PRIMARY KEY(rid, seq));"
    // Files are mostly compressed already (images, archives): kept out of line, uncompressed.
    "CREATE TABLE files(id text PRIMARY KEY, site text NOT NULL, name bytea NOT NULL, path text NOT NULL,"
    " size bigint NOT NULL, time bigint NOT NULL, bytes bytea);"
    "ALTER TABLE files ALTER COLUMN bytes SET STORAGE EXTERNAL;"
    "CREATE INDEX files_site ON files(site);"
    "CREATE TABLE left_messages(id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, site text NOT NULL,"
    " name bytea NOT NULL, contact bytea NOT NULL, text bytea NOT NULL, ip text NOT NULL, time bigint NOT NULL,"
    " read boolean NOT NULL);"
    "CREATE INDEX left_messages_site ON left_messages(site, id);"
    "CREATE TABLE blocks(site text NOT NULL, ip text NOT NULL, guest_id text NOT NULL, blocked_by bytea NOT NULL,"
    " time bigint NOT NULL, PRIMARY KEY(site, ip, guest_id));"
    "CREATE TABLE counters(id integer PRIMARY KEY CHECK (id = 1), visitor bigint NOT NULL, chat bigint NOT NULL,"
    " call bigint NOT NULL, guest bigint NOT NULL, file bigint NOT NULL);"
    "INSERT INTO counters VALUES (1, 0, 0, 0, 0, 0);",
    // 2
    "CREATE TABLE settings(key text PRIMARY KEY, value text NOT NULL);",
    // 3
    "ALTER TABLE sessions ADD COLUMN last_event bigint NOT NULL DEFAULT 0;"
    "ALTER TABLE files ADD COLUMN vid text NOT NULL DEFAULT '';"
    "CREATE TABLE guest_names(site text NOT NULL, guest_id text NOT NULL, name bytea NOT NULL,"
    " PRIMARY KEY(site, guest_id));"
    "CREATE INDEX left_messages_unread ON left_messages(id) WHERE NOT read;",
    // 4
    "CREATE TABLE inbox(vid text NOT NULL, n bigint NOT NULL, entry bytea NOT NULL, PRIMARY KEY(vid, n));",
};
static_assert(std::size(kPgStoreMigrations) == kStoreSchemaVersion);

// What a start reads: only what is still running, each through an index or a table's key, so that
// a start does not grow with the history kept (the tests check the query plans). CROSS JOIN keeps
// SQLite's join order: the few running visitors and chats first, then their pages and lines by key.
inline constexpr const char* kLoadSites = "SELECT site, faq_xml, origins, created FROM sites ORDER BY site";
inline constexpr const char* kLoadOperators =
    "SELECT site, opid, login, name, pass_hash, admin, disabled FROM operators ORDER BY site, opid";
inline constexpr const char* kLoadSessions =
    "SELECT sid, site, opid, status, login_time, last_seen, last_event FROM sessions ORDER BY sid";
inline constexpr const char* kLoadEvents = "SELECT sid, id, stamp, type, frame FROM events ORDER BY sid, id";
inline constexpr const char* kLoadVisitors =
    "SELECT vid, site, token_hash, ip, area, guest_id, guest_name, refer_url, keyname, keyvalue,"
    " arrive, last_seen FROM visitors WHERE gone = 0 ORDER BY vid";
inline constexpr const char* kLoadPages =
    "SELECT pages.vid, pages.url, pages.title, pages.time FROM visitors CROSS JOIN pages"
    " ON pages.vid = visitors.vid WHERE visitors.gone = 0 ORDER BY pages.vid, pages.id";
inline constexpr const char* kLoadChats =
    "SELECT rid, call_id, vid, site, opid, guest_id, question, state, call_time, start_time,"
    " end_time FROM chats WHERE state <> 2 ORDER BY rid";
inline constexpr const char* kLoadLines =
    "SELECT lines.rid, lines.seq, lines.time, lines.html FROM chats CROSS JOIN lines"
    " ON lines.rid = chats.rid WHERE chats.state <> 2 ORDER BY lines.rid, lines.seq";
inline constexpr const char* kLoadInbox =
    "SELECT inbox.vid, inbox.n, inbox.entry FROM visitors CROSS JOIN inbox"
    " ON inbox.vid = visitors.vid WHERE visitors.gone = 0 ORDER BY inbox.vid, inbox.n";
inline constexpr const char* kLoadBlocks =
    "SELECT site, ip, guest_id, blocked_by, time FROM blocks ORDER BY site, time";
inline constexpr const char* kLoadUnreadLeftMessages =
    "SELECT id, site, name, contact, text, ip, time, read FROM left_messages WHERE read = 0 ORDER BY id";
inline constexpr const char* kLoadCounters =
    "SELECT visitor, chat, call, guest, file FROM counters WHERE id = 1";
inline constexpr const char* kLoadQueries[] = {
    kLoadSites, kLoadOperators, kLoadSessions,           kLoadEvents,  kLoadVisitors, kLoadPages, kLoadChats,
    kLoadLines, kLoadInbox, kLoadBlocks, kLoadUnreadLeftMessages, kLoadCounters};

}  // namespace morvale::server
