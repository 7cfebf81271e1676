// Compares `tokens()` of a vemo binary with js-tiktoken's cl100k_base encoder on the
// corpus of corpus.mjs. Run by hand (CI has no node packages):
//
//   mkdir -p /tmp/tiktoken && (cd /tmp/tiktoken && npm install js-tiktoken)
//   node scripts/tokens/compare.mjs /tmp/tiktoken/node_modules/js-tiktoken build/release/src/vemo [seed] [scale]
//
// It prints every text whose counts differ and ends with a summary line; the exit status
// is 1 when any count differs. Seeds other than 1 (the one of the checked-in table) and
// scales above 1 give fresh random texts.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { makeCorpus } from "./corpus.mjs";

const [pkg, vemo, seedArg = "2", scaleArg = "10"] = process.argv.slice(2);
if (!pkg || !vemo) {
  console.error("usage: node compare.mjs <js-tiktoken package dir> <vemo binary> [seed] [scale]");
  process.exit(2);
}
const { Tiktoken } = await import(pathToFileURL(join(pkg, "dist/lite.js")).href);
const ranks = (await import(pathToFileURL(join(pkg, "dist/ranks/cl100k_base.js")).href)).default;
const enc = new Tiktoken(ranks);
// No special tokens: their markers count as plain text, as in `tokens()`.
const count = (text) => enc.encode(text, [], []).length;

const texts = makeCorpus(Number(seedArg), Number(scaleArg));
const dir = mkdtempSync(join(tmpdir(), "vemo-tokens-"));
try {
  const data = join(dir, "texts.json");
  const script = join(dir, "count.vemo");
  writeFileSync(data, JSON.stringify(texts));
  writeFileSync(script, `for text in json_decode(read_file(${JSON.stringify(data)})) {\n  print(tokens(text))\n}\n`);
  const got = execFileSync(vemo, [script], { maxBuffer: 1 << 30 }).toString().trim().split("\n").map(Number);
  if (got.length !== texts.length) throw new Error(`vemo printed ${got.length} counts for ${texts.length} texts`);
  let bad = 0, bytes = 0;
  texts.forEach((text, i) => {
    bytes += Buffer.byteLength(text);
    const want = count(text);
    if (got[i] !== want) {
      bad++;
      console.log(`mismatch: js-tiktoken ${want}, vemo ${got[i]}: ${JSON.stringify(text)}`);
    }
  });
  console.log(`${texts.length} texts, ${bytes} bytes: ${bad} mismatched`);
  process.exitCode = bad ? 1 : 0;
} finally {
  rmSync(dir, { recursive: true, force: true });
}
