// Dominant colours of a small sRGB sample: a weighted k-means over the
// distinct colours in OKLab, so perceptual distance decides what merges.
// Runs in the palette worker and, when no worker starts, on the page.

export interface PaletteSwatch {
  rgb: [number, number, number];
  hex: string;
  coverage: number;
}

const MAX_COLOURS = 6;
const MAX_ROUNDS = 8;
// Seeds closer than 0.065 in OKLab would only split one visible colour.
const MIN_SEED_DISTANCE_SQ = 0.065 * 0.065;
const SETTLED = 1e-7;

const LINEAR = (() => {
  const t = new Float64Array(256);
  for (let c = 0; c < 256; c++) {
    const v = c / 255;
    t[c] = v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  }
  return t;
})();

export function toOklab(r: number, g: number, b: number): [number, number, number] {
  const lr = LINEAR[r];
  const lg = LINEAR[g];
  const lb = LINEAR[b];
  const l = Math.cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const m = Math.cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const s = Math.cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  ];
}

export function hexOf(rgb: readonly number[]): string {
  return '#' + rgb.map((c) => c.toString(16).padStart(2, '0')).join('').toUpperCase();
}

interface Entry {
  rgb: [number, number, number];
  lab: [number, number, number];
  weight: number;
}

const dist2 = (p: readonly number[], q: readonly number[]) =>
  (p[0] - q[0]) ** 2 + (p[1] - q[1]) ** 2 + (p[2] - q[2]) ** 2;

function nearest(lab: readonly number[], centres: readonly (readonly number[])[]): [number, number] {
  let best = 0;
  let bestD = Infinity;
  for (let i = 0; i < centres.length; i++) {
    const d = dist2(lab, centres[i]);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return [best, bestD];
}

function histogram(rgba: ArrayLike<number>): Entry[] {
  const index = new Map<number, Entry>();
  const order: Entry[] = [];
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    const a = rgba[i + 3];
    if (a === 0) continue;
    const key = (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2];
    let e = index.get(key);
    if (!e) {
      const rgb: [number, number, number] = [rgba[i], rgba[i + 1], rgba[i + 2]];
      e = { rgb, lab: toOklab(...rgb), weight: 0 };
      index.set(key, e);
      order.push(e);
    }
    e.weight += a;
  }
  return order;
}

export function extractPalette(rgba: ArrayLike<number>): PaletteSwatch[] {
  const colours = histogram(rgba);
  if (colours.length === 0) return [];
  let total = 0;
  let heaviest = colours[0];
  for (const c of colours) {
    total += c.weight;
    if (c.weight > heaviest.weight) heaviest = c;
  }

  const centres: number[][] = [[...heaviest.lab]];
  while (centres.length < MAX_COLOURS) {
    let pick: Entry | null = null;
    let pickScore = -Infinity;
    for (const c of colours) {
      const d = nearest(c.lab, centres)[1];
      if (d < MIN_SEED_DISTANCE_SQ) continue;
      const score = d * Math.sqrt(c.weight);
      if (score > pickScore) {
        pickScore = score;
        pick = c;
      }
    }
    if (!pick) break;
    centres.push([...pick.lab]);
  }

  for (let round = 0; round < MAX_ROUNDS; round++) {
    const sums = centres.map(() => [0, 0, 0, 0]);
    for (const c of colours) {
      const s = sums[nearest(c.lab, centres)[0]];
      s[0] += c.lab[0] * c.weight;
      s[1] += c.lab[1] * c.weight;
      s[2] += c.lab[2] * c.weight;
      s[3] += c.weight;
    }
    let moved = 0;
    sums.forEach((s, i) => {
      if (s[3] === 0) return;
      const next = [s[0] / s[3], s[1] / s[3], s[2] / s[3]];
      moved += dist2(next, centres[i]);
      centres[i] = next;
    });
    if (moved < SETTLED) break;
  }

  const weights = centres.map(() => 0);
  const reps: (Entry | null)[] = centres.map(() => null);
  const repD = centres.map(() => Infinity);
  for (const c of colours) {
    const [i] = nearest(c.lab, centres);
    weights[i] += c.weight;
    const d = dist2(c.lab, centres[i]);
    if (d < repD[i]) {
      repD[i] = d;
      reps[i] = c;
    }
  }

  return centres
    .map((_, i) => i)
    .filter((i) => reps[i] !== null)
    .sort((x, y) => weights[y] - weights[x] || x - y)
    .map((i) => {
      const rgb = [...reps[i]!.rgb] as [number, number, number];
      return { rgb, hex: hexOf(rgb), coverage: weights[i] / total };
    });
}
