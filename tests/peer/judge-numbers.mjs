// Independent judge for number text: reads a JSON list of doubles, each given
// as the 16 hex digits of its IEEE 754 bits, on stdin and prints the list of
// the texts that JavaScript writes for them (JSON.stringify).
import { readFileSync } from 'node:fs';

const view = new DataView(new ArrayBuffer(8));
const bits = JSON.parse(readFileSync(0, 'utf8'));
const texts = bits.map((hex) => {
  view.setBigUint64(0, BigInt(`0x${hex}`));
  return JSON.stringify(view.getFloat64(0));
});
process.stdout.write(JSON.stringify(texts));
