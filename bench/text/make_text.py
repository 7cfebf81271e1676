# Writes the input of run_text.sh into the directory given: about 10 MB of text with
# words (some accented), numbers and e-mail addresses; the same seed gives the same file.
import random, sys

rng = random.Random(11)
words = ["alpha", "beta", "gamma", "delta", "épsilon", "zeta", "naïve", "theta", "café", "kappa"]
parts, size = [], 0
while size < 10_000_000:
    r = rng.random()
    if r < 0.1:
        w = f"{rng.choice(words)}@{rng.choice(words)}.com"
    elif r < 0.3:
        w = str(rng.randint(0, 99999))
    else:
        w = rng.choice(words)
    parts.append(w)
    size += len(w.encode()) + 1
    if len(parts) % 12 == 0:
        parts.append("\n")
with open(f"{sys.argv[1]}/text.txt", "w", encoding="utf-8") as f:
    f.write(" ".join(parts))
