// js-tiktoken's cl100k_base encoder over a text file, for bench/tokens.sh: the first
// call and the best of several later ones.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [pkg, file, runsArg = "5"] = process.argv.slice(2);
const { Tiktoken } = await import(pathToFileURL(join(pkg, "dist/lite.js")).href);
const ranks = (await import(pathToFileURL(join(pkg, "dist/ranks/cl100k_base.js")).href)).default;
const text = readFileSync(file, "utf8");

let start = performance.now();
const enc = new Tiktoken(ranks);
const build = (performance.now() - start) / 1000;
const encode = () => enc.encode(text, [], []).length;
start = performance.now();
const count = encode();
const first = (performance.now() - start) / 1000;
let best = first;
for (let i = 0; i < Number(runsArg); i++) {
  start = performance.now();
  if (encode() !== count) throw new Error("counts differ between runs");
  best = Math.min(best, (performance.now() - start) / 1000);
}
const mb = Buffer.byteLength(text) / 1e6;
console.log(`js-tiktoken (node ${process.version}): ${count} tokens in ${mb.toFixed(1)} MB; ` +
  `building the encoder ${build.toFixed(3)} s, first call ${first.toFixed(3)} s, best ${best.toFixed(3)} s = ${(mb / best).toFixed(1)} MB/s`);
