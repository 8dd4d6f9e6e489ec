import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent } from 'react';
import { thumbnailUrl } from '../../lib/helpers';
import type { LayoutMode } from '../../lib/settings';
import type { ItemListEntry } from '../../lib/types';
import { useLatest } from '../../lib/hooks/useLatest';
import { ItemCard, OPEN_HINT, type CardHandlers } from './ItemCard';
import {
  buildVisibilityIndex,
  computeGridLayout,
  drawShift,
  entryAt,
  GRID_GAP,
  inViewport,
  layoutTop,
  MAX_CANVAS_HEIGHT,
  mayFetchThumb,
  OVERSCAN,
  queryBand,
  scrollScale,
  showsEmptyText,
} from './layout';
import { boxedItems, edgeScrollStep, intersects, marqueeRect, movedFarEnough, type MarqueeDrag, type MarqueeRect } from './marquee';
import './grid.css';

export interface ItemGridProps {
  items: readonly ItemListEntry[];
  columnWidth: number;
  thumbBase: string;
  libraryRoot: string;
  loading: boolean;
  layoutMode: LayoutMode;
  scrollKey: string;
  selectedIds: ReadonlySet<string>;
  onSelect(id: string, mods: { toggle: boolean; range: boolean }): void;
  onBoxSelect(ids: string[], additive: boolean): void;
  onClearSelection(): void;
  // Absent until the viewer and the item menu exist: cards then say so.
  onOpen?: (id: string) => void;
  onOpenContext?: (id: string, at: { x: number; y: number; element: HTMLElement }) => void;
}

interface Metrics {
  width: number;
  clientHeight: number;
  offset: number;
}

