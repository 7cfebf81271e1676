import csv, sys
with open(sys.argv[1] + "/rows.csv", encoding="utf-8", newline="") as f:
    rows = list(csv.DictReader(f))
with open(sys.argv[1] + "/rows.out.csv", "w", encoding="utf-8", newline="") as f:
    writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
    writer.writeheader()
    writer.writerows(rows)
print(len(rows))
