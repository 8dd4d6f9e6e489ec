// The "model" media reply checked and turned into flat-shaded triangles:
// 6 floats a corner (normalised position, unit face normal), three corners a
// triangle, in index order.

export const MAX_MESH_FLOATS = 3_000_000;
export const MAX_MESH_INDICES = 3_000_000;

export type MeshResult = { ok: true; vertices: Float32Array } | { ok: false; error: string };

const failed = (error: string): MeshResult => ({ ok: false, error });

export function parseMeshReply(bytes: ArrayBuffer): MeshResult {
  if (bytes.byteLength < 8) return failed('模型几何缺少数据头');
  const view = new DataView(bytes);
  const f = view.getUint32(0, true);
  const i = view.getUint32(4, true);
  if (
    f < 9 || i < 3 || f % 3 !== 0 || i % 3 !== 0 || f > MAX_MESH_FLOATS || i > MAX_MESH_INDICES ||
    bytes.byteLength !== 8 + 4 * f + 4 * i
  ) {
    return failed('模型几何无效或超出预览上限');
  }
  const positions = new Float32Array(f);
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (let k = 0; k < f; k++) {
    const v = view.getFloat32(8 + 4 * k, true);
    if (!Number.isFinite(v)) return failed('模型包含无效坐标');
    positions[k] = v;
    const axis = k % 3;
    if (v < min[axis]) min[axis] = v;
    if (v > max[axis]) max[axis] = v;
  }
  const centre = [0, 1, 2].map((a) => (min[a] + max[a]) / 2);
  const radius = Math.hypot(...[0, 1, 2].map((a) => (max[a] - min[a]) / 2));
  if (!Number.isFinite(radius) || !(radius > 0)) return failed('模型没有可用的几何范围');
  for (let k = 0; k < f; k++) positions[k] = (positions[k] - centre[k % 3]) / radius;

  const out = new Float32Array((i / 3) * 18);
  let written = 0;
  const base = 8 + 4 * f;
  for (let t = 0; t < i; t += 3) {
    const a = view.getUint32(base + 4 * t, true);
    const b = view.getUint32(base + 4 * t + 4, true);
    const c = view.getUint32(base + 4 * t + 8, true);
    if (a * 3 >= f || b * 3 >= f || c * 3 >= f) return failed('模型包含越界的顶点索引');
    const ux = positions[b * 3] - positions[a * 3];
    const uy = positions[b * 3 + 1] - positions[a * 3 + 1];
    const uz = positions[b * 3 + 2] - positions[a * 3 + 2];
    const vx = positions[c * 3] - positions[a * 3];
    const vy = positions[c * 3 + 1] - positions[a * 3 + 1];
    const vz = positions[c * 3 + 2] - positions[a * 3 + 2];
    const nx = uy * vz - uz * vy;
    const ny = uz * vx - ux * vz;
    const nz = ux * vy - uy * vx;
    const length = Math.hypot(nx, ny, nz);
    if (length === 0) continue;
    for (const corner of [a, b, c]) {
      out[written++] = positions[corner * 3];
      out[written++] = positions[corner * 3 + 1];
      out[written++] = positions[corner * 3 + 2];
      out[written++] = nx / length;
      out[written++] = ny / length;
      out[written++] = nz / length;
    }
  }
  if (written === 0) return failed('模型没有可显示的三角面');
  return { ok: true, vertices: out.subarray(0, written) };
}
