#!/usr/bin/env python3
"""What README.md, docs/commands.md and a few guide pages say `vemo` does, checked against the real binary.

usage: doc_claims.py <vemo> <source root>

Each check states the sentence it keeps true and runs what a user would run. The checks
are independent and run side by side; every failure is listed with the claim it breaks,
and the exit status is 1 when any failed.
"""
import concurrent.futures
import functools
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import zipfile

VEMO = os.path.abspath(sys.argv[1])
ROOT = os.path.abspath(sys.argv[2])


def read(rel):
    with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
        return f.read()


def clean_env(**extra):
    """The environment of a user who configured no AI provider."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEMO_") and k not in ("CLICOLOR_FORCE", "NO_COLOR")}
    env.update(extra)
    return env


def vemo(args, cwd, stdin=None, env=None, timeout=60):
    return subprocess.run([VEMO] + args, cwd=cwd, input=stdin, capture_output=True, text=True,
                          env=env or clean_env(), timeout=timeout)


class Failure(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise Failure(what)


@functools.cache
def help_text():
    return vemo(["--help"], ROOT).stdout


def help_commands():
    """The command words of `vemo --help`'s usage lines."""
    out = help_text()
    usage = out.split("Usage:\n", 1)[1].split("\n\n", 1)[0]
    words = set()
    for line in usage.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0] == "vemo" and re.fullmatch(r"[a-z]+|--[a-z]+", parts[1]):
            words.add(parts[1])
    return words


def readme_commands():
    """Every command README names: `vemo word` spans, and the bare words listed after one."""
    text = read("README.md")
    words = set()
    for m in re.finditer(r"`vemo ([a-z]+)[^`]*`((?:,\s*`[a-z]+`)*(?:,?\s+and\s+`[a-z]+`)?)", text):
        words.add(m.group(1))
        words.update(re.findall(r"`([a-z]+)`", m.group(2)))
    return words


def check_readme_commands_exist():
    """README: every command it names is one `vemo --help` lists."""
    named, listed = readme_commands(), help_commands()
    expect(len(named) >= 10, f"README names only {sorted(named)}: the command list is no longer found")
    missing = sorted(named - listed)
    expect(not missing, f"README names commands that `vemo --help` does not list: {missing}")


def check_commands_page_covers_help():
    """docs/commands.md: every command of `vemo --help` has its section, and every option its row."""
    page = read("docs/commands.md")
    missing = sorted(w for w in help_commands() if f"`vemo {w}" not in page)
    expect(not missing, f"docs/commands.md does not document: {missing}")
    options = re.findall(r"^  (--[a-z]+)", help_text().split("Options:\n", 1)[1], re.M)
    undocumented = sorted(o for o in options if f"`{o}" not in page)
    expect(options and not undocumented, f"docs/commands.md lacks the global options {undocumented}")


def check_mock_answers():
    """README: every `ai` form runs, answered by the mock provider when no provider is usable."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "main.vemo"), "w") as f:
            f.write('print(ai "Say hi")\nprint(ai[Int] "How many?")\n')
        r = vemo(["run", "main.vemo"], d)
        expect(r.returncode == 0 and r.stdout == "[AI Mock] Say hi\n42\n",
               f"`ai` without a provider printed {r.stdout!r} (status {r.returncode}, stderr {r.stderr!r})")


def check_imports_run_again():
    """README: every import statement runs its module again; modules see only the builtins."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "lib.vemo"), "w") as f:
            f.write('print("lib runs")\nexport fn peek() = secret_of_main\n')
        with open(os.path.join(d, "main.vemo"), "w") as f:
            f.write('let secret_of_main = 1\nimport "./lib"\nimport "./lib" as again\n'
                    'print(try { lib.peek() } catch (e) { e })\n')
        r = vemo(["run", "main.vemo"], d)
        expect(r.returncode == 0, f"status {r.returncode}: {r.stderr}")
        lines = r.stdout.splitlines()
        expect(lines[:2] == ["lib runs", "lib runs"], f"two imports printed {lines[:2]}, not the module's line twice")
        expect(len(lines) == 3 and lines[2].startswith("Undefined variable 'secret_of_main'"),
               f"a module saw the importer's variable: {lines[2:]}")


