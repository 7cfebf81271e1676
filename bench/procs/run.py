# 1,000 runs of `true`, each waited for with its output collected.
import subprocess

failed = 0
for _ in range(1000):
    if subprocess.run(["true"], capture_output=True).returncode != 0:
        failed += 1
print(failed)
