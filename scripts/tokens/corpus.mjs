// The texts on which `tokens()` is checked against js-tiktoken: hand-picked edge cases,
// source code, prose in many scripts, emoji, long runs of white space, digits and
// letters, and seeded random texts (mixtures of awkward characters, random bytes read as
// UTF-8, random code points from every plane). The same seed gives the same texts.

const EDGE = [
  "", "hello world", "Hello, world!", "<|endoftext|>", "<|endoftext|><|fim_prefix|>x<|endofprompt|>",
  " ", "  ", "\n", "\r\n", "\n\n\n", "\r", "\t", " \n", "\n ", "a ", "a  ", " a", "  a", "   a", "a\n\n  b",
  "a \n b", "x\t\ty", "x \t y", "end   ", "end\n   ", "  \n\n  x", " \u00a0 x", "\u00a0\u00a0x", "\u3000x",
  "\u2028x\u2029y", "\ufeffx", "x\u0085y", "\u000b\u000cx", "\u001c\u001d\u001e\u001f", "\u180ex",
  "I'm", "I'M", "you're", "YOU'RE", "we've", "they'll", "she'd", "it's", "IT'S", "'s", "'S", "'t", "'re",
  "'ve", "'ll", "'d", "'m", "'x", "'", "''", "'''s", "'\u017f", "don't", "rock'n'roll", "o'clock", "'ll've",
  " 's", "  's", "\n's", "''s's", "it's's", "x'", "x' ", "’s", "l'été", "'\u00e9t\u00e9",
  "1", "12", "123", "1234", "12345678901", "3.14159", "1,000,000", "-42", "+7", "0x1F", "1e-9", "१२३४५",
  "٠١٢٣٤٥٦", "１２３４", "²³¹", "ⅠⅡⅢⅣ", "½¾", "x1y22z333w4444", "v1.2.3-rc.4",
  "...", "!!!", "?!", ".\n", ".\r\n\r\n", "!!\n\n\nx", " .", "  .", " ..", " .\n", "(x)", "[1, 2]", "{}",
  "a.b", ".hello", "-world", "_x", "__init__", "@user", "#tag", "$5", "100%", "a&b", "x<y>z", "\\n",
  "é", "e\u0301", "\u0301\u0301x", "x\u0301\u0301", "ñandú", "Straße", "İstanbul", "ǅ", "ﬁ", "Ⅻ",
  "中", "中文", "日本語", "한국어", "ไทย", "עברית", "العربية", "हिन्दी", "😀", "👍🏽", "👨‍👩‍👧‍👦", "🇫🇷", "❤️",
  "a😀b", " 😀", "😀\n", "\ud83d\ude00\ud83d\ude00", "\u{10ffff}", "\u{e0001}", "\u{1f600}x",
];

