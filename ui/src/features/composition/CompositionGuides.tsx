// Composition guides over the viewer's image: the analysed or chosen guide,
// perspective marking, hand-drawn lines kept per item, and their exports.
// The plane is drawn once in image pixels and moves with the image.
import { useEffect, useMemo, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from 'react';
import { readText, writeText } from '../../lib/settings';
import { imageSamples } from '../palette/sampleCache';
import type { CompositionOption } from './analysis';
import { downloadText, exportFileName, objText, planeMapping, svgText, type ExportKind } from './exports';
import type { Point } from './geometry';
import {
  MAX_CUSTOM_GUIDES,
  extensionSegments,
  finishDrag,
  groundProjection,
  guideList,
  horizonPoints,
  lineAcross,
  lineGroups,
  markPoint,
  parseCustomGuides,
  pushUndo,
  type CustomGuide,
  type Direction,
  type GuideDrag,
  type PerspectiveSet,
  type Segment,
} from './guides';
import {
  MODE_BUTTONS,
  MODE_LABELS,
  STRENGTHS,
  customGuidesKey,
  effectiveGuides,
  introSeen,
  isShapeMode,
  markIntroSeen,
  readChosenMode,
  readStrength,
  toggleText,
  writeChosenMode,
  writeStrength,
  type AnalysisState,
  type ChosenMode,
  type Strength,
} from './model';
import { analyse } from './runAnalysis';
import './composition.css';

export interface CompositionGuidesProps {
  sourceUrl: string;
  assetPath: string;
  name: string;
  width: number;
  height: number;
  imageStyle?: CSSProperties;
  fullscreen: boolean;
  active: boolean;
  onActiveChange: (active: boolean) => void;
}

const MSG = {
  unstable: '有一组线没有稳定交点，请沿同一方向选边。',
  drawHelp: '沿同方向拖出两条边，自动延长到消失点。',
  full: `每张图片最多支持 ${MAX_CUSTOM_GUIDES} 条自绘参考线。`,
  unsaved: '这次修改暂时无法保存，可先导出参考线。',
  noGround: '地平线以下没有可投影的完整参考线。',
};

interface Drag extends GuideDrag {
  end: 0 | 1;
  pointerId: number;
}

const uuid = () =>
  typeof crypto !== 'undefined' && 'randomUUID' in crypto
    ? crypto.randomUUID()
    : 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
        const r = (Math.random() * 16) | 0;
        return (c === 'x' ? r : (r & 3) | 8).toString(16);
      });

const pathOf = (pts: readonly Point[]) => pts.map((p, i) => `${i ? 'L' : 'M'}${p.x} ${p.y}`).join(' ');

function Strokes({ paths, className }: { paths: Point[][]; className?: string }) {
  if (paths.length === 0) return null;
  return (
    <g className={className}>
      <g className="composition-plane__outline">
        {paths.map((p, i) => (
          <path key={i} d={pathOf(p)} />
        ))}
      </g>
      <g className="composition-plane__line">
        {paths.map((p, i) => (
          <path key={i} d={pathOf(p)} />
        ))}
      </g>
    </g>
  );
}

