#!/usr/bin/env bash
# run.sh [seconds] [libFuzzer options...]: builds the front-end fuzzer, the formatter's two
# fuzzers (one over mutated bytes, one over programs with comments built from the grammar),
# the migration's fuzzer (over such programs in the old forms `vemo fix --migrate` rewrites),
# the archive readers' fuzzer, the image decoders' fuzzer and the decoders' fuzzer of
# std.zlib, std.encoding and std.hash (gzip, DEFLATE, Base64, PHC strings) with clang
# (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) into build/fuzz and runs each for
# the given time (default 60; the front end and the formatter's two, which read the same
# programs, share it; the migration's runs beside the formatter's, as long as each), the front end and the
# formatter over tests/fuzz/corpus, the generated programs of both over the choices in
# tests/fuzz/fmt_gen_corpus, the archive readers
# over tests/fuzz/archive_corpus, the image decoders over tests/fuzz/image_corpus and the
# others over tests/fuzz/codec_corpus. New inputs go to
# build/fuzz/corpus (build/fuzz/fmt_corpus, build/fuzz/fmt_gen_corpus, build/fuzz/migrate_gen_corpus,
# build/fuzz/archive_corpus, build/fuzz/image_corpus, build/fuzz/codec_corpus), crashing
# inputs to build/fuzz/crashes; the exit status is non-zero when a fuzzer found a fault.
# A crash of the generated programs' fuzzer prints the program; running
# `build/fuzz/fmt_gen_fuzz <crash file>` shows it again.
set -euo pipefail
seconds="${1:-60}"
shift || true
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build/fuzz"
mkdir -p "$out/obj" "$out/corpus" "$out/fmt_corpus" "$out/fmt_gen_corpus" "$out/migrate_gen_corpus" \
  "$out/archive_corpus" "$out/image_corpus" "$out/codec_corpus" "$out/crashes"

cxx="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -O1 -gline-tables-only -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -I"$root/core/src" -I"$root/stdlib/src" -I"$root/tests/fuzz"
       -I"$root/tests/fuzz/fmt" -DVEMO_VERSION=\"fuzz\")

# The fuzzers are built by a ninja file written here: ninja tracks each object's headers
# through its depfile and collects every compile's and link's status itself, so no result
# is lost however many processes the rest of the build forks.
# The front end's sources (the support, frontend and formatter layers of core/layers.txt, which
# include nothing above them) go into one archive; the linker takes only what it needs.
ninja_file="$out/build.ninja"
{
  printf 'cxx = %s\n' "$cxx"
  printf 'flags ='; printf ' %q' "${flags[@]}"; printf '\n'
  printf 'rule cxx\n  command = $cxx $flags -MMD -MF $out.d -c $in -o $out\n  depfile = $out.d\n  deps = gcc\n'
  printf 'rule ar\n  command = rm -f $out && ar rcs $out $in\n'
  printf 'rule link\n  command = $cxx $flags $extra $in $libs -o $out\n'
  objs=()
  while IFS= read -r src; do
    rel="${src#"$root"/}"
    obj="obj/${rel//\//_}"
    obj="${obj%.cpp}.o"
    objs+=("$obj")
    printf 'build %s: cxx %s\n' "$obj" "$src"
  done < <( (find "$root/core/src/lexer" "$root/core/src/parser" "$root/core/src/diagnostics" \
               "$root/core/src/support" "$root/core/src/formatter" -name '*.cpp'
             # The archive readers: the project's zip reader, the tar reader and the gzip source
             # (the codec whose header and trailer checks it shares is the support layer's).
             echo "$root/core/src/project/zip_reader.cpp"
             echo "$root/stdlib/src/archive/tar_reader.cpp"
             echo "$root/stdlib/src/archive/byte_stream.cpp") | sort)
  printf 'build libvemo_core_fuzz.a: ar %s\n' "${objs[*]}"
  core=libvemo_core_fuzz.a
  fuzz_target() {
    local name="$1" extra="$2" libs="$3"
    shift 3
    printf 'build %s: link %s\n  extra = %s\n  libs = %s\n' "$name" "$*" "$extra" "$libs"
  }
  fuzz_target frontend_fuzz -fsanitize=fuzzer "-licuuc -lpthread" \
    "$root/tests/fuzz/frontend_fuzz.cpp" "$core"
  fuzz_target fmt_fuzz -fsanitize=fuzzer "-licuuc -lpthread" "$root/tests/fuzz/fmt_fuzz.cpp" \
    "$root/tests/fuzz/fmt/format_check.cpp" "$core"
  fuzz_target fmt_gen_fuzz -fsanitize=fuzzer "-licuuc -lpthread" "$root/tests/fuzz/fmt_gen_fuzz.cpp" \
    "$root/tests/fuzz/fmt/commented_program_gen.cpp" "$root/tests/fuzz/fmt/format_check.cpp" "$core"
  fuzz_target migrate_gen_fuzz -fsanitize=fuzzer "-licuuc -lpthread" "$root/tests/fuzz/migrate_gen_fuzz.cpp" \
    "$root/tests/fuzz/fmt/commented_program_gen.cpp" "$root/tests/fuzz/fmt/migrate_check.cpp" "$core"
  fuzz_target archive_fuzz -fsanitize=fuzzer "-licuuc -lz -lpthread" \
    "$root/tests/fuzz/archive_fuzz.cpp" "$core"
  # libpng and libjpeg-turbo are the system's, uninstrumented: coverage guides through our
  # side of the image decoders only.
  fuzz_target image_fuzz "-ffp-contract=off -fsanitize=fuzzer" "-lpng16 -ljpeg -lz" \
    "$root/tests/fuzz/image_fuzz.cpp" "$root/stdlib/src/image/png_codec.cpp" \
    "$root/stdlib/src/image/jpeg_codec.cpp" "$root/stdlib/src/image/resample.cpp" \
    "$root/stdlib/src/image/formats.cpp"
  fuzz_target codec_fuzz -fsanitize=fuzzer "-licuuc -lz -lpthread" "$root/tests/fuzz/codec_fuzz.cpp" \
    "$root/stdlib/src/encoding/text_escapes.cpp" "$root/stdlib/src/hash/phc_string.cpp" "$core"
} >"$ninja_file.new"
mv "$ninja_file.new" "$ninja_file"
ninja -C "$out" -j"$(nproc)" frontend_fuzz fmt_fuzz fmt_gen_fuzz migrate_gen_fuzz archive_fuzz image_fuzz codec_fuzz