const CODE = [
  `#include <iostream>\n\nint main(int argc, char** argv) {\n    for (int i = 0; i < argc; ++i) {\n        std::cout << argv[i] << '\\n';\n    }\n    return 0;\n}\n`,
  `def fib(n: int) -> int:\n    """Return the n-th Fibonacci number."""\n    a, b = 0, 1\n    for _ in range(n):\n        a, b = b, a + b\n    return a\n\nprint([fib(i) for i in range(20)])\n`,
  `const xs = [3, 1, 2].sort((a, b) => a - b);\nexport async function load(url) {\n  const res = await fetch(url, { headers: { "Accept": "application/json" } });\n  if (!res.ok) throw new Error(\`HTTP \${res.status}\`);\n  return res.json();\n}\n`,
  `fn greet(name) = "Hello, {name}!"\nlet people = ["Ada", "Grace", "Linus"]\nfor p in people {\n  print(greet(p))\n}\nlet total = reduce(range(1, 101), fn(a, b) a + b, 0)\nprint(tokens("count me"))\n`,
  `#!/usr/bin/env bash\nset -euo pipefail\nfor f in "$@"; do\n  if [ -f "$f" ]; then\n    wc -l -- "$f" | awk '{print $1}'\n  fi\ndone\n`,
  `SELECT u.id, u.name, COUNT(o.id) AS orders\nFROM users u\nLEFT JOIN orders o ON o.user_id = u.id\nWHERE u.created_at >= '2024-01-01'\nGROUP BY u.id, u.name\nHAVING COUNT(o.id) > 3\nORDER BY orders DESC;\n`,
  `<!DOCTYPE html>\n<html lang="en">\n<head><meta charset="utf-8"><title>Test &amp; page</title></head>\n<body>\n  <div class="card" id='main'>\n    <p>Hello&nbsp;there</p>\n  </div>\n</body>\n</html>\n`,
  `{\n  "name": "vemo",\n  "version": "1.2.3",\n  "dependencies": {\n    "json": "^2.0.0"\n  },\n  "numbers": [1, 2.5, -3e10, null, true, false],\n  "nested": {"a": {"b": {"c": []}}}\n}\n`,
  `pub fn merge<T: Ord + Clone>(a: &[T], b: &[T]) -> Vec<T> {\n\tlet (mut i, mut j) = (0usize, 0usize);\n\tlet mut out = Vec::with_capacity(a.len() + b.len());\n\twhile i < a.len() && j < b.len() {\n\t\tif a[i] <= b[j] { out.push(a[i].clone()); i += 1; } else { out.push(b[j].clone()); j += 1; }\n\t}\n\tout\n}\n`,
  `\tmovq\t%rdi, %rax\n\taddq\t$0x10, %rsp\n.Lloop:\n\tdecl\t%ecx\n\tjnz\t.Lloop\n\tret\n`,
  `diff --git a/x.c b/x.c\n--- a/x.c\n+++ b/x.c\n@@ -1,3 +1,4 @@\n int x = 1;\n-int y = 2;\n+int y = 3;\n+int z = y * 2;\r\n`,
  `regex: ^(?:[a-z0-9!#$%&'*+/=?^_\`{|}~-]+(?:\\.[a-z0-9!#$%&'*+/=?^_\`{|}~-]+)*)@(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\\.)+$`,
  `        if (x) {\n            y();\n        }\n\n\n\n        else {\n                z();\n        }\n    \n    \n`,
];

const PROSE = [
  "The quick brown fox jumps over the lazy dog. It wasn't the fox's fault; the dog'd been asleep since noon.",
  "Der schnelle braune Fuchs springt über den faulen Hund. Größere Häuser brauchen stärkere Fundamente.",
  "Le vif renard brun saute par-dessus le chien paresseux. Où est l'hôtel ? C'est à côté de l'église.",
  "El rápido zorro marrón salta sobre el perro perezoso. ¿Dónde está la estación? ¡Qué día tan bonito!",
  "Szybki brązowy lis przeskakuje nad leniwym psem. Zażółć gęślą jaźń, źdźbło trawy.",
  "Türkçe metin: Çok güzel bir gün, ağaçların gölgesinde oturuyoruz. İyi şanslar!",
  "Tiếng Việt có nhiều dấu: Hôm nay trời đẹp quá, chúng tôi đi dạo phố cổ Hà Nội.",
  "Быстрая коричневая лиса прыгает через ленивую собаку. Съешь же ещё этих мягких французских булок.",
  "Швидка бура лисиця стрибає через лінивого пса. Ґанок, їжак, є, і.",
  "Η γρήγορη καφέ αλεπού πηδά πάνω από τον τεμπέλη σκύλο. Ξεσκεπάζω την ψυχοφθόρα βδελυγμία.",
  "الثعلب البني السريع يقفز فوق الكلب الكسول. مرحبا بالعالم، كيف حالك اليوم؟",
  "השועל החום המהיר קופץ מעל הכלב העצלן. שלום עולם, מה שלומך?",
  "तेज़ भूरी लोमड़ी आलसी कुत्ते के ऊपर कूदती है। नमस्ते दुनिया, आप कैसे हैं?",
  "দ্রুত বাদামী শিয়াল অলস কুকুরের উপর দিয়ে লাফ দেয়। আমি বাংলায় গান গাই।",
  "விரைவான பழுப்பு நரி சோம்பேறி நாயின் மீது குதிக்கிறது. வணக்கம் உலகம்.",
  "สุนัขจิ้งจอกสีน้ำตาลกระโดดข้ามสุนัขขี้เกียจ ภาษาไทยไม่มีการเว้นวรรคระหว่างคำ",
  "სწრაფი ყავისფერი მელა ხტება ზარმაც ძაღლზე. გამარჯობა მსოფლიო.",
  "Արագ շագանակագույն աղվեսը ցատկում է ծույլ շան վրայով։ Բարեւ աշխարհ։",
  "ፈጣኑ ቡናማ ቀበሮ በሰነፉ ውሻ ላይ ይዘላል። ሰላም ለዓለም።",
  "敏捷的棕色狐狸跳过了懒狗。今天天气很好，我们去公园散步吧！人工智能正在改变世界。",
  "素早い茶色の狐が怠惰な犬を飛び越える。今日はいい天気ですね。カタカナとひらがなを混ぜて書きます。",
  "빠른 갈색 여우가 게으른 개를 뛰어넘는다. 안녕하세요, 세계! 한국어는 띄어쓰기를 합니다.",
  "Mixed: English, 中文, русский, ελληνικά, العربية, עברית, हिन्दी, 日本語 and 한국어 in one line.",
  "Emoji talk 😀😃😄 — thumbs 👍🏻👍🏼👍🏽👍🏾👍🏿, family 👨‍👩‍👧‍👦, flags 🇺🇸🇯🇵🇩🇪, hearts ❤️🧡💛💚💙💜🖤.",
];