def check_fatal_findings_stop_a_run():
    """README: before a script runs, the analysis refuses a program with a fatal finding."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "main.vemo"), "w") as f:
            f.write('print("started")\nprint(no_such_name)\n')
        r = vemo(["run", "main.vemo"], d)
        expect(r.returncode == 1 and r.stdout == "", f"the program ran: status {r.returncode}, output {r.stdout!r}")
        expect("main.vemo:2: undefined-variable:" in r.stderr and "program not started" in r.stderr,
               f"the refusal reads {r.stderr!r}")


def check_migrations_list():
    """README: `vemo fix --migrate --list` shows the codemods."""
    r = vemo(["fix", "--migrate", "--list"], ROOT)
    expect(r.returncode == 0, f"status {r.returncode}")
    for name in ("const", "lambda", "exports", "bytes"):
        expect(re.search(rf"^  {name} ", r.stdout, re.M), f"the codemod {name} is not listed:\n{r.stdout}")


def check_fmt_and_doc():
    """README: `vemo fmt [--check]` rewrites files canonically; `vemo doc` writes markdown from `##`."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "lib.vemo")
        with open(path, "w") as f:
            f.write("## Adds two numbers.\nexport fn add(a,b)=a+b\n")
        r = vemo(["fmt", "--check", "lib.vemo"], d)
        expect(r.returncode == 1 and "not formatted yet" in r.stderr, f"fmt --check: {r.returncode} {r.stderr!r}")
        r = vemo(["fmt", "lib.vemo"], d)
        expect(r.returncode == 0 and open(path).read() == "## Adds two numbers.\nexport fn add(a, b) = a + b\n",
               f"fmt wrote {open(path).read()!r}")
        r = vemo(["doc", "lib.vemo", "-o", "out"], d)
        page = open(os.path.join(d, "out", "lib.md")).read() if os.path.exists(os.path.join(d, "out", "lib.md")) else ""
        expect(r.returncode == 0 and "## `add(a, b)`" in page and "Adds two numbers." in page,
               f"doc wrote {page!r} ({r.stderr!r})")


def check_pack_is_reproducible():
    """README: `vemo pack` zips the project's sources and `vendor/` reproducibly."""
    with tempfile.TemporaryDirectory() as d:
        proj = os.path.join(d, "proj")
        os.makedirs(os.path.join(proj, "vendor", "lib"))
        for rel, text in {"vemo.json": '{"version": "0.1.0", "entrypoint": "main.vemo"}\n',
                          "main.vemo": 'print("hi")\n', "notes.md": "left out\n",
                          "vendor/lib/vemo.json": '{"version": "1.0.0", "entrypoint": "lib.vemo"}\n',
                          "vendor/lib/lib.vemo": "export let x = 1\n"}.items():
            with open(os.path.join(proj, rel), "w") as f:
                f.write(text)
        archives = []
        for name in ("a.zip", "b.zip"):
            r = vemo(["pack", "-o", name], proj)
            expect(r.returncode == 0, f"pack failed: {r.stderr}")
            archives.append(open(os.path.join(proj, name), "rb").read())
            # The same sources touched at another time must give the same bytes.
            for folder, _, files in os.walk(proj):
                for file in files:
                    os.utime(os.path.join(folder, file), (1000000000, 1000000000))
        expect(archives[0] == archives[1], "two packs of the same sources, touched at different times, differ")
        names = zipfile.ZipFile(os.path.join(proj, "a.zip")).namelist()
        expect(names == ["main.vemo", "vemo.json", "vendor/lib/lib.vemo", "vendor/lib/vemo.json"],
               f"the archive holds {names}")


