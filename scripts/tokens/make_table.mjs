// Writes tests/unit/data/cl100k_counts.jsonl: one line per text of the corpus (seed 1),
// `[count, "text"]`, the count being js-tiktoken's. The unit tests compare `tokens()`
// with every line. Run by hand when the corpus changes:
//
//   mkdir -p /tmp/tiktoken && (cd /tmp/tiktoken && npm install js-tiktoken)
//   node scripts/tokens/make_table.mjs /tmp/tiktoken/node_modules/js-tiktoken tests/unit/data/cl100k_counts.jsonl
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { makeCorpus } from "./corpus.mjs";

const [pkg, out] = process.argv.slice(2);
if (!pkg || !out) {
  console.error("usage: node make_table.mjs <js-tiktoken package dir> <output file>");
  process.exit(2);
}
const { Tiktoken } = await import(pathToFileURL(join(pkg, "dist/lite.js")).href);
const ranks = (await import(pathToFileURL(join(pkg, "dist/ranks/cl100k_base.js")).href)).default;
const enc = new Tiktoken(ranks);
const texts = makeCorpus(1, 1);
// No special tokens: their markers count as plain text, as in `tokens()`.
const lines = texts.map((text) => JSON.stringify([enc.encode(text, [], []).length, text]));
writeFileSync(out, lines.join("\n") + "\n");
console.log(`${texts.length} texts -> ${out}`);