// A small seeded generator (mulberry32), so the corpus is the same on every run.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Characters on which the pattern's alternatives turn.
const AWKWARD = [
  "a", "b", "s", "t", "m", "d", "r", "e", "v", "l", "S", "T", "R", "E", "L", "D", "M", "V", "x", "Z",
  "'", "'", "'", " ", " ", " ", "\t", "\n", "\r", "\r\n", "\u000b", "\u000c", "\u00a0", "\u2028", "\u3000",
  "\ufeff", "\u0085", "\u200b", "1", "2", "9", "٣", "²", "Ⅻ", ".", ",", "!", "-", "_", "(", ")", "\"", "#",
  "é", "ß", "ø", "е", "λ", "ש", "ع", "ह", "ि", "\u0301", "中", "日", "ア", "한", "ก", "😀", "👍", "🏽",
  "\u200d", "\ufe0f", "🇫", "🇷", "\u{1d400}", "\u{10400}", "\u{2ebf0}", "\u{e0041}", "�",
];

function pick(r, xs) {
  return xs[Math.floor(r() * xs.length)];
}

function awkwardText(r, length) {
  let s = "";
  for (let i = 0; i < length; i++) s += pick(r, AWKWARD);
  return s;
}

function randomBytesText(r, length) {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i++) bytes[i] = Math.floor(r() * 256);
  return new TextDecoder("utf-8").decode(bytes);
}

function randomCodePoints(r, length) {
  let s = "";
  for (let i = 0; i < length; i++) {
    // Mostly the lower planes, where nearly all assigned characters are.
    const plane = r() < 0.7 ? 0 : Math.floor(r() * 17);
    let cp = plane * 0x10000 + Math.floor(r() * 0x10000);
    if (cp >= 0xd800 && cp <= 0xdfff) cp = 0x20;
    s += String.fromCodePoint(cp);
  }
  return s;
}

function randomWord(r, alphabet, length) {
  let s = "";
  for (let i = 0; i < length; i++) s += pick(r, alphabet);
  return s;
}

