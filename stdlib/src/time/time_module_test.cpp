// std.time's texts against Python's datetime through the real binary:
// what the module writes Python reads as the same instant with the same calendar fields,
// and what Python writes in zones with daylight saving (gaps and overlaps included) the
// module reads back as the instant it came from.
#include "time/time_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "unit/cli/run_binary.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

// Prints one JSON array per instant, in the order the peer script unpacks it: ms, iso, rfc,
// fields. The last format has to stay in step with the strftime call in kPeer, which appends ms //
// 1000 itself in place of %s. Files are opened by bare name, so the script depends on its working
// directory.
constexpr const char* kFormat = R"vemo(import std.time
import std.fs
for ms in json_decode(fs.read("instants.json")) {
  print(json_encode([ms, time.format(ms, "%Y-%m-%dT%H:%M:%S%.3fZ"), time.format(ms, "%+"),
    time.format(ms, "%Y-%m-%d %H:%M:%S %j %a %A %b %B %U %W %G %V %u %w %y %I %p %s")]))
}
)vemo";

// Prints one result per text in input order; the peer pairs results with expected values by
// position alone.
constexpr const char* kParse = R"vemo(import std.time
import std.fs
for text in json_decode(fs.read("zoned.json")) { print(json_encode(time.parse(text))) }
)vemo";

// Instants around the changes of 2024 in each zone, and a spread over five centuries.
constexpr const char* kPeer = R"py(
import json, subprocess, sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

vemo = sys.argv[1]
zones = ["Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "America/Sao_Paulo", "Asia/Kolkata",
         "Pacific/Chatham", "UTC"]
edges = ["2024-03-31T00:00:00", "2024-10-27T00:00:00", "2024-03-10T06:00:00", "2024-11-03T05:00:00",
         "2024-04-06T14:00:00", "2024-10-05T15:00:00", "2024-04-06T13:00:00", "2024-09-28T13:00:00"]
instants = []
for e in edges:
    base = int(datetime.fromisoformat(e + "+00:00").timestamp()) * 1000
    instants += [base + k * 15 * 60 * 1000 + k for k in range(-2, 12)]
seed = 12345
for _ in range(300):
    seed = (seed * 6364136223846793005 + 1442695040888963407) % 2**64
    instants.append((seed >> 20) % 2**44 - 2**43)
instants = [ms for ms in instants if -30610224000000 <= ms < 253402300800000]
json.dump(instants, open("instants.json", "w"))

def run(script):
    out = subprocess.run([vemo, "run", script], capture_output=True, text=True)
    if out.returncode != 0:
        print("vemo failed:", out.stderr)
        sys.exit(1)
    return [json.loads(line) for line in out.stdout.splitlines()]

bad = 0
def differ(*what):
    global bad
    bad += 1
    if bad <= 20:
        print("differ:", *what)

zoned, expected = [], []
for ms, iso, rfc, fields in run("format.vemo"):
    utc = datetime(1970, 1, 1, tzinfo=timezone.utc) + timedelta(milliseconds=ms)
    for text in (iso, rfc):
        got = datetime.fromisoformat(text.replace("Z", "+00:00"))
        if got != utc:
            differ(ms, text, got.isoformat())
    want = utc.strftime("%Y-%m-%d %H:%M:%S %j %a %A %b %B %U %W %G %V %u %w %y %I %p ") + str(ms // 1000)
    if fields != want:
        differ(ms, fields, want)
    # Before 1950 some of these zones kept local mean time, whose offsets have seconds.
    for z in zones if ms >= -631152000000 else []:
        local = utc.astimezone(ZoneInfo(z))
        zoned.append(local.isoformat(timespec="milliseconds"))
        zoned.append(local.isoformat(sep=" ", timespec="seconds"))
        expected += [ms, ms // 1000 * 1000]
json.dump(zoned, open("zoned.json", "w"))
for text, want, got in zip(zoned, expected, run("parse.vemo")):
    if got != want:
        differ(text, want, got)
# Both sides of one overlap: 02:30 in Berlin happened twice on 2024-10-27.
first = datetime(2024, 10, 27, 2, 30, fold=0, tzinfo=ZoneInfo("Europe/Berlin")).isoformat()
second = datetime(2024, 10, 27, 2, 30, fold=1, tzinfo=ZoneInfo("Europe/Berlin")).isoformat()
if first == second:
    differ("no overlap", first)
print("compared", len(instants), "instants in", len(zones), "zones;", bad, "differences")
sys.exit(1 if bad else 0)
)py";

// The peer builds 8 * 14 = 112 instants in quarter-hour steps around the zone changes, each
// shifted by a few milliseconds, and 300 more from a fixed seed, so the inputs are the same on
// each run. Texts written with whole seconds are expected back as ms // 1000 * 1000.
TEST(StdTime, AgreesWithPythonsDatetimeAcrossZones) {
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("vemo-time-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before Python starts.
  std::ofstream(dir / "format.vemo") << kFormat;
  std::ofstream(dir / "parse.vemo") << kParse;
  std::ofstream(dir / "peer.py") << kPeer;
  // Runs inside `dir`, where the peer writes instants.json, runs format.vemo, writes zoned.json
  // from its output and then runs parse.vemo. The binary's path arrives as sys.argv[1].
  test::BinaryRun python = test::run_program_in("/usr/bin/python3", dir.string(), {"peer.py", VEMO_BINARY});
  // The peer exits with 1 on a difference or when a script fails, and its output then says which.
  EXPECT_EQ(python.status, 0) << python.out << python.err;
  // Checking the summary as well proves that the comparison ran to its end with the full list of
  // zones, which a status of 0 alone would not show.
  EXPECT_NE(python.out.find("instants in 7 zones; 0 differences"), std::string::npos) << python.out << python.err;
  // Reached after a mismatch too, because the checks above are EXPECT and not ASSERT.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vemo
