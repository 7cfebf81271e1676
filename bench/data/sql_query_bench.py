# The same 100,000 rows, then all of them read back as row dicts and summed.
import sqlite3

db = sqlite3.connect(":memory:")
db.execute("CREATE TABLE item(id INTEGER PRIMARY KEY, name TEXT, price REAL, qty INTEGER)")
with db:
    for i in range(100000):
        db.execute("INSERT INTO item(id, name, price, qty) VALUES (?, ?, ?, ?)", (i, f"item {i}", i * 0.5, i % 7))
cur = db.execute("SELECT id, name, price, qty FROM item WHERE price >= ?", (0,))
names = [d[0] for d in cur.description]
total = 0
for row in [dict(zip(names, r)) for r in cur.fetchall()]:
    total += row["qty"]
print(total)