# The fuzzers run side by side, as many at once as there are cores; each one's output
# goes to build/fuzz/logs and is shown when it ends.
mkdir -p "$out/logs"
names=()
fuzz() {
  local name="$1"
  shift
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do sleep 0.5; done
  rm -f "$out/logs/$name.status"
  ( rc=0; "$@" >"$out/logs/$name.log" 2>&1 || rc=$?; echo "$rc" >"$out/logs/$name.status" ) &
  names+=("$name")
}
# The formatter's targets lex and parse every input before they format it, so the three
# share the front end's time.
fmt_seconds=$(( seconds / 3 ))
fuzz frontend "$out/frontend_fuzz" -max_total_time="$(( seconds - 2 * fmt_seconds ))" -timeout=10 -rss_limit_mb=4096 \
  -max_len=16384 -dict="$root/tests/fuzz/vemo.dict" -artifact_prefix="$out/crashes/" -print_final_stats=1 \
  "$@" "$out/corpus" "$root/tests/fuzz/corpus"
if [ "$fmt_seconds" -gt 0 ]; then
  fuzz fmt "$out/fmt_fuzz" -max_total_time="$fmt_seconds" -timeout=10 -rss_limit_mb=4096 -max_len=16384 \
    -dict="$root/tests/fuzz/vemo.dict" -artifact_prefix="$out/crashes/fmt-" -print_final_stats=1 \
    "$@" "$out/fmt_corpus" "$root/tests/fuzz/corpus"
  # Its input is no program but the choices that build one; a kilobyte picks a long one, as
  # each file of its corpus does. Each program brings thousands of new features, whose
  # bookkeeping under the entropic schedule took two fifths of its time.
  fuzz fmt_gen "$out/fmt_gen_fuzz" -max_total_time="$fmt_seconds" -timeout=10 -rss_limit_mb=4096 -max_len=4096 \
    -entropic=0 -artifact_prefix="$out/crashes/fmt-gen-" -print_final_stats=1 \
    "$@" "$out/fmt_gen_corpus" "$root/tests/fuzz/fmt_gen_corpus"
  fuzz migrate_gen "$out/migrate_gen_fuzz" -max_total_time="$fmt_seconds" -timeout=10 -rss_limit_mb=4096 -max_len=4096 \
    -entropic=0 -artifact_prefix="$out/crashes/migrate-gen-" -print_final_stats=1 \
    "$@" "$out/migrate_gen_corpus" "$root/tests/fuzz/fmt_gen_corpus"
fi
fuzz archive "$out/archive_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
  -artifact_prefix="$out/crashes/" -print_final_stats=1 \
  "$@" "$out/archive_corpus" "$root/tests/fuzz/archive_corpus"
fuzz image "$out/image_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
  -artifact_prefix="$out/crashes/" -print_final_stats=1 \
  "$@" "$out/image_corpus" "$root/tests/fuzz/image_corpus"
fuzz codec "$out/codec_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
  -artifact_prefix="$out/crashes/codec-" -print_final_stats=1 \
  "$@" "$out/codec_corpus" "$root/tests/fuzz/codec_corpus"

# A bare wait waits for every child and never fails; each fuzzer's status is in its file.
wait
status=0
for name in "${names[@]}"; do
  rc="$(cat "$out/logs/$name.status" 2>/dev/null || echo 1)"
  echo "== $name fuzzer (exit status $rc)"
  cat "$out/logs/$name.log"
  [ "$rc" -eq 0 ] || status=$rc
done
exit "$status"