def check_tests_run():
    """README: `vemo test` runs test files written with `std.test`."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "sum_test.vemo"), "w") as f:
            f.write('import std.test\ntest.case("adds", fn() test.eq(1 + 1, 2))\n')
        r = vemo(["test"], d)
        expect(r.returncode == 0 and "1 file(s), 1 case(s): 1 passed, 0 failed" in r.stdout,
               f"vemo test: status {r.returncode}, {r.stdout!r}")


def check_repl_history():
    """README: `vemo` alone (or `vemo repl`) starts the REPL, with history in ~/.vemo_history."""
    with tempfile.TemporaryDirectory() as home:
        r = vemo(["repl"], home, stdin="let x = 41\nx + 1\n", env=clean_env(HOME=home))
        expect(r.returncode == 0 and "=> 42" in r.stdout, f"the REPL answered {r.stdout!r}")
        history = os.path.join(home, ".vemo_history")
        expect(os.path.exists(history) and "x + 1" in open(history).read(), "no history in ~/.vemo_history")


def write_files(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def check_local_package():
    """docs/commands.md: a local package is packed, got and granted by hand; tests/ cannot import it;
    an executable keeps its scoped grant inside the archive."""
    with tempfile.TemporaryDirectory() as d:
        write_files(d, {
            "textkit/vemo.json": '{"module": "github.com/me/textkit", "version": "1.0.0", "entrypoint": "main.vemo"}\n',
            "textkit/main.vemo": 'import std.fs\nexport fn first_line(path) = split(fs.read(path), "\\n")[0]\n',
            "app/data/notes.txt": "first\nsecond\n",
            "app/main.vemo": 'import textkit\nprint(try { textkit.first_line("data/notes.txt") } catch (e) { e.message })\n',
            "app/top_test.vemo": 'import std.test\nimport textkit\ntest.case("reads", fn() test.eq(textkit.first_line("data/notes.txt"), "first"))\n',
            "app/tests/inner.vemo": 'import textkit\n',
        })
        app = os.path.join(d, "app")
        r = vemo(["pack", "-o", "../textkit.zip"], os.path.join(d, "textkit"))
        expect(r.stdout == "Packed ../textkit.zip - ready to share.\n", f"pack: {r.stdout!r} {r.stderr!r}")
        r = vemo(["get", "../textkit.zip"], app)
        expect(r.stdout == "Got textkit - vendored and locked.\n", f"get of a local archive: {r.stdout!r} {r.stderr!r}")
        r = vemo(["run", "main.vemo"], app)
        expect(r.stdout == "package 'textkit' attempted fs.read without the 'fs:read' capability\n",
               f"the short form granted something: {r.stdout!r} {r.stderr!r}")
        manifest = os.path.join(app, "vemo.json")
        text = open(manifest).read()
        expect('"textkit": "github.com/me/textkit@1.0.0"' in text, f"get wrote {text!r}")
        with open(manifest, "w") as f:
            f.write(text.replace('"github.com/me/textkit@1.0.0"',
                                 '{"path": "github.com/me/textkit", "version": "1.0.0", "grant": ["fs:read:./data"]}'))
        r = vemo(["run", "main.vemo"], app)
        expect(r.stdout == "first\n", f"the grant written by hand: {r.stdout!r} {r.stderr!r}")
        r = vemo(["test"], app)
        expect("./top_test.vemo\n  ok reads\n" in r.stdout, f"a *_test.vemo beside vemo.json: {r.stdout!r}")
        expect("FAIL tests/inner.vemo - Runtime error: import 'textkit': needs an vemo.json declaring it as a dependency"
               in r.stdout, f"a file under tests/: {r.stdout!r}")
        r = vemo(["build", "main.vemo", "-o", "app"], app)
        expect(r.returncode == 0, f"build: {r.stderr!r}")
        run = subprocess.run([os.path.join(app, "app")], cwd=app, capture_output=True, text=True, timeout=60)
        expect(run.stdout == "package 'textkit' attempted fs.read on 'data/notes.txt' outside its granted scope "
               "(fs:read:/__vemo_bundle__/data)\n", f"the executable: {run.stdout!r} {run.stderr!r}")


def check_lint_underscore():
    """docs/commands.md: a leading `_` keeps a name out of the unused-* warnings, but not an import."""
    with tempfile.TemporaryDirectory() as d:
        write_files(d, {"l.vemo": "import std.json as _j\nlet _a = 1\nfn _f() = 1\nfn g(_p, x) = x\n"
                                  "let (_first, second) = [1, 2]\nprint(g(1, second))\n"})
        r = vemo(["lint", "l.vemo"], d)
        expect(r.stdout == "l.vemo:1: unused-import: import 'std.json' is never used\n\n1 issue found\n",
               f"lint: {r.stdout!r}")



def check_check_counts_script_calls_only():
    """docs/commands.md: `vemo check` prints nothing for a clean file; it counts the arguments of calls
    of an imported file's functions, not of calls with a named argument nor of standard-module calls."""
    with tempfile.TemporaryDirectory() as d:
        write_files(d, {"clean.vemo": 'print("hi")\n',
                        "lib.vemo": "export fn spin(n) = n\n",
                        "main.vemo": 'import std.fs\nimport std.json\nimport "./lib"\n'
                                     "print(json.encode(1, 2))\nprint(fs.exists())\nprint(lib.spin(n: 1))\n"
                                     "fn g() {\n    lib.spin(1, 2)\n}\n\ng()\n"})
        r = vemo(["check", "clean.vemo"], d)
        expect(r.returncode == 0 and r.stdout == "" and r.stderr == "",
               f"check of a clean file: status {r.returncode}, {r.stdout!r} {r.stderr!r}")
        r = vemo(["check", "main.vemo"], d)
        expect(r.returncode == 1 and r.stdout ==
               "main.vemo:8: arity-mismatch: 'lib.spin' takes 1 argument(s), but 2 were given\n",
               f"check: status {r.returncode}, {r.stdout!r} {r.stderr!r}")
        r = vemo(["run", "main.vemo"], d)
        expect(r.returncode == 1 and r.stdout == "1\n" and "fs.exists: expected a path string" in r.stderr,
               f"run: status {r.returncode}, {r.stdout!r} {r.stderr!r}")


