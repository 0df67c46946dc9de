#!/usr/bin/env python3
"""Fills a store made by `morvale-server init` with a site's history, straight through SQL: LINES chat
lines in ended chats of visitors who have gone (LINES / 20 chats of 20 lines, a page each), plus
RUNNING chats still going (20 lines each) of visitors still there, which a start reads back.

    bench/server/make_history.py DATA_DIR SITE OPID [LINES] [RUNNING]

Run by bench/server/flow.sh for the start-up figure; the server must not be running."""
import os
import sqlite3
import sys
import time

data, site, opid = sys.argv[1:4]
lines = int(sys.argv[4]) if len(sys.argv) > 4 else 1_000_000
running = int(sys.argv[5]) if len(sys.argv) > 5 else 200
per_chat = 20
ended = lines // per_chat

db = sqlite3.connect(os.path.join(data, "morvale.db"))
db.execute("PRAGMA journal_mode=WAL")
now = int(time.time())
words = ["你好，请问这件还有货吗？", "有的，今天下单明天发货。", "可以开发票吗", "好的，谢谢！",
         "What sizes do you have?", "请稍等，我帮您查一下。"]


def gbk(s):
    return s.encode("gbk")


def chat_rows(n, first, gone):
    """Visitors, pages, chats and lines of n chats numbered from first."""
    visitors, pages, chats, rows = [], [], [], []
    for k in range(first, first + n):
        vid, rid = f"V{k}", f"R{k}"
        start = now - (n - k) * 60 if gone else now - 300
        visitors.append((vid, site, "x" * 64, f"10.{k % 250}.{k // 250 % 250}.1", gbk("未知"), f"G{k}", b"",
                         b"", b"", b"", start, start + 600, 1 if gone else 0))
        pages.append((vid, gbk(f"https://shop.example/item/{k}"), gbk("商品详情"), start))
        chats.append((rid, f"C{k}", vid, site, opid, f"G{k}", gbk("有货吗"), 2 if gone else 1, start, start + 5,
                      start + 600 if gone else 0))
        for seq in range(per_chat):
            who = "访客" if seq % 2 == 0 else "客服"
            text = words[(k + seq) % len(words)]
            html = f'<p class="{"v" if seq % 2 == 0 else "o"}"><b>{who}</b> {start + seq * 20}: {text}</p>'
            rows.append((rid, seq, start + seq * 20, gbk(html)))
    return visitors, pages, chats, rows


def insert(n, first, gone):
    visitors, pages, chats, rows = chat_rows(n, first, gone)
    db.executemany("INSERT INTO visitors VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", visitors)
    db.executemany("INSERT INTO pages(vid, url, title, time) VALUES (?,?,?,?)", pages)
    db.executemany("INSERT INTO chats VALUES (?,?,?,?,?,?,?,?,?,?,?)", chats)
    db.executemany("INSERT INTO lines VALUES (?,?,?,?)", rows)


batch = 5000
for first in range(1, ended + 1, batch):
    insert(min(batch, ended + 1 - first), first, True)
insert(running, ended + 1, False)
top = ended + running + 1
db.execute("UPDATE counters SET visitor = max(visitor, ?), chat = max(chat, ?), call = max(call, ?),"
           " guest = max(guest, ?) WHERE id = 1", (top, top, top, top))
db.commit()
db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
total = db.execute("SELECT count(*) FROM lines").fetchone()[0]
db.close()
print(f"lines {total} chats {ended + running} running {running}")