export function ItemGrid(props: ItemGridProps) {
  const { items, columnWidth, thumbBase, libraryRoot, loading, layoutMode, scrollKey, selectedIds } = props;
  const scrollRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLDivElement>(null);
  const [metrics, setMetrics] = useState<Metrics>({ width: 0, clientHeight: 0, offset: 0 });
  const [scrollTop, setScrollTop] = useState(0);
  const [rect, setRect] = useState<MarqueeRect | null>(null);

  // Callbacks change on every workspace render; cards get one stable object.
  const latest = useLatest(props);
  const offersOpen = props.onOpen !== undefined;
  const offersMenu = props.onOpenContext !== undefined;
  const handlers = useMemo<CardHandlers>(
    () => ({
      select: (id, mods) => latest.current.onSelect(id, mods),
      open: offersOpen ? (id) => latest.current.onOpen?.(id) : undefined,
      context: offersMenu ? (id, at) => latest.current.onOpenContext?.(id, at) : undefined,
      openHint: OPEN_HINT,
    }),
    [latest, offersOpen, offersMenu],
  );

  const measure = useCallback(() => {
    const area = scrollRef.current;
    const canvas = canvasRef.current;
    if (!area || !canvas) return;
    const next = { width: canvas.clientWidth, clientHeight: area.clientHeight, offset: canvas.offsetTop };
    setMetrics((m) => (m.width === next.width && m.clientHeight === next.clientHeight && m.offset === next.offset ? m : next));
  }, []);

  useLayoutEffect(() => {
    measure();
    const area = scrollRef.current;
    const canvas = canvasRef.current;
    if (!area || !canvas || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(area);
    observer.observe(canvas);
    return () => observer.disconnect();
  }, [measure]);

  const layout = useMemo(
    () => computeGridLayout(items, metrics.width, columnWidth, GRID_GAP, layoutMode),
    [items, metrics.width, columnWidth, layoutMode],
  );
  const index = useMemo(() => buildVisibilityIndex(layout), [layout]);
  const layoutRef = useLatest(layout);
  const scale = scrollScale(layout.height, metrics.clientHeight);
  // For pointer handlers: the draw shift of the committed layout at a scroll position.
  const shiftFor = useLatest({ offset: metrics.offset, scale });
  const shiftAt = useCallback((top: number) => drawShift(top, shiftFor.current.offset, shiftFor.current.scale), [shiftFor]);

  // --- scrolling --------------------------------------------------------------------

  const scrollFrame = useRef(0);
  const drag = useRef<MarqueeDrag | null>(null);
  const edgeFrame = useRef(0);

  const updateRect = useCallback(() => {
    const d = drag.current;
    const area = scrollRef.current;
    const canvas = canvasRef.current;
    if (!d || !d.moved || !area || !canvas) return null;
    const a = area.getBoundingClientRect();
    const c = canvas.getBoundingClientRect();
    const box = { left: a.left + area.clientLeft, top: a.top + area.clientTop, width: area.clientWidth, height: area.clientHeight };
    const next = marqueeRect(d, d.pointerX, d.pointerY, box, c.left, c.top - shiftAt(area.scrollTop));
    setRect(next);
    return next;
  }, [shiftAt]);

  const onScroll = useCallback(() => {
    if (scrollFrame.current) return;
    scrollFrame.current = requestAnimationFrame(() => {
      scrollFrame.current = 0;
      const area = scrollRef.current;
      if (!area) return;
      setScrollTop(area.scrollTop);
      updateRect();
    });
  }, [updateRect]);

  useEffect(() => () => cancelAnimationFrame(scrollFrame.current), []);

  useLayoutEffect(() => {
    const area = scrollRef.current;
    if (area) area.scrollTop = 0;
    setScrollTop(0);
  }, [scrollKey, layoutMode]);

  // --- box selection -----------------------------------------------------------------

  const endDrag = useCallback(() => {
    const d = drag.current;
    drag.current = null;
    cancelAnimationFrame(edgeFrame.current);
    edgeFrame.current = 0;
    const area = scrollRef.current;
    if (d && area?.hasPointerCapture?.(d.id)) area.releasePointerCapture(d.id);
    setRect(null);
  }, []);

  const edgeLoop = useCallback(() => {
    edgeFrame.current = 0;
    const d = drag.current;
    const area = scrollRef.current;
    if (!d || !area) return;
    const top = area.getBoundingClientRect().top + area.clientTop;
    const step = edgeScrollStep(d.pointerY, top, area.clientHeight);
    if (step === 0) return;
    const before = area.scrollTop;
    area.scrollTop = before + step;
    if (area.scrollTop === before) return;
    setScrollTop(area.scrollTop);
    updateRect();
    edgeFrame.current = requestAnimationFrame(edgeLoop);
  }, [updateRect]);

  useEffect(() => endDrag, [endDrag, items, columnWidth, layoutMode, scrollKey, metrics.width]);

  useEffect(() => {
    // Escape ends a box selection before any other key handler sees it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || !drag.current) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      endDrag();
    };
    const onBlur = () => {
      if (drag.current) endDrag();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [endDrag]);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    const area = e.currentTarget;
    if (e.button !== 0 || !e.isPrimary || e.pointerType === 'touch' || drag.current) return;
    if ((e.target as Element).closest('.item-card')) return;
    const a = area.getBoundingClientRect();
    if (e.clientX >= a.left + area.clientLeft + area.clientWidth) return; // the scroll bar
    const canvas = canvasRef.current;
    if (!canvas) return;
    const c = canvas.getBoundingClientRect();
    area.focus({ preventScroll: true });
    area.setPointerCapture(e.pointerId);
    e.preventDefault();
    drag.current = {
      id: e.pointerId,
      startX: e.clientX,
      startY: e.clientY,
      anchorX: e.clientX - c.left,
      anchorY: e.clientY - c.top + shiftAt(area.scrollTop),
      pointerX: e.clientX,
      pointerY: e.clientY,
      additive: e.ctrlKey || e.metaKey,
      moved: false,
    };
  };

  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || e.pointerId !== d.id) return;
    if (!d.moved && !movedFarEnough(d, e.clientX, e.clientY)) return;
    d.moved = true;
    d.pointerX = e.clientX;
    d.pointerY = e.clientY;
    updateRect();
    if (!edgeFrame.current) edgeFrame.current = requestAnimationFrame(edgeLoop);
  };

  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || e.pointerId !== d.id) return;
    if (d.moved) {
      d.pointerX = e.clientX;
      d.pointerY = e.clientY;
      const final = updateRect();
      endDrag();
      if (final) latest.current.onBoxSelect(boxedItems(layoutRef.current, final).map((i) => i.id), d.additive);
    } else {
      endDrag();
      if (!d.additive) latest.current.onClearSelection();
    }
  };

  // --- rendering ---------------------------------------------------------------------

  const viewTop = layoutTop(scrollTop - metrics.offset, scale);
  const viewBottom = viewTop + metrics.clientHeight;
  const shift = drawShift(scrollTop, metrics.offset, scale);
  const band = queryBand(index, layout, viewTop - OVERSCAN, viewBottom + OVERSCAN);
  const list = layoutMode === 'list';

  return (
    <div
      ref={scrollRef}
      className={rect ? 'masonry-scroll is-box-selecting' : 'masonry-scroll'}
      role="region"
      aria-label="素材网格"
      aria-busy={loading}
      tabIndex={0}
      onScroll={onScroll}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={endDrag}
      onLostPointerCapture={() => {
        if (drag.current) endDrag();
      }}
    >
      {loading && <div className="masonry-progress" aria-hidden="true" />}
      <div ref={canvasRef} className="masonry-canvas" style={{ height: items.length > 0 ? Math.min(layout.height, MAX_CANVAS_HEIGHT) : undefined }}>
        {showsEmptyText(items.length, loading) && (
          <div className="masonry-empty">
            <p className="masonry-empty__title">没有匹配的素材</p>
            <p className="masonry-empty__hint">换一个关键词，或切换到其他文件夹。</p>
          </div>
        )}
        {band.map((i) => {
          const e = entryAt(layout, i);
          const id = e.item.id;
          const selected = rect ? intersects(e, rect) || (rect.additive && selectedIds.has(id)) : selectedIds.has(id);
          return (
            <ItemCard
              key={id}
              item={e.item}
              x={e.x}
              y={e.y - shift}
              width={e.width}
              height={e.height}
              list={list}
              selected={selected}
              inView={inViewport(e, viewTop, viewBottom)}
              mayFetch={mayFetchThumb(e, viewTop, viewBottom)}
              thumbUrl={thumbnailUrl(thumbBase, id, libraryRoot)}
              handlers={handlers}
            />
          );
        })}
        {rect && (
          <div
            className="masonry-marquee"
            style={{ left: rect.left, top: rect.top - shift, width: rect.right - rect.left, height: rect.bottom - rect.top }}
          />
        )}
      </div>
    </div>
  );
}
