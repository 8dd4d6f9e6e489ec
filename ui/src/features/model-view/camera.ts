// The orbit camera of the model view and the changes its controls make.

export interface OrbitCamera {
  yaw: number;
  pitch: number;
  distance: number;
}

export const DEFAULT_CAMERA: OrbitCamera = { yaw: -0.55, pitch: 0.28, distance: 3.6 };
export const PITCH_LIMIT = 1.5;
export const MIN_DISTANCE = 1.35;
export const MAX_DISTANCE = 16;
export const DRAG_RADIANS_PER_PIXEL = 0.008;
export const KEY_ROTATE_STEP = 0.12;
export const ZOOM_IN = 0.85;
export const ZOOM_OUT = 1.18;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function rotate(camera: OrbitCamera, dYaw: number, dPitch: number): OrbitCamera {
  return {
    ...camera,
    // The remainder keeps the sign of the sum, as % does.
    yaw: (camera.yaw + dYaw) % (2 * Math.PI),
    pitch: clamp(camera.pitch + dPitch, -PITCH_LIMIT, PITCH_LIMIT),
  };
}

export function dolly(camera: OrbitCamera, factor: number): OrbitCamera {
  return { ...camera, distance: clamp(camera.distance * factor, MIN_DISTANCE, MAX_DISTANCE) };
}

// The wheel's vertical delta in pixels (line mode × 16, page mode × 100) as a
// distance factor; downward moves away.
export function wheelFactor(deltaY: number, deltaMode: number): number {
  const pixels = deltaMode === 1 ? deltaY * 16 : deltaMode === 2 ? deltaY * 100 : deltaY;
  return Math.exp(clamp(pixels * 0.002, -1, 1));
}

// What a key does to the camera; null for keys the view leaves alone.
export function cameraForKey(camera: OrbitCamera, key: string): OrbitCamera | null {
  switch (key) {
    case 'ArrowLeft': return rotate(camera, -KEY_ROTATE_STEP, 0);
    case 'ArrowRight': return rotate(camera, KEY_ROTATE_STEP, 0);
    case 'ArrowUp': return rotate(camera, 0, -KEY_ROTATE_STEP);
    case 'ArrowDown': return rotate(camera, 0, KEY_ROTATE_STEP);
    case '+':
    case '=': return dolly(camera, ZOOM_IN);
    case '-': return dolly(camera, ZOOM_OUT);
    case 'Home': return { ...DEFAULT_CAMERA };
    default: return null;
  }
}

// uProjection: the focal factor 2.5 across the shorter side, and the distance.
export function projection(aspect: number, distance: number): [number, number, number] {
  return [2.5 * Math.min(1, 1 / aspect), 2.5 * Math.min(1, aspect), distance];
}
