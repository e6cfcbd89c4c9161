// How long the page module takes to turn the largest data (about 12 MiB) into its print
// request, against the old way (one character per byte, then btoa):
//   node bench/web_encode.mjs
// Under Node the module uses its table encoder (Node 20 has no
// Uint8Array.prototype.toBase64); browsers that have it use their own.
import { print } from "../web/quillet.js";

const ROUNDS = 5;
// The most data whose print body fits the helper's 16 MiB.
const SIZE = Math.floor((16 * 1024 * 1024 - 64) / 4) * 3;

function oldBase64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

const data = new Uint8Array(SIZE);
for (let i = 0; i < data.length; i++) data[i] = (i * 2654435761) >>> 24;

let sent = "";
globalThis.fetch = async (url, init) => {
  sent = init.body;
  return new Response(`{"ok":true,"bytes":${SIZE}}`, { status: 200 });
};

async function median(run) {
  const times = [];
  for (let r = 0; r < ROUNDS; r++) {
    const start = performance.now();
    await run();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(ROUNDS / 2)];
}

const module = await median(() => print("Office", data));
if (JSON.parse(sent).data !== Buffer.from(data).toString("base64")) {
  throw new Error("the module's base64 differs");
}
const old = await median(() => JSON.stringify({ printer: "Office", data: oldBase64(data) }));
console.log(`${(SIZE / 1048576).toFixed(1)} MiB: module ${module.toFixed(1)} ms, ` +
  `one character per byte + btoa ${old.toFixed(1)} ms (medians of ${ROUNDS})`);
