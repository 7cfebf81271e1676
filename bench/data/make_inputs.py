# Writes the inputs of run_data.sh into the directory given: a 50 MB JSON document, a CSV
# file of a million rows, and TOML and YAML files of about 5 MB each. The same seed gives
# the same files.
import json, random, sys

out = sys.argv[1]
rng = random.Random(7)
words = ["alpha", "beta", "gamma", "delta", "épsilon", "zeta", "eta", "theta", "iota", "kappa"]

def record(i):
    return {"id": i, "name": " ".join(rng.choice(words) for _ in range(3)), "score": rng.random() * 1000,
            "active": i % 3 == 0, "tags": [rng.choice(words) for _ in range(4)], "owner": None,
            "pos": {"x": rng.randint(-1000, 1000), "y": rng.randint(-1000, 1000)}}

records, size = [], 0
while size < 50_000_000:
    r = record(len(records))
    records.append(r)
    size += len(json.dumps(r, ensure_ascii=False)) + 1
with open(f"{out}/big.json", "w", encoding="utf-8") as f:
    json.dump(records, f, ensure_ascii=False, separators=(",", ":"))

with open(f"{out}/rows.csv", "w", encoding="utf-8", newline="") as f:
    f.write("id,name,city,score,note\n")
    for i in range(1_000_000):
        note = '"said ""hi"", left"' if i % 10 == 0 else "plain"
        f.write(f"{i},{rng.choice(words)} {rng.choice(words)},{rng.choice(words)},{rng.random() * 100:.4f},{note}\n")

with open(f"{out}/big.toml", "w", encoding="utf-8") as f:
    i = 0
    while f.tell() < 5_000_000:
        f.write(f'[server{i}]\nhost = "{rng.choice(words)}.example.org"\nport = {rng.randint(1, 65535)}\n'
                f'ratio = {rng.random():.6f}\nenabled = {"true" if i % 2 else "false"}\n'
                f'tags = ["{rng.choice(words)}", "{rng.choice(words)}"]\n'
                f'limits = {{ cpu = {rng.randint(1, 64)}, mem = "{rng.randint(1, 512)}M" }}\n\n')
        i += 1

with open(f"{out}/big.yaml", "w", encoding="utf-8") as f:
    i = 0
    while f.tell() < 5_000_000:
        f.write(f"server{i}:\n  host: {rng.choice(words)}.example.org\n  port: {rng.randint(1, 65535)}\n"
                f"  ratio: {rng.random():.6f}\n  enabled: {'true' if i % 2 else 'false'}\n"
                f"  tags: [{rng.choice(words)}, {rng.choice(words)}]\n"
                f"  limits:\n    cpu: {rng.randint(1, 64)}\n    mem: {rng.randint(1, 512)}M\n")
        i += 1
