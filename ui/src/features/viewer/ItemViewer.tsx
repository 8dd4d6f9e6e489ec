// The full-window viewer of one item: the stage with its sources, zoom and
// pan, the top bar, menus, toasts and the information panel.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from 'react';
import type { ItemPatch } from '../../lib/commands';
import { useLatest, useStableCallback } from '../../lib/hooks/useLatest';
import { useOutsideClick } from '../../lib/hooks/useOutsideClick';
import { Icon } from '../../lib/icons';
import { PREFERENCES_CHANGED_EVENT, readPreferences, type ScrollBehavior } from '../../lib/settings';
import type { ItemDetail, ItemListEntry } from '../../lib/types';
import { InfoPanel } from '../inspector/InfoPanel';
import {
  applyFailure,
  displayedUrl,
  fullResolutionUrl,
  itemKind,
  mediaUrls,
  needsFullResolution,
  NO_FAILURES,
  onLoadError,
  trueSize,
  type SourceFailures,
} from './media';
import { ImageNavigator } from './ImageNavigator';
import type { LocalCollection, ViewerPanels } from './panels';
import { entryOf, neighbourId, positionText, titleText } from './viewerModel';
import { BookmarkCover, FailureCard, ModelCover, ViewerThumbnail } from './StageParts';
import { ViewerTopBar } from './ViewerTopBar';
import { ViewerContextMenu } from './ViewerContextMenu';
import { useFullscreen } from './useFullscreen';
import { useViewerActions } from './useViewerActions';
import { useViewerKeys } from './useViewerKeys';
import { useSlideOut } from './useSlideOut';
import { viewerMenuEntries, type MenuEntry } from './viewerMenu';
import { ZoomAnimator } from './ZoomAnimator';
import {
  CENTRE,
  clampOffset,
  clampScale,
  fitScale,
  percentOf,
  rightDragScale,
  rotatedSize,
  stepPercent,
  wheelLogStep,
  wheelPixels,
  type Point,
  type Pose,
  type Size,
} from './zoom';
import './viewer.css';

export interface ViewerItem {
  meta: Record<string, unknown> & Partial<ItemListEntry>;
  filePath?: string | null;
  infoDir?: string;
  fileName?: string | null;
}

export interface ItemViewerProps {
  item: ViewerItem;
  items: readonly ItemListEntry[];
  folderNames: ReadonlyMap<string, string>;
  thumbBase: string;
  libraryRoot: string;
  loading: boolean;
  writing: boolean;
  onClose(): void;
  onNavigate(id: string): void;
  onPatch(id: string, patch: ItemPatch): Promise<boolean>;
  // Absent until the preferences dialog exists: its menu entry says so.
  onOpenPreferences?: () => void;
  localCollection?: LocalCollection;
  // A notice of the window around the viewer, shown as its information
  // toast while the viewer has none of its own.
  notice?: string | null;
  panels?: ViewerPanels;
}

const CHROME_MS = 1100;
const NOTICE_MS = 2200;
const ERROR_MS = 4200;
const UPGRADE_DELAY_MS = 600;
const DRAG_THRESHOLD = 3;
const DOUBLE_CLICK_GUARD_MS = 300;
const INERTIA_TAU = 95;
const INERTIA_MS = 320;
const INERTIA_MIN_SPEED = 0.035;
const INERTIA_LAST_MOVE_MS = 85;
const PAGING_WHEEL_MS = 50;

interface LoadRecord {
  url: string;
  natural: Size | null;
  failed: boolean;
}

interface PerItem {
  key: string;
  failures: SourceFailures;
  load: LoadRecord | null;
  thumbNatural: Size | null;
  fullRequested: string | null;
  fullLoaded: string | null;
  rotation: number;
  flipX: boolean;
  flipY: boolean;
  gifPaused: boolean;
  gifFrame: number;
  gifCount: number;
  gifReady: boolean;
}

const freshItem = (key: string): PerItem => ({
  key,
  failures: NO_FAILURES,
  load: null,
  thumbNatural: null,
  fullRequested: null,
  fullLoaded: null,
  rotation: 0,
  flipX: false,
  flipY: false,
  gifPaused: false,
  gifFrame: 0,
  gifCount: 0,
  gifReady: false,
});

interface PanDrag {
  pointerId: number;
  startX: number;
  startY: number;
  offset: Point;
  scale: number;
  latest: Point;
  velocity: Point;
  time: number;
  moved: boolean;
}

interface RightGesture {
  pointerId: number;
  startX: number;
  startY: number;
  startScale: number;
  startOffset: Point;
  startTime: number;
  moved: boolean;
  zooming: boolean;
  maxDistanceX: number;
}

const prefersReducedMotion = () =>
  typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

const INTERACTIVE = 'button, input, a, select, textarea, .viewer-navigator, .viewer-topbar, [data-viewer-guide-interactive]';
const isInteractive = (t: EventTarget | null) => t instanceof Element && t.closest(INTERACTIVE) !== null;

