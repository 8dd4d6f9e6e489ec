// The guide exports: an SVG drawing and OBJ line sets, saved through the web
// view's download of an object URL (the shell never overwrites a file).
import type { Point } from './geometry';
import type { GuideGroup, GuideStroke } from './guides';

export type ExportKind = 'svg' | 'plane' | 'ground';

const SUFFIX: Record<ExportKind, string> = { svg: 'guides.svg', plane: 'guides.obj', ground: 'ground.obj' };
const GROUPS: readonly GuideGroup[] = ['composition', 'perspective', 'custom'];

export function exportFileName(itemName: string, kind: ExportKind): string {
  // eslint-disable-next-line no-control-regex
  const clean = Array.from(itemName.replace(/[<>:"/\\|?*\u0000-\u001f]/g, '_')).slice(0, 100).join('');
  return `${clean || 'Kavix'}-${SUFFIX[kind]}`;
}

const num = (v: number) => String(v);
const coord = (v: number) => v.toFixed(3);

export function svgText(strokes: readonly GuideStroke[], width: number, height: number): string {
  const s = 0.0018 * Math.max(width, height);
  let left = 0;
  let top = 0;
  let right = width;
  let bottom = height;
  for (const st of strokes)
    for (const p of st.points) {
      left = Math.min(left, Math.floor(p.x));
      top = Math.min(top, Math.floor(p.y));
      right = Math.max(right, Math.ceil(p.x));
      bottom = Math.max(bottom, Math.ceil(p.y));
    }
  const w = right - left;
  const h = bottom - top;
  const path = (st: GuideStroke) => {
    const d = st.points.map((p, i) => `${i === 0 ? 'M' : 'L'}${coord(p.x)} ${coord(p.y)}`).join(' ');
    let attrs = `d="${d}"`;
    if (st.dashed) attrs += ` stroke-dasharray="${num(5 * s)} ${num(3 * s)}"`;
    if (st.subtle) attrs += ' opacity="0.42"';
    return `<path ${attrs}/>`;
  };
  const lines = [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${num(w)}" height="${num(h)}" viewBox="${num(left)} ${num(top)} ${num(w)} ${num(h)}" fill="none" stroke="#eeeeee" stroke-width="${num(s)}" stroke-linecap="round" stroke-linejoin="round">`,
  ];
  for (const group of GROUPS) {
    const mine = strokes.filter((st) => st.group === group);
    if (mine.length === 0) {
      lines.push('');
      continue;
    }
    const paths = mine.map(path).join('');
    lines.push(`<g id="${group}"><g stroke="#181818" stroke-width="${num(2.2 * s)}">${paths}</g>${paths}</g>`);
  }
  lines.push('</svg>');
  return lines.join('\n') + '\n';
}

export type Mapping = (p: Point) => [number, number, number] | null;

export function planeMapping(width: number, height: number): Mapping {
  const m = Math.max(width, height);
  return (p) => [(p.x - width / 2) / m, (height / 2 - p.y) / m, 0];
}

const OBJ_NOTE: Record<'plane' | 'ground', string> = {
  plane: 'Reference image XY plane, Z=0. Centre is origin, +Y up, longest image edge is one unit.',
  ground: 'Ground projection, Y=0 and camera height=1. Orthogonal vanishing directions, principal point at image centre.',
};

// Null when not one vertex would be written: there is no file to save.
export function objText(
  strokes: readonly GuideStroke[],
  width: number,
  height: number,
  kind: 'plane' | 'ground',
  map: Mapping,
): string | null {
  const lines = ['# Kavix composition guides', '# ' + OBJ_NOTE[kind], `# Image ${width} x ${height}`, 'o kavix_guides'];
  let next = 1;
  for (const st of strokes) {
    const runs: [number, number, number][][] = [[]];
    for (const p of st.points) {
      const v = map(p);
      if (v) runs[runs.length - 1].push(v);
      else if (runs[runs.length - 1].length > 0) runs.push([]);
    }
    for (const run of runs) {
      if (run.length < 2) continue;
      lines.push('g ' + st.group);
      const ids: number[] = [];
      for (const v of run) {
        lines.push('v ' + v.map((c) => c.toFixed(6)).join(' '));
        ids.push(next++);
      }
      lines.push('l ' + ids.join(' '));
    }
  }
  return next === 1 ? null : lines.join('\n') + '\n';
}

export const EXPORT_LIFETIME_MS = 30_000;

export function downloadText(text: string, type: string, fileName: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), EXPORT_LIFETIME_MS);
}
