// Converts the cl100k_base ranks that the npm package js-tiktoken ships into the compact
// file core/data/cl100k_base.bin that `tokens()` is built from. Run once, by hand, when
// the vocabulary is to be regenerated; the build itself never needs node or the network:
//
//   mkdir -p /tmp/tiktoken && (cd /tmp/tiktoken && npm install js-tiktoken)
//   node scripts/tokens/convert_cl100k.mjs /tmp/tiktoken/node_modules/js-tiktoken core/data/cl100k_base.bin
//
// The file also carries the character classes of the pre-tokenisation pattern (\p{L},
// \p{N} and \s as node's regular expressions see them), so that the hand-written matcher
// splits text exactly as js-tiktoken's regular expression does, whatever Unicode
// version the system's libraries know.
//
// Layout (integers little-endian):
//   "VEMOBPE1"                      magic
//   u32 token_count, u32 range_count
//   token_count x u8                byte length of each token, in rank order (rank = index)
//   the tokens' bytes, concatenated in rank order
//   range_count x (u32 first, u32 last, u32 class)   code point ranges, ascending;
//                                   class 1 letter, 2 number, 3 white space; others 0
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

// The pattern the matcher implements; a different one must not pass unnoticed.
const EXPECTED_PATTERN =
  "('s|'S|'t|'T|'re|'rE|'Re|'RE|'ve|'vE|'Ve|'VE|'m|'M|'ll|'lL|'Ll|'LL|'d|'D)|" +
  "[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";

const [pkg, out] = process.argv.slice(2);
if (!pkg || !out) {
  console.error("usage: node convert_cl100k.mjs <js-tiktoken package dir> <output file>");
  process.exit(2);
}
const ranks = (await import(pathToFileURL(join(pkg, "dist/ranks/cl100k_base.js")).href)).default;
if (ranks.pat_str !== EXPECTED_PATTERN) {
  console.error("the pre-tokenisation pattern changed:\n" + ranks.pat_str);
  process.exit(1);
}

const tokens = [];
for (const line of ranks.bpe_ranks.split("\n").filter(Boolean)) {
  const [, offset, ...items] = line.split(" ");
  items.forEach((b64, i) => (tokens[Number.parseInt(offset, 10) + i] = Buffer.from(b64, "base64")));
}
for (let r = 0; r < tokens.length; r++) {
  if (!tokens[r]) throw new Error(`rank ${r} is missing`);
  if (tokens[r].length === 0 || tokens[r].length > 255) throw new Error(`rank ${r} has length ${tokens[r].length}`);
}

const letter = /^\p{L}$/u, number = /^\p{N}$/u, space = /^\s$/u;
const ranges = [];
for (let cp = 0; cp <= 0x10ffff; cp++) {
  const ch = String.fromCodePoint(cp);
  const cls = letter.test(ch) ? 1 : number.test(ch) ? 2 : space.test(ch) ? 3 : 0;
  if (cls === 0) continue;
  const last = ranges[ranges.length - 1];
  if (last && last[2] === cls && last[1] === cp - 1) last[1] = cp;
  else ranges.push([cp, cp, cls]);
}

const header = Buffer.alloc(16);
header.write("VEMOBPE1", 0, "latin1");
header.writeUInt32LE(tokens.length, 8);
header.writeUInt32LE(ranges.length, 12);
const lengths = Buffer.from(tokens.map((t) => t.length));
const table = Buffer.alloc(ranges.length * 12);
ranges.forEach(([first, last, cls], i) => {
  table.writeUInt32LE(first, i * 12);
  table.writeUInt32LE(last, i * 12 + 4);
  table.writeUInt32LE(cls, i * 12 + 8);
});
const blob = Buffer.concat([header, lengths, ...tokens, table]);
writeFileSync(out, blob);
console.log(`${tokens.length} tokens, ${ranges.length} class ranges, ${blob.length} bytes -> ${out}`);
