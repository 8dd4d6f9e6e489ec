// What the guides overlay draws for its settings and the analysis answer,
// and the settings it keeps in local storage.
import { readText, STORAGE_KEYS, writeText } from '../../lib/settings';
import type { CompositionOption, CompositionResult, ResultMode } from './analysis';
import {
  DEFAULT_PLACEMENT,
  SHAPES,
  dividingLines,
  flipPoints,
  placeSpiral,
  scalePoints,
  type Point,
  type SpiralPlacement,
} from './geometry';

export type ChosenMode = 'auto' | 'halves' | 'thirds' | 'golden' | 'spiral' | 'elbow' | 'curve' | 'triangle' | 'diagonal' | 'off';
export type EffectiveMode = ResultMode | 'off';
export type Strength = 'soft' | 'standard' | 'strong';

export const MODE_BUTTONS: readonly { mode: ChosenMode; label: string }[] = [
  { mode: 'auto', label: '自动分析' },
  { mode: 'halves', label: '二分线' },
  { mode: 'thirds', label: '三分线' },
  { mode: 'golden', label: '黄金分割' },
  { mode: 'spiral', label: '黄金螺旋' },
  { mode: 'elbow', label: 'L 形' },
  { mode: 'curve', label: 'S 形' },
  { mode: 'triangle', label: '三角形' },
  { mode: 'diagonal', label: '对角线' },
  { mode: 'off', label: '关闭构图线' },
];

export const MODE_LABELS: Record<string, string> = {
  ...Object.fromEntries(MODE_BUTTONS.map((b) => [b.mode, b.label])),
  frame: '框景',
  uncertain: '构图待确认',
};

export const STRENGTHS: readonly { value: Strength; label: string }[] = [
  { value: 'soft', label: '淡' },
  { value: 'standard', label: '标准' },
  { value: 'strong', label: '强' },
];

export const parseChosenMode = (t: string | null): ChosenMode =>
  MODE_BUTTONS.some((b) => b.mode === t) ? (t as ChosenMode) : 'off';
export const parseStrength = (t: string | null): Strength =>
  t === 'soft' || t === 'strong' || t === 'standard' ? t : 'standard';

export const readChosenMode = () => parseChosenMode(readText(STORAGE_KEYS.composition));
export const writeChosenMode = (m: ChosenMode) => writeText(STORAGE_KEYS.composition, m);
export const readStrength = () => parseStrength(readText(STORAGE_KEYS.compositionStrength));
export const writeStrength = (s: Strength) => writeText(STORAGE_KEYS.compositionStrength, s);
export const introSeen = () => !!readText(STORAGE_KEYS.compositionIntro);
export const markIntroSeen = () => writeText(STORAGE_KEYS.compositionIntro, 'seen');
export const customGuidesKey = (assetPath: string) => STORAGE_KEYS.customGuidesPrefix + assetPath;

export type AnalysisState = 'pending' | 'failed' | CompositionResult;

export interface EffectiveInput {
  active: boolean;
  chosen: ChosenMode;
  analysis: AnalysisState;
  override: CompositionOption | null;
  userFlipX: boolean;
  userFlipY: boolean;
  width: number;
  height: number;
}

export interface EffectiveGuides {
  mode: EffectiveMode;
  result: CompositionResult | CompositionOption | null;
  flipX: boolean;
  flipY: boolean;
  placement: SpiralPlacement;
  lines: Point[][];
  shape: Point[] | null;
  spiralDivisions: Point[][];
  framing: Point[][];
}

const LINE_MODES = new Set(['halves', 'thirds', 'golden']);
const SHAPE_MODES = new Set(['diagonal', 'triangle', 'elbow', 'curve']);

export const isShapeMode = (m: EffectiveMode) => SHAPE_MODES.has(m) || m === 'spiral';

export function effectiveGuides(i: EffectiveInput): EffectiveGuides {
  const answer = typeof i.analysis === 'object' ? i.analysis : null;
  const result = i.override ?? answer;
  const mode: EffectiveMode = !i.active ? 'off' : i.chosen === 'auto' ? (result?.mode ?? 'uncertain') : i.chosen;
  const source = i.chosen === 'auto' ? result : mode === 'spiral' ? (answer?.spiral ?? null) : null;
  const flipX = i.userFlipX !== !!source?.flipX;
  const flipY = i.userFlipY !== !!source?.flipY;
  const placement = source?.placement ?? DEFAULT_PLACEMENT;
  const { width: w, height: h } = i;
  const out: EffectiveGuides = { mode, result, flipX, flipY, placement, lines: [], shape: null, spiralDivisions: [], framing: [] };
  if (LINE_MODES.has(mode)) out.lines = dividingLines(mode as 'halves', w, h);
  else if (SHAPE_MODES.has(mode)) out.shape = flipPoints(scalePoints(SHAPES[mode as 'diagonal'], w, h), w, h, flipX, flipY);
  else if (mode === 'spiral') {
    const placed = placeSpiral(w, h, placement);
    out.shape = flipPoints(placed.curve, w, h, flipX, flipY);
    out.spiralDivisions = placed.divisions.map((d) => flipPoints(d, w, h, flipX, flipY));
  } else if (mode === 'frame' && answer) out.framing = answer.framing.map((o) => o.map((p) => ({ x: p.x * w, y: p.y * h })));
  return out;
}

// The toggle's text.
export function toggleText(active: boolean, chosen: ChosenMode, effective: EffectiveMode): string {
  if (!active || chosen === 'off') return '构图';
  if (chosen === 'auto') return '自动 · ' + MODE_LABELS[effective];
  return MODE_LABELS[chosen];
}
