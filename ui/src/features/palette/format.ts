// The texts a palette swatch shows, copies and announces.
import type { PaletteSwatch } from './extract';

const PERCENT = new Intl.NumberFormat('zh-CN', { style: 'percent', maximumFractionDigits: 1 });

export function coverageText(coverage: number): string {
  return coverage < 0.001 ? '<0.1%' : PERCENT.format(coverage);
}

export const rgbText = (s: PaletteSwatch) => s.rgb.join(' / ');
export const rgbTooltip = (s: PaletteSwatch) => 'RGB ' + s.rgb.join(', ');
export const swatchTooltip = (s: PaletteSwatch) => '复制 ' + s.hex;

export const swatchLabel = (s: PaletteSwatch) =>
  `复制 ${s.hex}，RGB ${s.rgb.join('、')}，覆盖 ${coverageText(s.coverage)}`;

export const copyStatus = (hex: string, ok: boolean) => (ok ? '已复制 ' : '无法复制 ') + hex;

export type PaletteState = 'waiting' | 'unavailable' | 'pending' | 'empty' | 'colours';

export const PALETTE_STATUS: Record<Exclude<PaletteState, 'colours'>, string> = {
  waiting: '等待图像载入…',
  unavailable: '图像不可用',
  pending: '分析图像颜色…',
  empty: '图像没有可见像素',
};

// What the panel shows for its inputs and the latest answer it holds.
export function paletteState(
  sourceUrl: string | undefined,
  loading: boolean,
  answer: { url: string; colours: PaletteSwatch[] | null } | null,
): PaletteState {
  const mine = answer && sourceUrl !== undefined && answer.url === sourceUrl ? answer : null;
  if (mine && mine.colours && mine.colours.length > 0) return 'colours';
  if (loading) return 'waiting';
  if (sourceUrl === undefined) return 'unavailable';
  if (!mine) return 'pending';
  return mine.colours === null ? 'unavailable' : 'empty';
}
