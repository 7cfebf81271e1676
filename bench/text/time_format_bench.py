from datetime import datetime, timezone
def run():
    n = 0
    t = 1700000000000
    for i in range(1000000):
        # strftime's %f has six digits: three cut to match the module's %.3f.
        n += len(datetime.fromtimestamp(t / 1000, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")) - 3
        t += 86401
    return n
print(run())