def check_doc_title():
    """docs/commands.md: `vemo doc` titles a page by the manifest's `module`, else its `name`, each after
    the last `/`; a `module` that is not a text, or no manifest, gives the file's name without `.vemo`."""
    cases = [('{"module": "host/owner/mathlib", "name": "acme/other"}', "mathlib"),
             ('{"name": "acme/named"}', "named"),
             ('{"module": 5, "name": "acme/named"}', "lib"),
             ('{"name": 5}', "lib"),
             (None, "lib")]
    for manifest, title in cases:
        with tempfile.TemporaryDirectory() as d:
            write_files(d, {"lib.vemo": "## Adds.\nexport fn add(a, b) = a + b\n"})
            if manifest is not None:
                write_files(d, {"vemo.json": manifest + "\n"})
            r = vemo(["doc", "lib.vemo"], d)
            expect(r.returncode == 0 and r.stdout.startswith(f"# {title}\n"),
                   f"vemo.json {manifest}: the page begins {r.stdout[:40]!r} ({r.stderr!r})")


def check_pack_reads_links_through():
    """docs/commands.md: `vemo pack` and a project's `vemo build` read links through, so a `.vemo` link
    to a file outside the project, imported by nothing, is carried with that file's text."""
    with tempfile.TemporaryDirectory() as d:
        write_files(d, {"outside/notes.vemo": 'let secret = "outside text"\n',
                        "app/vemo.json": '{"version": "0.1.0", "entrypoint": "main.vemo"}\n',
                        "app/main.vemo": 'print("hi")\n'})
        app = os.path.join(d, "app")
        os.symlink(os.path.join(d, "outside", "notes.vemo"), os.path.join(app, "notes.vemo"))
        os.symlink(os.path.join(d, "outside"), os.path.join(app, "linked"))
        r = vemo(["pack", "-o", "../app.zip"], app)
        expect(r.returncode == 0, f"pack: {r.stderr!r}")
        archive = zipfile.ZipFile(os.path.join(d, "app.zip"))
        for name in ("notes.vemo", "linked/notes.vemo"):
            expect(name in archive.namelist() and archive.read(name) == b'let secret = "outside text"\n',
                   f"pack: {name} in {archive.namelist()}")
        r = vemo(["build", "main.vemo", "-o", "app"], app)
        expect(r.returncode == 0, f"build: {r.stderr!r}")
        # The executable ends in its archive, which a zip reader finds from the end.
        carried = zipfile.ZipFile(os.path.join(app, "app"))
        for name in ("notes.vemo", "linked/notes.vemo"):
            expect(name in carried.namelist() and carried.read(name) == b'let secret = "outside text"\n',
                   f"build: {name} in {carried.namelist()}")


