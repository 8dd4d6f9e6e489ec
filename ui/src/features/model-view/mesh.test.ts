import { describe, expect, it } from 'vitest';
import { parseMeshReply } from './mesh';

function reply(positions: number[], indices: number[], extra = 0, counts?: [number, number]): ArrayBuffer {
  const buf = new ArrayBuffer(8 + 4 * (positions.length + indices.length) + extra);
  const view = new DataView(buf);
  view.setUint32(0, counts?.[0] ?? positions.length, true);
  view.setUint32(4, counts?.[1] ?? indices.length, true);
  positions.forEach((v, k) => view.setFloat32(8 + 4 * k, v, true));
  indices.forEach((v, k) => view.setUint32(8 + 4 * (positions.length + k), v, true));
  return buf;
}

const tri = [0, 0, 0, 2, 0, 0, 0, 2, 0];

describe('parseMeshReply', () => {
  it.each<[string, ArrayBuffer, string]>([
    ['eight bytes', reply([], [], 0, [0, 0]), '模型几何无效或超出预览上限'],
    ['shorter than the head', new ArrayBuffer(7), '模型几何缺少数据头'],
    ['F of 6', reply([0, 0, 0, 1, 1, 1], [0, 1, 0]), '模型几何无效或超出预览上限'],
    ['four bytes too long', reply(tri, [0, 1, 2], 4), '模型几何无效或超出预览上限'],
    ['F not a multiple of 3', reply([...tri, 1], [0, 1, 2]), '模型几何无效或超出预览上限'],
    ['NaN coordinate', reply([NaN, ...tri.slice(1)], [0, 1, 2]), '模型包含无效坐标'],
    ['all at one point', reply([1, 1, 1, 1, 1, 1, 1, 1, 1], [0, 1, 2]), '模型没有可用的几何范围'],
    ['index equal to the vertex count', reply(tri, [0, 1, 3]), '模型包含越界的顶点索引'],
    ['only zero-area triangles', reply([...tri, 4, 0, 0], [0, 1, 3]), '模型没有可显示的三角面'],
  ])('refuses %s', (_name, bytes, error) => {
    expect(parseMeshReply(bytes)).toEqual({ ok: false, error });
  });

  it('normalises into the unit sphere and writes unit face normals per corner', () => {
    const r = parseMeshReply(reply([...tri, 4, 0, 0], [0, 1, 2, 0, 1, 3]));
    if (!r.ok) throw new Error(r.error);
    // The zero-area triangle is skipped; the other keeps its three corners.
    expect(r.vertices.length).toBe(18);
    // Box 0..4 × 0..2: centre (2, 1, 0), radius √5.
    const s = Math.sqrt(5);
    const corners = [0, 1, 2].map((c) => Array.from(r.vertices.slice(c * 6, c * 6 + 3)));
    [[-2 / s, -1 / s, 0], [0, -1 / s, 0], [-2 / s, 1 / s, 0]].forEach((want, c) =>
      want.forEach((v, a) => expect(corners[c][a]).toBeCloseTo(v, 6)),
    );
    for (let c = 0; c < 3; c++) expect(Array.from(r.vertices.slice(c * 6 + 3, c * 6 + 6))).toEqual([0, 0, 1]);
  });
});
