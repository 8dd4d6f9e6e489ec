// The viewer's pose: written to the screen on every frame, committed to the
// component state at most every 38 ms while it moves, with a zoom spring in
// log-scale space.
import {
  CENTRE,
  SPRING_DAMPING_MS,
  SPRING_MAX_MS,
  springStep,
  type Point,
  type Pose,
} from './zoom';

export interface AnimatorHost {
  // Puts a pose on screen without a render.
  write(pose: Pose): void;
  // Hands a pose to the component state.
  commit(pose: Pose): void;
  clampOffset(offset: Point, scale: number): Point;
  reducedMotion(): boolean;
  now(): number;
  requestFrame(fn: (t: number) => void): number;
  cancelFrame(handle: number): void;
}

interface ZoomRun {
  origin: Pose;
  scale: number;
  anchor: Point | null;
  direction: number;
  damping: number;
  velocity: number;
  updatedAt: number;
}

export const COMMIT_INTERVAL_MS = 38;

export class ZoomAnimator {
  private visible: Pose = { scale: 1, offset: CENTRE };
  private run: ZoomRun | null = null;
  private frame: number | null = null;
  private lastFrameTime = 0;
  private lastCommit = -Infinity;
  private readonly host: AnimatorHost;

  constructor(host: AnimatorHost) {
    this.host = host;
  }

  get visiblePose(): Pose {
    return this.visible;
  }

  get running(): boolean {
    return this.run !== null;
  }

  targetScale(): number {
    return this.run ? this.run.scale : this.visible.scale;
  }

  applyPose(pose: Pose, transient = false): void {
    this.visible = pose;
    this.host.write(pose);
    const now = this.host.now();
    if (!transient || now - this.lastCommit >= COMMIT_INTERVAL_MS) {
      this.lastCommit = now;
      this.host.commit(pose);
    }
  }

  stopZoom(commit = true): Pose {
    const ran = this.run !== null;
    this.run = null;
    if (this.frame !== null) this.host.cancelFrame(this.frame);
    this.frame = null;
    if (commit && ran) this.applyPose(this.visible);
    return this.visible;
  }

  animateZoom(target: number, anchor: Point | null = null, origin: Pose = this.visible, direction = 0, damping = SPRING_DAMPING_MS): void {
    const sign = Math.sign(target - this.visible.scale);
    const keep = this.run !== null && Math.sign(this.run.velocity) === sign;
    const now = this.host.now();
    this.run = { origin, scale: target, anchor, direction, damping, velocity: keep ? this.run!.velocity : 0, updatedAt: now };
    if (this.host.reducedMotion()) {
      if (this.frame !== null) this.host.cancelFrame(this.frame);
      this.frame = null;
      this.lastFrameTime = now;
      this.step(now + SPRING_MAX_MS);
      return;
    }
    if (this.frame === null) {
      this.lastFrameTime = now - 8;
      this.frame = this.host.requestFrame((t) => this.step(t));
    }
  }

  zoomByWheel(logStep: number, anchor: Point, clamp: (s: number) => number): void {
    if (logStep === 0 || !Number.isFinite(logStep)) return;
    const direction = Math.sign(logStep);
    const run = this.run;
    const same = run !== null && run.direction === direction;
    const base = same ? run!.scale : this.visible.scale;
    const target = clamp(base * Math.exp(logStep));
    if (target === base && (same || run === null)) return;
    if (same && run!.anchor && Math.hypot(run!.anchor.x - anchor.x, run!.anchor.y - anchor.y) < 1) {
      this.animateZoom(target, run!.anchor, run!.origin, direction);
    } else {
      this.animateZoom(target, anchor, this.visible, direction);
    }
  }

  private step(t: number): void {
    this.frame = null;
    const run = this.run;
    if (!run) return;
    const s = springStep(this.visible.scale, { target: run.scale, velocity: run.velocity, damping: run.damping }, t - this.lastFrameTime);
    this.lastFrameTime = t;
    run.velocity = s.velocity;
    const nearCentre = Math.hypot(this.visible.offset.x, this.visible.offset.y) <= 0.5;
    const done = t - run.updatedAt >= SPRING_MAX_MS || (Math.abs(s.remaining) < 0.0008 && (run.anchor !== null || nearCentre));
    const scale = done ? run.scale : this.visible.scale * s.factor;
    let offset: Point;
    if (run.anchor) {
      const k = scale / run.origin.scale;
      offset = { x: run.anchor.x - (run.anchor.x - run.origin.offset.x) * k, y: run.anchor.y - (run.anchor.y - run.origin.offset.y) * k };
    } else if (done) {
      offset = CENTRE;
    } else {
      offset = { x: this.visible.offset.x * s.decay, y: this.visible.offset.y * s.decay };
    }
    this.applyPose({ scale, offset: this.host.clampOffset(offset, scale) }, !done);
    if (done) this.run = null;
    else this.frame = this.host.requestFrame((tt) => this.step(tt));
  }
}