def check_step_budget_counts_loop_rounds():
    """docs/commands.md: `VEMO_MAX_STEPS` counts rounds of loops (in called functions too), not
    instructions nor recursion; with 5 a loop goes back 5 times and fails the sixth; 0 sets no limit."""
    with tempfile.TemporaryDirectory() as d:
        write_files(d, {"main.vemo": "fn down(n) = if n == 0 { 0 } else { down(n - 1) + 1 }\n"
                                     "fn spin(n) {\n    mut i = 0\n    while i < n {\n        i = i + 1\n"
                                     "        print(i)\n    }\n}\n\nprint(down(500))\nspin(10)\n"})
        r = vemo(["run", "main.vemo"], d, env=clean_env(VEMO_MAX_STEPS="5"))
        expect(r.returncode == 1 and r.stdout == "500\n1\n2\n3\n4\n5\n6\n" and
               "step budget exceeded (5 loop iterations, VEMO_MAX_STEPS) - a loop may not terminate" in r.stderr,
               f"VEMO_MAX_STEPS=5: status {r.returncode}, {r.stdout!r} {r.stderr!r}")
        r = vemo(["run", "main.vemo"], d, env=clean_env(VEMO_MAX_STEPS="0"))
        expect(r.returncode == 0 and r.stdout.endswith("\n10\n"), f"VEMO_MAX_STEPS=0: {r.stdout!r} {r.stderr!r}")


