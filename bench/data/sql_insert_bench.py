# 100,000 inserts with bound parameters in one transaction, then a count.
import sqlite3

db = sqlite3.connect(":memory:")
db.execute("CREATE TABLE item(id INTEGER PRIMARY KEY, name TEXT, price REAL, qty INTEGER)")
with db:
    for i in range(100000):
        db.execute("INSERT INTO item(id, name, price, qty) VALUES (?, ?, ?, ?)", (i, f"item {i}", i * 0.5, i % 7))
print(db.execute("SELECT count(*) AS n FROM item").fetchone()[0])