export function CompositionGuides(props: CompositionGuidesProps) {
  const { sourceUrl, assetPath, name, width, height, imageStyle, fullscreen, active, onActiveChange } = props;
  const [chosen, setChosen] = useState<ChosenMode>(readChosenMode);
  const [analysis, setAnalysis] = useState<AnalysisState>('pending');
  const [override, setOverride] = useState<CompositionOption | null>(null);
  const [userFlip, setUserFlip] = useState({ x: false, y: false });
  const [menuOpen, setMenuOpen] = useState(false);
  const [introDue, setIntroDue] = useState(() => !introSeen());
  const [strength, setStrength] = useState<Strength>(readStrength);
  const [marking, setMarking] = useState({ remaining: 0, points: [] as Point[], message: '' });
  const [sets, setSets] = useState<PerspectiveSet[]>([]);
  const [drawing, setDrawing] = useState(false);
  const [newDirection, setNewDirection] = useState<Direction | null>(null);
  const [extend, setExtend] = useState(true);
  const [exportStatus, setExportStatus] = useState('');
  const [guides, setGuides] = useState<CustomGuide[]>(() => parseCustomGuides(readText(customGuidesKey(assetPath))));
  const [selected, setSelected] = useState<string | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [editorMessage, setEditorMessage] = useState('');
  const [undo, setUndo] = useState<CustomGuide[][]>([]);
  const planeRef = useRef<SVGSVGElement>(null);

  const isMarking = marking.remaining > 0;
  const interactive = !fullscreen && (isMarking || drawing);
  const wantsAnalysis = active && (chosen === 'auto' || chosen === 'spiral');

  useEffect(() => {
    if (!wantsAnalysis) return;
    const ctl = new AbortController();
    imageSamples
      .get(sourceUrl)
      .then((s) => analyse(s, ctl.signal))
      .then(
        (r) => !ctl.signal.aborted && setAnalysis(r),
        () => !ctl.signal.aborted && setAnalysis('failed'),
      );
    return () => ctl.abort();
  }, [sourceUrl, wantsAnalysis]);

  const eff = useMemo(
    () =>
      effectiveGuides({ active, chosen, analysis, override, userFlipX: userFlip.x, userFlipY: userFlip.y, width, height }),
    [active, chosen, analysis, override, userFlip, width, height],
  );

  // Hand-drawn lines with the one being dragged last, at its live position,
  // so it is drawn over the others and its handles stay on top.
  const liveGuides = useMemo(() => {
    if (!drag) return guides;
    const g: CustomGuide = { id: drag.id, line: drag.line, ...(drag.direction ? { direction: drag.direction } : {}) };
    return [...guides.filter((x) => x.id !== drag.id), g];
  }, [guides, drag]);

  const groups = useMemo(() => (active && extend ? lineGroups(liveGuides, width, height) : []), [active, extend, liveGuides, width, height]);
  const extensions = useMemo(() => groups.flatMap((g) => (g.vanishing ? extensionSegments(g.lines, g.vanishing) : [])), [groups]);
  const vps = useMemo(() => horizonPoints(groups, sets), [groups, sets]);
  const horizon = vps.length >= 2 ? lineAcross(vps[0], vps[1], width, height) : null;
  const ground = useMemo(() => (vps.length >= 2 ? groundProjection(vps[0], vps[1], width, height) : null), [vps, width, height]);

  const strokes = useMemo(
    () =>
      guideList({
        width,
        height,
        composition: eff.shape ? [eff.shape] : [...eff.lines, ...eff.framing],
        spiralDivisions: eff.spiralDivisions,
        sets,
        horizon,
        extensions,
        custom: guides,
      }),
    [eff, sets, horizon, extensions, guides, width, height],
  );

  // Leaving drawing mode drops a drag in progress: its release stores nothing.
  const endDrawing = () => {
    setDrawing(false);
    setDrag(null);
  };

  const endMarkingAndDrawing = () => {
    setMarking({ remaining: 0, points: [], message: '' });
    endDrawing();
    setEditorMessage('');
  };

  // Escape goes to the overlay first while it has something open.
  const escapeRef = useRef<() => boolean>(() => false);
  escapeRef.current = () => {
    if (fullscreen || !(menuOpen || isMarking || drawing)) return false;
    if (menuOpen) setMenuOpen(false);
    else endMarkingAndDrawing();
    return true;
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.repeat) return;
      if (!escapeRef.current()) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  if (!(width > 0 && height > 0)) return null;

  const saveGuides = (next: CustomGuide[]) => {
    setGuides(next);
    if (writeText(customGuidesKey(assetPath), JSON.stringify(next))) setEditorMessage('');
    else setEditorMessage(MSG.unsaved);
  };
  const change = (next: CustomGuide[]) => {
    setUndo((u) => pushUndo(u, guides));
    saveGuides(next);
  };

  const chooseMode = (mode: ChosenMode) => {
    onActiveChange(mode !== 'off');
    if (mode === 'off') endMarkingAndDrawing();
    setChosen(mode);
    setOverride(null);
    setUserFlip({ x: false, y: false });
    writeChosenMode(mode);
    setMenuOpen(false);
  };

  const startMarking = (count: number) => {
    if (count > 0) onActiveChange(true);
    setMenuOpen(false);
    setDrawing(false);
    setDrag(null);
    setSets([]);
    setMarking({ remaining: count, points: [], message: '' });
  };

  const toImage = (e: { clientX: number; clientY: number }): Point | null => {
    const svg = planeRef.current;
    const m = svg?.getScreenCTM();
    if (!svg || !m) return null;
    const p = new DOMPoint(e.clientX, e.clientY).matrixTransform(m.inverse());
    return { x: p.x, y: p.y };
  };
  const inside = (p: Point) => p.x >= 0 && p.y >= 0 && p.x <= width && p.y <= height;
  const clampToImage = (p: Point): Point => ({ x: Math.min(width, Math.max(0, p.x)), y: Math.min(height, Math.max(0, p.y)) });
  const asFraction = (p: Point): Point => ({ x: p.x / width, y: p.y / height });

  const onPlaneDown = (e: ReactPointerEvent<SVGSVGElement>) => {
    if (e.button !== 0 || !interactive) return;
    const p = toImage(e);
    if (!p || !inside(p)) return;
    e.preventDefault();
    if (isMarking) {
      const step = markPoint(marking, p, width, height);
      if (step.set) setSets((s) => [...s, step.set!]);
      setMarking(step.marking);
      return;
    }
    if (drag) return;
    const target = e.target as Element;
    const hitId = target.getAttribute('data-guide-id');
    const handle = target.getAttribute('data-guide-end');
    if (hitId && handle !== null && hitId === selected) {
      const g = guides.find((x) => x.id === hitId);
      if (!g) return;
      e.currentTarget.setPointerCapture(e.pointerId);
      setDrag({ id: g.id, end: handle === '1' ? 1 : 0, pointerId: e.pointerId, moved: false, line: g.line, direction: g.direction, isNew: false });
      return;
    }
    if (hitId) {
      setSelected(hitId);
      return;
    }
    if (guides.length >= MAX_CUSTOM_GUIDES) {
      setEditorMessage(MSG.full);
      return;
    }
    const id = uuid();
    const f = asFraction(p);
    setSelected(id);
    e.currentTarget.setPointerCapture(e.pointerId);
    setDrag({ id, end: 1, pointerId: e.pointerId, moved: false, line: [f, f], direction: newDirection ?? undefined, isNew: true });
  };

  const onPlaneMove = (e: ReactPointerEvent<SVGSVGElement>) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    const p = toImage(e);
    if (!p) return;
    const f = asFraction(clampToImage(p));
    const line: [Point, Point] = drag.end === 0 ? [f, drag.line[1]] : [drag.line[0], f];
    setDrag({ ...drag, line, moved: true });
  };

  const onPlaneUp = (e: ReactPointerEvent<SVGSVGElement>) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    setDrag(null);
    const next = finishDrag(guides, drag);
    if (next) change(next);
  };

  const exportAs = (kind: ExportKind) => {
    const text =
      kind === 'svg'
        ? svgText(strokes, width, height)
        : objText(strokes, width, height, kind, kind === 'plane' ? planeMapping(width, height) : ground!);
    if (text === null) {
      setExportStatus(MSG.noGround);
      return;
    }
    downloadText(text, kind === 'svg' ? 'image/svg+xml' : 'text/plain', exportFileName(name, kind));
    setExportStatus(`已发起 ${kind === 'svg' ? 'SVG' : 'OBJ'} 导出。`);
  };

  const showPlane = active && (strokes.length > 0 || interactive);
  const hasUnstableGroup = groups.some((g) => g.vanishing === null);
  const storedSelection = guides.some((g) => g.id === selected);
  const showIntro = active && introDue && !isMarking && !drawing && !menuOpen;
  const markers: Point[] = [...marking.points, ...sets.map((s) => s.vanishing), ...groups.flatMap((g) => (g.vanishing ? [g.vanishing] : []))];
  const markingLine = marking.points.length >= 2 ? lineAcross(marking.points[0], marking.points[1], width, height) : null;
  const perspectiveLines = [
    ...sets.flatMap((s) => s.lines.map(([a, b]) => lineAcross(a, b, width, height))).filter((x): x is Segment => x !== null),
    ...(markingLine ? [markingLine] : []),
  ];
  const markerRadius = 0.003 * Math.max(width, height);
  const pixel = (g: CustomGuide) => g.line.map((p) => ({ x: p.x * width, y: p.y * height }));
  const effectiveLabel = eff.result ? MODE_LABELS[eff.result.mode] : MODE_LABELS[eff.mode];

  const toggleMenu = () => {
    if (!menuOpen && showIntro) {
      setIntroDue(false);
      markIntroSeen();
    }
    setMenuOpen((o) => !o);
  };

  return (
    <>
      {showPlane && (
        <svg
          ref={planeRef}
          className={'composition-plane' + (interactive ? ' is-interactive' : '')}
          style={imageStyle}
          viewBox={`0 0 ${width} ${height}`}
          width={width}
          height={height}
          data-composition-grid={eff.mode}
          data-guide-strength={strength}
          {...(interactive ? { 'data-viewer-guide-interactive': '' } : {})}
          onPointerDown={onPlaneDown}
          onPointerMove={onPlaneMove}
          onPointerUp={onPlaneUp}
          onPointerCancel={() => setDrag(null)}
          onLostPointerCapture={() => setDrag(null)}
        >
          <Strokes paths={eff.lines} />
          <Strokes paths={eff.shape ? [eff.shape] : []} />
          <Strokes paths={eff.spiralDivisions} className="composition-plane__divisions" />
          <Strokes paths={eff.framing} />
          <Strokes paths={perspectiveLines} />
          <Strokes paths={horizon ? [horizon] : []} className="composition-plane__dashed" />
          <Strokes paths={extensions} className="composition-plane__dashed" />
          <g className="composition-plane__markers">
            {markers.map((p, i) => (
              <circle key={i} cx={p.x} cy={p.y} r={markerRadius} />
            ))}
          </g>
          <Strokes paths={liveGuides.map(pixel)} className="composition-plane__custom" />
          {drawing && !fullscreen && (
            <g className="composition-plane__hits">
              {liveGuides.map((g) => {
                const [a, b] = pixel(g);
                return <line key={g.id} data-guide-id={g.id} x1={a.x} y1={a.y} x2={b.x} y2={b.y} />;
              })}
              {liveGuides
                .filter((g) => g.id === selected)
                .flatMap((g) =>
                  pixel(g).map((p, end) => (
                    <circle key={end} className="composition-plane__handle" data-guide-id={g.id} data-guide-end={end} cx={p.x} cy={p.y} r={markerRadius * 2.5} />
                  )),
                )}
            </g>
          )}
        </svg>
      )}
      {!fullscreen && (
        <div className="composition-controls" data-viewer-guide-interactive="">
          {showIntro && (
            <div className="composition-intro" role="note">
              <span>「构图」可查看分析结果、自绘并导出参考线。</span>
              <button
                type="button"
                className="text-btn"
                onClick={() => {
                  setIntroDue(false);
                  markIntroSeen();
                }}
              >
                知道了
              </button>
            </div>
          )}
          {isMarking && (
            <div className="composition-help">
              <span>{marking.message || `在同方向的两条边上依次点击端点 · ${marking.points.length}/4`}</span>
              <button type="button" className="text-btn" onClick={endMarkingAndDrawing}>
                结束标记
              </button>
            </div>
          )}
          {drawing && (
            <div className="composition-help">
              <span>{editorMessage || (hasUnstableGroup ? MSG.unstable : MSG.drawHelp)}</span>
              <label>
                新线方向
                <select value={newDirection ?? ''} onChange={(e) => setNewDirection(e.target.value ? (Number(e.target.value) as Direction) : null)}>
                  <option value="">自动归组</option>
                  {[1, 2, 3].map((d) => (
                    <option key={d} value={d}>{`方向 ${d}`}</option>
                  ))}
                </select>
              </label>
              {selected && (
                <button
                  type="button"
                  className="text-btn"
                  onClick={() => {
                    const g = guides.find((x) => x.id === selected);
                    if (!g || (g.direction ?? null) === newDirection) return;
                    const next: CustomGuide = { id: g.id, line: g.line, ...(newDirection ? { direction: newDirection } : {}) };
                    change(guides.map((x) => (x.id === g.id ? next : x)));
                  }}
                >
                  分配选中线
                </button>
              )}
              <button
                type="button"
                className="text-btn"
                disabled={undo.length === 0}
                onClick={() => {
                  const prev = undo[undo.length - 1];
                  setUndo(undo.slice(0, -1));
                  saveGuides(prev);
                  setSelected(null);
                }}
              >
                撤销
              </button>
              <button
                type="button"
                className="text-btn"
                disabled={!storedSelection}
                onClick={() => {
                  change(guides.filter((g) => g.id !== selected));
                  setSelected(null);
                }}
              >
                删除选中
              </button>
              <button type="button" className="text-btn" onClick={endDrawing}>
                完成
              </button>
            </div>
          )}
          <button
            type="button"
            className={'composition-toggle' + (showIntro ? ' is-highlighted' : '') + (active ? ' is-active' : '')}
            title="构图工具"
            aria-label="构图工具"
            aria-expanded={menuOpen}
            onClick={toggleMenu}
          >
            {toggleText(active, chosen, eff.mode)}
          </button>
          {menuOpen && (
            <div className="composition-menu" role="menu">
              {active && chosen === 'auto' && (
                <div className="composition-menu__analysis">
                  <strong>{effectiveLabel}</strong>
                  <p>
                    {eff.result
                      ? eff.result.reason
                      : analysis === 'failed'
                        ? '暂时无法读取图像，可以手动选择参考线。'
                        : '正在分析画面结构…'}
                  </p>
                  {typeof analysis === 'object' && (
                    <div className="composition-menu__options">
                      {(analysis.mode === 'uncertain' ? analysis.options : [analysis as CompositionOption, ...analysis.options]).map((o) => (
                        <button
                          key={o.mode}
                          type="button"
                          title={o.reason}
                          aria-pressed={eff.mode === o.mode}
                          onClick={() => {
                            setOverride(o === analysis ? null : o);
                            setUserFlip({ x: false, y: false });
                          }}
                        >
                          {MODE_LABELS[o.mode]}
                        </button>
                      ))}
                    </div>
                  )}
                </div>
              )}
              <div className="composition-menu__modes">
                {MODE_BUTTONS.map((b) => (
                  <button
                    key={b.mode}
                    type="button"
                    aria-pressed={b.mode === 'off' ? !active : active && chosen === b.mode}
                    onClick={() => chooseMode(b.mode)}
                  >
                    {b.label}
                  </button>
                ))}
              </div>
              {isShapeMode(eff.mode) && (
                <div className="composition-menu__row">
                  <button type="button" aria-pressed={eff.flipX} onClick={() => setUserFlip((f) => ({ ...f, x: !f.x }))}>
                    左右翻转
                  </button>
                  <button type="button" aria-pressed={eff.flipY} onClick={() => setUserFlip((f) => ({ ...f, y: !f.y }))}>
                    上下翻转
                  </button>
                </div>
              )}
              <div className="composition-menu__row">
                <span>线条强度</span>
                {STRENGTHS.map((s) => (
                  <button
                    key={s.value}
                    type="button"
                    aria-pressed={strength === s.value}
                    onClick={() => {
                      setStrength(s.value);
                      writeStrength(s.value);
                    }}
                  >
                    {s.label}
                  </button>
                ))}
              </div>
              <div className="composition-menu__row">
                <button
                  type="button"
                  onClick={() => {
                    setMarking({ remaining: 0, points: [], message: '' });
                    onActiveChange(true);
                    setDrawing(true);
                    setMenuOpen(false);
                  }}
                >
                  绘制参考线
                </button>
                {!active && guides.length > 0 && (
                  <button
                    type="button"
                    onClick={() => {
                      setChosen('off');
                      onActiveChange(true);
                      setMenuOpen(false);
                    }}
                  >
                    显示自绘线
                  </button>
                )}
                {guides.length >= 2 && (
                  <button type="button" aria-pressed={extend} onClick={() => setExtend((x) => !x)}>
                    延长自绘线
                  </button>
                )}
              </div>
              <div className="composition-menu__row">
                <button type="button" onClick={() => startMarking(1)}>
                  一点透视
                </button>
                <button type="button" onClick={() => startMarking(2)}>
                  两点透视
                </button>
                <button type="button" onClick={() => startMarking(3)}>
                  三点透视
                </button>
                {sets.length > 0 && (
                  <button type="button" onClick={() => startMarking(0)}>
                    清除透视线
                  </button>
                )}
              </div>
              {strokes.length > 0 && (
                <div className="composition-menu__row">
                  <button type="button" onClick={() => exportAs('svg')}>
                    导出 SVG
                  </button>
                  <button type="button" onClick={() => exportAs('plane')}>
                    导出图像平面 OBJ
                  </button>
                  {ground && (
                    <button type="button" title="按正交消失方向和单位相机高度投影到地面" onClick={() => exportAs('ground')}>
                      导出透视地面 OBJ
                    </button>
                  )}
                  {exportStatus && <p className="composition-menu__status">{exportStatus}</p>}
                </div>
              )}
            </div>
          )}
        </div>
      )}
    </>
  );
}