export function ItemViewer(props: ItemViewerProps) {
  const { item, items, libraryRoot, thumbBase, panels = {}, localCollection } = props;
  const meta = useMemo(() => entryOf(item.meta), [item.meta]);
  const detailed = typeof item.infoDir === 'string';
  const filePath = item.filePath ?? null;
  const kind = itemKind(meta.ext);
  const isImage = kind === 'image';
  const ext = meta.ext.toLowerCase();
  const isGif = ext === 'gif';
  const urls = useMemo(() => mediaUrls(thumbBase, meta.id, libraryRoot, meta.lastModified), [thumbBase, meta.id, libraryRoot, meta.lastModified]);
  const key = urls.full;

  // --- per-item state --------------------------------------------------------
  const [perState, setPerState] = useState<PerItem>(() => freshItem(key));
  const per = perState.key === key ? perState : freshItem(key);
  const patchItem = useCallback(
    (k: string, fn: (p: PerItem) => Partial<PerItem>) =>
      setPerState((p) => {
        const base = p.key === k ? p : freshItem(k);
        return { ...base, ...fn(base) };
      }),
    [],
  );

  const displayed = displayedUrl(urls, meta, per.failures);
  const fullRes = fullResolutionUrl(urls, meta.ext, per.failures);
  const showingPreview = displayed === urls.preview;
  const load = per.load !== null && per.load.url === displayed ? per.load : null;
  const loaded = load !== null && load.natural !== null;
  const failed = load !== null && load.failed;
  const gifReadyFrames = isGif && per.gifReady && per.gifCount > 0;
  const useGifPlayer = isGif && panels.GifPlayer !== undefined;

  const size = trueSize(meta, showingPreview, loaded ? load.natural : null);
  const layout: Size =
    !loaded && (meta.width <= 0 || meta.height <= 0) && per.thumbNatural !== null ? per.thumbNatural : size;
  const rotated = rotatedSize(layout, per.rotation);

  // --- viewer-wide state -------------------------------------------------------
  const [navigatorShown, setNavigatorShown] = useState(false);
  const [infoShown, setInfoShown] = useState(true);
  const [chrome, setChrome] = useState(true);
  const [zoomMenu, setZoomMenu] = useState(false);
  const [menuAt, setMenuAt] = useState<Point | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [guidesActive, setGuidesActive] = useState(false);
  const [scrollBehavior, setScrollBehavior] = useState<ScrollBehavior>(() => readPreferences().scrollBehavior);
  const [stage, setStage] = useState<Size | null>(null);
  const [pose, setPose] = useState<Pose>({ scale: 1, offset: CENTRE });
  const [dragging, setDragging] = useState(false);

  const rootRef = useRef<HTMLDivElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLDivElement>(null);
  const gifCanvasRef = useRef<HTMLCanvasElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const zoomMenuRef = useRef<HTMLDivElement>(null);
  const zoomButtonRef = useRef<HTMLButtonElement>(null);

  const fit = fitScale(stage, rotated);
  const clampS = useCallback((s: number) => clampScale(s, fit), [fit]);
  const bounds = useLatest({ stage, rotated });
  const clampO = useCallback((o: Point, s: number) => clampOffset(o, s, bounds.current.stage, bounds.current.rotated), [bounds]);

  const animator = useMemo(
    () =>
      new ZoomAnimator({
        write: (p) => canvasRef.current?.style.setProperty('--viewer-pose', `translate3d(${p.offset.x}px, ${p.offset.y}px, 0) scale(${p.scale})`),
        commit: (p) => setPose(p),
        clampOffset: (o, s) => clampO(o, s),
        reducedMotion: prefersReducedMotion,
        now: () => performance.now(),
        requestFrame: (fn) => requestAnimationFrame(fn),
        cancelFrame: (h) => cancelAnimationFrame(h),
      }),
    [clampO],
  );
  useEffect(() => () => void animator.stopZoom(false), [animator]);

  const fitMode = useRef(true);
  const drag = useRef<PanDrag | null>(null);
  const right = useRef<RightGesture | null>(null);
  const dragEndedAt = useRef<number | null>(null);
  const suppressMenu = useRef(false);
  const pendingMenu = useRef<Point | null>(null);
  const inertiaFrame = useRef<number | null>(null);
  const pagingTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pagingDelta = useRef({ x: 0, y: 0 });
  const chromeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // --- toasts and chrome -----------------------------------------------------------
  useEffect(() => {
    if (notice === null) return;
    const t = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(t);
  }, [notice]);
  useEffect(() => {
    if (error === null) return;
    const t = setTimeout(() => setError(null), ERROR_MS);
    return () => clearTimeout(t);
  }, [error]);

  const { webUrl, fail, fileAction, openWindow, openLink, copyImage, copyLink } = useViewerActions({
    id: meta.id,
    url: meta.url,
    libraryRoot,
    filePath,
    imageUrl: urls.full,
    gif: isGif,
    gifCanvasRef,
    showNotice: setNotice,
    showError: setError,
  });
  const { fullscreen, requestFullscreen, toggleFullscreen } = useFullscreen({
    onEnter: () => setZoomMenu(false),
    onLeft: () => showChrome(),
    onError: fail,
  });
  const live = useLatest({ fullscreen, zoomMenu });
  const stopChromeTimer = () => {
    if (chromeTimer.current !== null) clearTimeout(chromeTimer.current);
    chromeTimer.current = null;
  };
  const showChrome = useStableCallback(() => {
    if (live.current.fullscreen) return;
    setChrome(true);
    stopChromeTimer();
    if (live.current.zoomMenu) return;
    chromeTimer.current = setTimeout(() => setChrome(false), CHROME_MS);
  });
  useEffect(() => {
    if (zoomMenu) {
      stopChromeTimer();
      setChrome(true);
    }
  }, [zoomMenu]);

  // --- mount: body scroll, stage size, preferences ----------------------------------------
  useEffect(() => {
    const overflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    showChrome();
    return () => {
      document.body.style.overflow = overflow;
      stopChromeTimer();
      if (pagingTimer.current !== null) clearTimeout(pagingTimer.current);
      if (inertiaFrame.current !== null) cancelAnimationFrame(inertiaFrame.current);
    };
  }, [showChrome]);

  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setStage((s) => (s && s.width === r.width && s.height === r.height ? s : { width: r.width, height: r.height }));
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [kind]);

  useEffect(() => {
    const reread = () => setScrollBehavior(readPreferences().scrollBehavior);
    window.addEventListener(PREFERENCES_CHANGED_EVENT, reread);
    window.addEventListener('storage', reread);
    return () => {
      window.removeEventListener(PREFERENCES_CHANGED_EVENT, reread);
      window.removeEventListener('storage', reread);
    };
  }, []);

  // --- motion ----------------------------------------------------------------------
  const cancelInertia = useCallback(() => {
    if (inertiaFrame.current !== null) cancelAnimationFrame(inertiaFrame.current);
    inertiaFrame.current = null;
  }, []);

  // A new item: fitted, centred, no gesture, menus and toasts closed.
  useLayoutEffect(() => {
    fitMode.current = true;
    cancelInertia();
    const visible = animator.stopZoom(false);
    animator.applyPose({ scale: visible.scale, offset: CENTRE });
    drag.current = null;
    right.current = null;
    dragEndedAt.current = null;
    setDragging(false);
    setZoomMenu(false);
    setMenuAt(null);
    setNotice(null);
    setError(null);
    showChrome();
  }, [key, animator, cancelInertia, showChrome]);

  // A rotation or its reset asks for a refit once the new rotated size has
  // given its fit scale: the picture zooms to it and comes back to the centre.
  const refitAnimated = useRef(false);
  const [refitRequest, setRefitRequest] = useState(0);
  useLayoutEffect(() => {
    if (!fitMode.current || drag.current !== null) return;
    if (refitAnimated.current) {
      refitAnimated.current = false;
      animator.animateZoom(fit);
      return;
    }
    animator.stopZoom(false);
    animator.applyPose({ scale: fit, offset: CENTRE });
  }, [fit, key, animator, refitRequest]);

  // A resize moves the bounds: the pose is clamped to them again.
  useLayoutEffect(() => {
    cancelInertia();
    if (fitMode.current) return;
    const v = animator.stopZoom(false);
    animator.applyPose({ scale: v.scale, offset: clampO(v.offset, v.scale) });
  }, [stage, rotated.width, rotated.height, animator, clampO, cancelInertia]);

  const zoomTo = useCallback(
    (scale: number, fitting: boolean) => {
      cancelInertia();
      fitMode.current = fitting;
      animator.animateZoom(scale);
    },
    [animator, cancelInertia],
  );
  const fitNow = useCallback(() => zoomTo(fit, true), [zoomTo, fit]);
  const actualSize = useCallback(() => zoomTo(1, false), [zoomTo]);
  const zoomPercent = useCallback((p: number) => zoomTo(clampS(p / 100), false), [zoomTo, clampS]);
  const stepZoom = useCallback((dir: 1 | -1) => zoomPercent(stepPercent(animator.targetScale(), dir)), [animator, zoomPercent]);
  const panBy = useCallback(
    (dx: number, dy: number) => {
      cancelInertia();
      const v = animator.stopZoom();
      fitMode.current = false;
      animator.applyPose({ scale: v.scale, offset: clampO({ x: v.offset.x + dx, y: v.offset.y + dy }, v.scale) });
    },
    [animator, cancelInertia, clampO],
  );
  const refitAfterTransform = () => {
    cancelInertia();
    fitMode.current = true;
    refitAnimated.current = true;
    setRefitRequest((n) => n + 1);
  };
  const rotate = (by: number) => {
    patchItem(key, (p) => ({ rotation: (p.rotation + by + 360) % 360 }));
    refitAfterTransform();
  };
  const flip = (axis: 'x' | 'y') => patchItem(key, (p) => (axis === 'x' ? { flipX: !p.flipX } : { flipY: !p.flipY }));
  const resetTransform = () => {
    patchItem(key, () => ({ rotation: 0, flipX: false, flipY: false }));
    refitAfterTransform();
  };

  // --- paging --------------------------------------------------------------------------
  const page = useStableCallback((step: -1 | 1) => {
    cancelInertia();
    animator.stopZoom();
    const id = neighbourId(items, meta.id, step);
    if (id !== null) props.onNavigate(id);
  });
  const position = items.findIndex((i) => i.id === meta.id);
  useEffect(() => {
    if (position < 0) return;
    for (const n of [items[position - 1], items[position + 1]]) {
      if (!n) continue;
      const img = new Image();
      img.src = mediaUrls(thumbBase, n.id, libraryRoot, n.lastModified).thumb;
    }
  }, [position, items, thumbBase, libraryRoot]);

  // --- upgrade from the scaled preview -----------------------------------------------------
  useEffect(() => {
    if (!showingPreview || !loaded || per.fullRequested === displayed || load.natural === null) return;
    const longSide = Math.max(meta.width, meta.height);
    const previewLong = Math.max(load.natural.width, load.natural.height);
    if (!needsFullResolution(longSide, pose.scale, window.devicePixelRatio || 1, previewLong)) return;
    const request = () => patchItem(key, () => ({ fullRequested: displayed }));
    if (!fitMode.current) {
      request();
      return;
    }
    const t = setTimeout(() => {
      if (drag.current === null) request();
    }, UPGRADE_DELAY_MS);
    return () => clearTimeout(t);
  }, [showingPreview, loaded, per.fullRequested, displayed, load, meta.width, meta.height, pose.scale, key, patchItem]);
  const overlayUrl = showingPreview && per.fullRequested === displayed ? fullRes : null;
  const overlayLoaded = overlayUrl !== null && per.fullLoaded === overlayUrl;

  // --- GIF frames ----------------------------------------------------------------------------------
  const gifStep = (n: number) => {
    if (per.gifCount <= 0) return;
    patchItem(key, (p) => ({ gifPaused: true, gifFrame: Math.min(p.gifCount - 1, Math.max(0, p.gifFrame + n)) }));
  };
  const toggleGif = () => {
    if (per.gifCount > 0) patchItem(key, (p) => ({ gifPaused: !p.gifPaused }));
  };

  // --- keyboard ------------------------------------------------------------------------------------
  useViewerKeys({ image: isImage, gif: gifReadyFrames, fullscreen, menuOpen: menuAt !== null }, videoRef, {
    leaveFullscreen: () => requestFullscreen(false),
    closeMenu: () => setMenuAt(null),
    close: () => props.onClose(),
    page,
    pan: panBy,
    rotate,
    flip,
    toggleNavigator: () => setNavigatorShown((v) => !v),
    frame: gifStep,
    actualSize,
    fit: fitNow,
    step: stepZoom,
    toggleGif,
    toggleInfo: () => setInfoShown((v) => !v),
    showChrome,
  });

  // --- pointer input ---------------------------------------------------------------------------------
  const stagePoint = (clientX: number, clientY: number): Point => {
    const r = stageRef.current?.getBoundingClientRect();
    return r ? { x: clientX - (r.left + r.width / 2), y: clientY - (r.top + r.height / 2) } : CENTRE;
  };

  const startInertia = (velocity: Point) => {
    const start = performance.now();
    let prev = start;
    let v = { ...velocity };
    const frame = (t: number) => {
      const dt = Math.min(32, t - prev);
      prev = t;
      const k = Math.exp(-dt / INERTIA_TAU);
      const cur = animator.visiblePose;
      const want = { x: cur.offset.x + v.x * INERTIA_TAU * (1 - k), y: cur.offset.y + v.y * INERTIA_TAU * (1 - k) };
      const got = clampO(want, cur.scale);
      v = { x: got.x !== want.x ? 0 : v.x * k, y: got.y !== want.y ? 0 : v.y * k };
      const going = t - start < INERTIA_MS && Math.hypot(v.x, v.y) > INERTIA_MIN_SPEED;
      animator.applyPose({ scale: cur.scale, offset: got }, going);
      inertiaFrame.current = going ? requestAnimationFrame(frame) : null;
    };
    inertiaFrame.current = requestAnimationFrame(frame);
  };

  const endPan = (real: boolean) => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    setDragging(false);
    if (!d.moved) {
      if (fitMode.current && d.scale !== fit) animator.applyPose({ scale: fit, offset: CENTRE });
      return;
    }
    const now = performance.now();
    dragEndedAt.current = now;
    animator.applyPose(animator.visiblePose);
    if (real && now - d.time <= INERTIA_LAST_MOVE_MS && !prefersReducedMotion()) startInertia(d.velocity);
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    const interactive = isInteractive(e.target);
    if (e.button === 1) {
      e.preventDefault();
      if (isImage && !interactive) toggleFullscreen();
      return;
    }
    if (e.button === 0) {
      if (!isImage || interactive || drag.current || right.current) return;
      cancelInertia();
      const v = animator.stopZoom();
      e.currentTarget.setPointerCapture(e.pointerId);
      drag.current = {
        pointerId: e.pointerId,
        startX: e.clientX,
        startY: e.clientY,
        offset: v.offset,
        scale: v.scale,
        latest: v.offset,
        velocity: { x: 0, y: 0 },
        time: performance.now(),
        moved: false,
      };
      setDragging(true);
      showChrome();
      return;
    }
    if (e.button === 2) {
      if (drag.current) return;
      cancelInertia();
      const v = animator.stopZoom();
      setChrome(true);
      e.currentTarget.setPointerCapture(e.pointerId);
      right.current = {
        pointerId: e.pointerId,
        startX: e.clientX,
        startY: e.clientY,
        startScale: v.scale,
        startOffset: v.offset,
        startTime: performance.now(),
        moved: false,
        zooming: false,
        maxDistanceX: 0,
      };
    }
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (d && e.pointerId === d.pointerId) {
      const dx = e.clientX - d.startX;
      const dy = e.clientY - d.startY;
      if (!d.moved && Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
      d.moved = true;
      fitMode.current = false;
      const now = performance.now();
      const next = clampO({ x: d.offset.x + dx, y: d.offset.y + dy }, d.scale);
      const span = Math.max(8, now - d.time);
      const vel = (moved: number, prev: number) => 0.25 * prev + 0.75 * Math.min(2.4, Math.max(-2.4, moved / span));
      d.velocity = { x: vel(next.x - d.latest.x, d.velocity.x), y: vel(next.y - d.latest.y, d.velocity.y) };
      d.latest = next;
      d.time = now;
      animator.applyPose({ scale: d.scale, offset: next }, true);
      return;
    }
    const g = right.current;
    if (g && e.pointerId === g.pointerId) {
      const dx = e.clientX - g.startX;
      const dy = e.clientY - g.startY;
      g.maxDistanceX = Math.max(g.maxDistanceX, Math.abs(dx));
      if (isImage && (g.zooming || (Math.abs(dy) > Math.abs(dx) && Math.abs(dy) > DRAG_THRESHOLD))) {
        g.zooming = true;
        fitMode.current = false;
        const anchor = stagePoint(g.startX, g.startY);
        animator.animateZoom(clampS(rightDragScale(g.startScale, dy)), anchor, { scale: g.startScale, offset: g.startOffset }, 0, 24);
      } else if (Math.abs(dx) > 20) {
        g.moved = true;
      }
    }
  };

  const onPointerUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (drag.current && e.pointerId === drag.current.pointerId) return endPan(true);
    const g = right.current;
    if (g && e.pointerId === g.pointerId) {
      right.current = null;
      const dx = e.clientX - g.startX;
      const dy = e.clientY - g.startY;
      let paged = false;
      if (!g.zooming && Math.abs(dx) > 20 && Math.abs(dx) > (2 / 3) * g.maxDistanceX && Math.abs(dx) > Math.abs(dy) && performance.now() - g.startTime <= 1000) {
        paged = true;
        page(dx > 0 ? 1 : -1);
      }
      const pending = pendingMenu.current;
      pendingMenu.current = null;
      if (g.zooming || g.moved || paged) suppressMenu.current = pending === null;
      else if (pending !== null) openMenu(pending);
    }
  };

  const onPointerCancel = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget && e.type === 'lostpointercapture') return;
    if (drag.current && e.pointerId === drag.current.pointerId) endPan(false);
    if (right.current && e.pointerId === right.current.pointerId) {
      right.current = null;
      pendingMenu.current = null;
    }
  };

  const openMenu = (at: Point) => {
    stopChromeTimer();
    setChrome(true);
    setMenuAt(at);
  };
  const onContextMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    // Where the menu comes with the press, it waits for the release to learn
    // whether the press was a gesture.
    if (right.current !== null) {
      pendingMenu.current = { x: e.clientX, y: e.clientY };
      return;
    }
    if (suppressMenu.current) {
      suppressMenu.current = false;
      return;
    }
    openMenu({ x: e.clientX, y: e.clientY });
  };

  const onDoubleClick = (e: ReactMouseEvent) => {
    if (!isImage || isInteractive(e.target)) return;
    if (dragEndedAt.current !== null && performance.now() - dragEndedAt.current < DOUBLE_CLICK_GUARD_MS) return;
    props.onClose();
  };

  // The wheel listener must not be passive, so it is added by hand.
  const onWheel = useStableCallback((e: WheelEvent) => {
    if (!isImage) return;
    if (e.target instanceof Element && e.target.closest('.viewer-topbar, .viewer-context-menu')) return;
    e.preventDefault();
    const dx = wheelPixels(e.deltaX, e.deltaMode);
    const dy = wheelPixels(e.deltaY, e.deltaMode);
    if (e.altKey || e.ctrlKey || e.metaKey || scrollBehavior === 'zoom') {
      if (dy === 0) return;
      cancelInertia();
      fitMode.current = false;
      animator.zoomByWheel(wheelLogStep(dy), stagePoint(e.clientX, e.clientY), clampS);
      showChrome();
    } else if (scrollBehavior === 'scroll') {
      panBy(-dx / 1.2, -dy / 1.2);
    } else {
      pagingDelta.current = { x: pagingDelta.current.x + dx, y: pagingDelta.current.y + dy };
      if (pagingTimer.current !== null) clearTimeout(pagingTimer.current);
      pagingTimer.current = setTimeout(() => {
        const { x, y } = pagingDelta.current;
        pagingDelta.current = { x: 0, y: 0 };
        pagingTimer.current = null;
        const v = Math.abs(y) >= Math.abs(x) ? y : x;
        if (v !== 0) page(v > 0 ? 1 : -1);
      }, PAGING_WHEEL_MS);
    }
  });
  useEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [onWheel, kind]);

  useOutsideClick([zoomMenuRef, zoomButtonRef], () => setZoomMenu(false), zoomMenu);
  useOutsideClick([menuRef], () => setMenuAt(null), menuAt !== null);

  // --- image loading -------------------------------------------------------------------------------
  const onImageLoad = (url: string, img: HTMLImageElement) => {
    patchItem(key, () => ({ load: { url, natural: { width: img.naturalWidth, height: img.naturalHeight }, failed: false } }));
    panels.offerSample?.(url, img);
  };
  const onImageError = (url: string) => {
    const f = onLoadError(url, urls, meta.ext);
    if (f.kind === 'final') patchItem(key, () => ({ load: { url, natural: null, failed: true } }));
    else patchItem(key, (p) => ({ failures: applyFailure(p.failures, f) }));
  };

  // --- rendering -------------------------------------------------------------------------------------
  const layerTransform = `var(--viewer-pose, scale(1)) rotate(${per.rotation}deg) scaleX(${per.flipX ? -1 : 1}) scaleY(${per.flipY ? -1 : 1})`;
  const layerStyle: CSSProperties = {
    width: layout.width,
    height: layout.height,
    marginLeft: -layout.width / 2,
    marginTop: -layout.height / 2,
    transform: layerTransform,
  };
  const shownSize = size;
  const infoItem: ItemListEntry = shownSize.width !== meta.width || shownSize.height !== meta.height ? { ...meta, ...shownSize } : meta;
  const infoVisible = infoShown && !fullscreen;
  const infoColumnRef = useRef<HTMLDivElement>(null);
  const infoSlide = useSlideOut(infoVisible, infoColumnRef);
  const thumbForInfo = ext === 'svg' && loaded ? displayed : urls.thumb;
  const paletteSource = !loaded ? null : overlayLoaded ? overlayUrl : displayed;

  const rootClasses = ['viewer'];
  if (!infoVisible) rootClasses.push('is-inspector-collapsed');
  if (!chrome) rootClasses.push('is-chrome-hidden');
  if (fullscreen) rootClasses.push('is-fullscreen');
  const stageClasses = ['viewer-stage'];
  if (isImage) stageClasses.push('is-pannable');
  if (dragging) stageClasses.push('is-dragging');

  const shownNotice = notice ?? props.notice ?? localCollection?.notice ?? null;
  const shownError = error ?? localCollection?.error ?? null;
  const percent = percentOf(pose.scale);
  const atStart = position <= 0;
  const atEnd = position < 0 || position >= items.length - 1;

  const ImageGen = panels.ImageGen;
  const Palette = panels.Palette;
  const Guides = panels.Guides;
  const Model = panels.Model;
  const GifPlayer = panels.GifPlayer;
  const [modelFailed, setModelFailed] = useState<string | null>(null);

  const stageContent = (() => {
    if (kind === 'video')
      return <video ref={videoRef} className="viewer-video" src={urls.full} controls playsInline />;
    if (kind === 'pdf') return <iframe className="viewer-pdf" src={urls.full} title={meta.name} />;
    if (kind === 'bookmark')
      return (
        <div className="viewer-url-card">
          {!meta.noThumbnail ? <BookmarkCover url={urls.thumb} /> : <Icon name="external" size={40} />}
          <h2>{meta.name}</h2>
          <p>{meta.url !== '' ? meta.url : '没有记录 URL'}</p>
          {webUrl !== null && (
            <button type="button" className="primary-btn" onClick={() => openLink()}>
              打开链接
            </button>
          )}
        </div>
      );
    if (kind === 'model') {
      if (Model && modelFailed !== urls.model) return <Model src={urls.model} name={meta.name} format={meta.ext} onFailed={() => setModelFailed(urls.model)} />;
      return (
        <FailureCard ext={meta.ext} filePath={filePath} onOpen={() => fileAction('system').catch(fail)}>
          {!meta.noThumbnail || meta.size > 0 ? <ModelCover url={urls.thumb} ext={meta.ext} /> : null}
        </FailureCard>
      );
    }
    if (failed) return <FailureCard ext={meta.ext} filePath={filePath} onOpen={() => fileAction('system').catch(fail)} />;
    return (
      <div className="viewer-canvas" ref={canvasRef}>
        {/* Each layer's key carries its role: two siblings with one key make React append a new copy every render. */}
        {!loaded && (
          <ViewerThumbnail
            key={`thumb:${urls.thumb}`}
            url={urls.thumb}
            ext={meta.ext}
            style={layerStyle}
            onSize={(s) => patchItem(key, () => ({ thumbNatural: s }))}
          />
        )}
        {useGifPlayer && GifPlayer ? (
          <GifPlayer
            key={`stage:${displayed}`}
            src={displayed}
            paused={per.gifPaused}
            frame={per.gifFrame}
            style={layerStyle}
            canvasRef={gifCanvasRef}
            onReady={(info) => {
              patchItem(key, () => ({
                load: { url: displayed, natural: { width: info.width, height: info.height }, failed: false },
                gifCount: info.frameCount,
                gifReady: true,
              }));
              if (gifCanvasRef.current) panels.offerSample?.(displayed, gifCanvasRef.current);
            }}
            onError={() => patchItem(key, () => ({ load: { url: displayed, natural: null, failed: true } }))}
            onFrame={(i) => patchItem(key, () => ({ gifFrame: i }))}
          />
        ) : (
          <img
            key={`stage:${displayed}`}
            className={loaded ? 'viewer-image is-loaded' : 'viewer-image'}
            src={displayed}
            alt={meta.name}
            draggable={false}
            decoding="async"
            fetchPriority="high"
            crossOrigin="anonymous"
            style={layerStyle}
            onLoad={(e) => onImageLoad(displayed, e.currentTarget)}
            onError={() => onImageError(displayed)}
          />
        )}
        {overlayUrl !== null && (
          <img
            key={`overlay:${overlayUrl}`}
            className={overlayLoaded ? 'viewer-image viewer-image--original is-loaded' : 'viewer-image viewer-image--original'}
            src={overlayUrl}
            alt=""
            aria-hidden="true"
            draggable={false}
            decoding="async"
            crossOrigin="anonymous"
            style={layerStyle}
            onLoad={(e) => {
              const el = e.currentTarget;
              patchItem(key, () => ({ fullLoaded: overlayUrl }));
              panels.offerSample?.(overlayUrl, el);
            }}
          />
        )}
        {Guides && loaded && detailed && (
          <Guides
            key={`guides:${displayed}`}
            src={displayed}
            infoDir={item.infoDir ?? ''}
            name={meta.name}
            width={layout.width}
            height={layout.height}
            layerTransform={layerTransform}
            fullscreen={fullscreen}
            active={guidesActive}
            onActiveChange={setGuidesActive}
          />
        )}
      </div>
    );
  })();

  const menuEntries = viewerMenuEntries(
    {
      hasFile: filePath !== null,
      image: isImage,
      webUrl: webUrl !== null,
      gif: gifReadyFrames ? { paused: per.gifPaused } : null,
      transformed: per.rotation !== 0 || per.flipX || per.flipY,
      navigatorShown,
      preferences: props.onOpenPreferences !== undefined,
      collecting: localCollection ? localCollection.collecting : null,
    },
    {
      open: () => fileAction('system'),
      reveal: () => fileAction('reveal'),
      copyImage,
      copyPath: () => fileAction('copy'),
      copyLink,
      toggleGif,
      gifStep,
      rotate,
      flip,
      resetTransform,
      toggleNavigator: () => setNavigatorShown((v) => !v),
      preferences: () => props.onOpenPreferences?.(),
      openWindow,
      collect: () => localCollection?.onCollect(),
      close: props.onClose,
    },
  );

  const runMenu = async (entry: MenuEntry) => {
    if (!entry.run) return;
    if (!entry.keepOpenOnFailure) setMenuAt(null);
    try {
      await entry.run();
      if (entry.keepOpenOnFailure) setMenuAt(null);
    } catch (e) {
      fail(e);
    }
  };

  const detail: ItemDetail | null = detailed
    ? { meta: item.meta, filePath, infoDir: item.infoDir ?? '', fileName: item.fileName ?? null }
    : null;

  return (
    <div
      ref={rootRef}
      className={rootClasses.join(' ')}
      onMouseMove={showChrome}
      onMouseLeave={() => {
        if (fullscreen) return;
        stopChromeTimer();
        if (!zoomMenu) setChrome(false);
      }}
    >
      {props.loading && !fullscreen && <div className="viewer-progress" />}
      <div className="viewer-main">
        {!fullscreen && (
          <ViewerTopBar
            title={titleText(meta, kind, shownSize)}
            position={positionText(position, items.length)}
            localCollection={localCollection}
            atStart={atStart}
            atEnd={atEnd}
            onPage={page}
            image={isImage}
            percent={percent}
            zoomMenu={zoomMenu}
            onZoomMenu={setZoomMenu}
            zoomMenuRef={zoomMenuRef}
            zoomButtonRef={zoomButtonRef}
            onZoomPercent={zoomPercent}
            onActualSize={actualSize}
            onFit={fitNow}
            navigatorShown={navigatorShown}
            onToggleNavigator={() => setNavigatorShown((v) => !v)}
            gif={gifReadyFrames ? { paused: per.gifPaused, frame: per.gifFrame, count: per.gifCount } : null}
            onGifStep={gifStep}
            onToggleGif={toggleGif}
            infoShown={infoShown}
            infoVisible={infoVisible}
            onToggleInfo={() => setInfoShown((v) => !v)}
            onClose={props.onClose}
          />
        )}
        <div
          ref={stageRef}
          className={stageClasses.join(' ')}
          data-testid="viewer-stage"
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerCancel}
          onLostPointerCapture={onPointerCancel}
          onContextMenu={onContextMenu}
          onDoubleClick={onDoubleClick}
          onAuxClick={(e) => e.button === 1 && e.preventDefault()}
        >
          {stageContent}
          {isImage && navigatorShown && loaded && rotated.width > 0 && stage && (
            <ImageNavigator
              thumbUrl={urls.thumb}
              pose={pose}
              stage={stage}
              rotated={rotated}
              rotation={per.rotation}
              flipX={per.flipX}
              flipY={per.flipY}
              onPress={showChrome}
              onMove={(offset) => {
                cancelInertia();
                animator.stopZoom();
                fitMode.current = false;
                const v = animator.visiblePose;
                animator.applyPose({ scale: v.scale, offset: clampO(offset, v.scale) });
              }}
            />
          )}
          {localCollection && isImage && !(atStart && atEnd) && (
            <>
              <button type="button" className="viewer-nav viewer-nav--prev" title="向左查看上一张" aria-label="向左查看上一张" disabled={atStart || localCollection.collecting} onClick={() => page(-1)}>
                <Icon name="arrow-left" />
              </button>
              <button type="button" className="viewer-nav viewer-nav--next" title="向右查看下一张" aria-label="向右查看下一张" disabled={atEnd || localCollection.collecting} onClick={() => page(1)}>
                <Icon name="chevron" />
              </button>
            </>
          )}
        </div>
      </div>
      <div ref={infoColumnRef} className="viewer-info-column" onTransitionEnd={infoSlide.onSlideEnd} onTransitionCancel={infoSlide.onSlideEnd}>
        {infoSlide.mounted && (
          <InfoPanel
            key={`${libraryRoot}\u0000${meta.id}`}
            item={infoItem}
            fileDetails={detailed ? { fileName: item.fileName ?? null, filePath } : null}
            thumbnailUrl={thumbForInfo}
            folderNames={props.folderNames}
            writing={props.writing || props.loading}
            onPatch={(patch) => props.onPatch(meta.id, patch)}
            onClose={() => setInfoShown(false)}
            palette={isImage && Palette ? <Palette sourceUrl={paletteSource} loading={!loaded && !failed} preview={showingPreview && !overlayLoaded} /> : undefined}
            actions={
              <>
                {filePath !== null && (
                  <>
                    <button type="button" className="ghost-btn" onClick={() => fileAction('reveal').catch(fail)}>
                      显示
                    </button>
                    <button type="button" className="ghost-btn" onClick={() => fileAction('copy').catch(fail)}>
                      复制路径
                    </button>
                  </>
                )}
                {webUrl !== null && (
                  <button type="button" className="ghost-btn" onClick={() => openLink()}>
                    打开链接
                  </button>
                )}
                {!localCollection && (
                  <button type="button" className="ghost-btn" onClick={() => openWindow().catch(fail)}>
                    独立窗口
                  </button>
                )}
                {localCollection && (
                  <button type="button" className="primary-btn" disabled={localCollection.collecting} onClick={localCollection.onCollect}>
                    {localCollection.collecting ? '正在收录…' : '收录到素材库'}
                  </button>
                )}
                <button type="button" className="ghost-btn" onClick={() => toggleFullscreen()}>
                  全屏（中键）
                </button>
              </>
            }
            trailing={ImageGen && detail && !localCollection ? <ImageGen item={detail} /> : undefined}
          />
        )}
      </div>
      {menuAt !== null && (
        <ViewerContextMenu at={menuAt} entries={menuEntries} menuRef={menuRef} onRun={(entry) => void runMenu(entry)} />
      )}
      <div className="viewer-toasts">
        {shownNotice !== null && (
          <div className="viewer-toast" role="status">
            {shownNotice}
          </div>
        )}
        {shownError !== null && (
          <div className="viewer-toast is-error" role="alert">
            {shownError}
          </div>
        )}
      </div>
    </div>
  );
}
