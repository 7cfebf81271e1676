import logging, sys
path = sys.argv[1] + "/python.log"
# The module's text form, "[LEVEL] message key=value", written and flushed line by line.
handler = logging.FileHandler(path, mode="w")
handler.setFormatter(logging.Formatter("[%(levelname)s] %(message)s"))
log = logging.getLogger("bench")
log.addHandler(handler)
log.setLevel(logging.INFO)
log.propagate = False
for i in range(1000000):
    log.info("request done id=%d", i)
handler.close()
with open(path, encoding="utf-8") as f:
    print(len(f.read()))