const LATIN = [..."abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"];
const CJK = [..."的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可她里后小么心多天而能好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经头面公同三已老从动两长知民样现分将外但身些与高意进把法此实回二理美点月明其种声全工己话儿者向情部正名定女问力机给等几很业最间新什打便位因重被走电四第门相次东政海口使教西再平真听世气信北少关并内加化由却代军产入先山五太水万市眼体别处总才场师书比住员九笑性通目华报立马命张活难神数件安表原车白应路期叫死常提感金何更反合放做系计或司利受光王果亲界及今京务制解各任至清物台象记边共风战干接它许八特觉望直服毛林题建南度统色字请交爱让认算论百吃义科怎元社术结六功指思非流每青管夫连远资队跟带花快条院变联言权往展该领传近留红治决周保达办运武半候七必城父强步完革深区即求品士转量空甚众技轻程告江语英基派满式李息写呢识极令黄德收脸钱党倒未持取设始版双历越史商千片容研像找友孩站广改议形委早房音火际则首单据导影失拿网香似斯专石若兵弟谁校读志飞观争究包组造落视济喜离虽坏兴"];
const SYMBOLS = [..."!@#$%^&*()_+-=[]{};:,.<>/?|~`\"\\"];

// The whole corpus: a list of texts. `scale` multiplies the number of random texts.
export function makeCorpus(seed, scale = 1) {
  const r = rng(seed);
  const out = [...EDGE, ...CODE, ...PROSE];
  out.push(PROSE.join("\n\n"), CODE.join("\r\n"));

  // Runs of white space and digits, alone and next to other text.
  for (const n of [2, 3, 7, 16, 47, 48, 49, 100, 1000]) {
    out.push(" ".repeat(n), " ".repeat(n) + "x", "x" + " ".repeat(n), "\n".repeat(n), "\t".repeat(n) + "y");
    out.push(" \n".repeat(n), "\r\n".repeat(n), "\u00a0".repeat(n) + "z", " ".repeat(n) + "\n" + " ".repeat(n) + "q");
    out.push("7".repeat(n), "1234567890".repeat(Math.ceil(n / 10)), "٣".repeat(n), "x" + "9".repeat(n) + "y");
    out.push(".".repeat(n), "-".repeat(n) + "\n", "😀".repeat(n), "中".repeat(n), "é".repeat(n), "ab".repeat(n));
  }

  // Long pieces that are not in the vocabulary, to exercise long merges.
  for (let i = 0; i < 20 * scale; i++) {
    const len = 20 + Math.floor(r() * 600);
    out.push(randomWord(r, LATIN, len));
    out.push(randomWord(r, CJK, Math.ceil(len / 3)));
    out.push(randomWord(r, SYMBOLS, len));
    out.push(" " + randomWord(r, LATIN.slice(0, 6), len));
  }

  for (let i = 0; i < 600 * scale; i++) out.push(awkwardText(r, Math.floor(r() * 40)));
  for (let i = 0; i < 60 * scale; i++) out.push(awkwardText(r, 40 + Math.floor(r() * 400)));
  for (let i = 0; i < 80 * scale; i++) out.push(randomBytesText(r, Math.floor(r() * 200)));
  for (let i = 0; i < 80 * scale; i++) out.push(randomCodePoints(r, Math.floor(r() * 80)));
  // Prose and code cut at random places and stuck together.
  const all = [...PROSE, ...CODE];
  for (let i = 0; i < 100 * scale; i++) {
    const a = pick(r, all), b = pick(r, all);
    const cut = (s) => [...s].slice(Math.floor(r() * [...s].length)).join("");
    out.push(cut(a) + pick(r, AWKWARD) + cut(b));
  }
  return out;
}

// A large mixed text of about `bytes` bytes for benchmarks: prose, code and awkward text.
export function makeMixedText(seed, bytes) {
  const r = rng(seed);
  const parts = [];
  let size = 0;
  while (size < bytes) {
    const k = r();
    let s;
    if (k < 0.45) s = pick(r, PROSE) + (r() < 0.5 ? " " : "\n\n");
    else if (k < 0.8) s = pick(r, CODE);
    else if (k < 0.9) s = awkwardText(r, 50 + Math.floor(r() * 200));
    else if (k < 0.95) s = randomWord(r, LATIN, 3 + Math.floor(r() * 12)) + " " + Math.floor(r() * 1e9) + "\n";
    else s = randomCodePoints(r, 30);
    parts.push(s);
    size += Buffer.byteLength(s);
  }
  return parts.join("");
}