def check_reserved_words():
    """docs/guide/values.md: the reserved words are exactly the lexer's keywords, none binds as a name,
    and the words with a meaning in one place only (`on`, `using`, `with`, `stream`, `sql`) do."""
    page = read("docs/guide/values.md")
    listed = page.split("These 41 words are reserved", 1)[1].split("\n\n", 2)[1]
    words = re.findall(r"`([a-z]+)`", listed)
    keywords = re.findall(r'\{"([a-z]+)", TokenTag::', read("core/src/lexer/lexer.cpp"))
    expect(len(keywords) >= 41, f"the lexer's keyword table is no longer found: {keywords}")
    expect(sorted(words) == sorted(keywords) == words and len(words) == 41,
           f"the page lists {words}, the lexer reserves {sorted(keywords)}")
    with tempfile.TemporaryDirectory() as d:
        for word in words:
            write_files(d, {"main.vemo": f"fn f({word}) = 1\n"})
            r = vemo(["run", "main.vemo"], d)
            expect(r.returncode == 1 and f"Expected a name here, but found '{word}'" in r.stderr,
                   f"the parameter {word}: status {r.returncode}, {r.stderr!r}")
        write_files(d, {"main.vemo": "let on = 1\nlet using = 2\nlet with = 3\nlet stream = 4\nlet sql = 5\n"
                                     "print([on, using, with, stream, sql])\n"})
        r = vemo(["run", "main.vemo"], d)
        expect(r.stdout == "[1, 2, 3, 4, 5]\n", f"the unreserved words: {r.stdout!r} {r.stderr!r}")

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def serve(d, port, options=""):
    with open(os.path.join(d, "serve.vemo"), "w") as f:
        f.write('import std.http\n'
                f'http.serve({port}, fn(req) http.text("hello"){options})\n')
    proc = subprocess.Popen([VEMO, "run", "serve.vemo"], cwd=d, env=clean_env(),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc
        except OSError:
            if proc.poll() is not None:
                raise Failure(f"http.serve ended: {proc.stderr.read().decode()}")
            time.sleep(0.05)
    proc.kill()
    raise Failure("http.serve did not start listening")


def stop(proc):
    proc.kill()
    proc.wait()
    proc.stderr.close()


def check_http2_prior_knowledge():
    """http.serve speaks HTTP/2 to a client that starts with it over plain TCP (h2c)."""
    expect(shutil.which("curl"), "curl is missing (scripts/setup-deps.sh installs it)")
    with tempfile.TemporaryDirectory() as d:
        port = free_port()
        proc = serve(d, port)
        try:
            r = subprocess.run(["curl", "-s", "--http2-prior-knowledge", "-w", "\n%{http_version}",
                                f"http://127.0.0.1:{port}/"], capture_output=True, text=True, timeout=30)
            expect(r.stdout == "hello\n2", f"an HTTP/2 request with prior knowledge got {r.stdout!r} {r.stderr!r}")
        finally:
            stop(proc)


def check_http2_over_tls():
    """http.serve with a certificate offers HTTP/2 by ALPN, and a client that asks for it gets it."""
    expect(shutil.which("openssl"), "openssl is missing")
    with tempfile.TemporaryDirectory() as d:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", os.path.join(d, "key.pem"), "-out", os.path.join(d, "cert.pem"), "-days", "2",
                        "-subj", "/CN=vemo-test", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True, timeout=30)
        port = free_port()
        proc = serve(d, port, ', {cert: "cert.pem", key: "key.pem"}')
        try:
            ctx = ssl.create_default_context(cafile=os.path.join(d, "cert.pem"))
            ctx.set_alpn_protocols(["h2", "http/1.1"])
            with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
                with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                    chosen = tls.selected_alpn_protocol()
            expect(chosen == "h2", f"TLS chose {chosen!r} when the client offered h2 and http/1.1")
        finally:
            stop(proc)


CHECKS = [check_readme_commands_exist, check_commands_page_covers_help, check_mock_answers,
          check_imports_run_again, check_fatal_findings_stop_a_run, check_migrations_list, check_fmt_and_doc,
          check_pack_is_reproducible, check_tests_run, check_repl_history, check_http2_prior_knowledge, check_http2_over_tls,
          check_local_package, check_lint_underscore, check_check_counts_script_calls_only, check_doc_title,
          check_pack_reads_links_through, check_step_budget_counts_loop_rounds, check_reserved_words]


def run(check):
    try:
        check()
        return None
    except Failure as e:
        return str(e)
    except Exception as e:  # a check that cannot run is a failure too
        return f"{type(e).__name__}: {e}"


def main():
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(CHECKS)) as pool:
        for check, problem in zip(CHECKS, pool.map(run, CHECKS)):
            claim = check.__doc__.strip()
            if problem is None:
                print(f"ok    {claim}")
            else:
                failed += 1
                print(f"FAIL  {claim}\n      {problem}")
    print(f"{len(CHECKS) - failed} of {len(CHECKS)} claims hold")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
