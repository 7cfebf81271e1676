from datetime import datetime
def run():
    days = [f"{d:02d}" for d in range(1, 29)]
    total = 0
    for i in range(1000000):
        total += int(datetime.fromisoformat(f"2024-03-{days[i % 28]}T12:34:56.789+02:00").timestamp() * 1000) % 1000
    return total
print(run())
