import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_CAMERA } from './camera';
import { MeshRenderer } from './renderer';

// A WebGL stand-in that records what was made and deleted, with switches for
// the failures a real context can report.
function fakeGl(fail: { buffer?: boolean; compile?: boolean; link?: boolean; error?: boolean } = {}) {
  let next = 1;
  const made = new Set<number>();
  const calls: [string, unknown[]][] = [];
  const make = () => {
    const id = next++;
    made.add(id);
    return id;
  };
  const remove = (id: number) => {
    made.delete(id);
  };
  const gl = {
    VERTEX_SHADER: 1, FRAGMENT_SHADER: 2, COMPILE_STATUS: 3, LINK_STATUS: 4, ARRAY_BUFFER: 5, STATIC_DRAW: 6,
    FLOAT: 7, DEPTH_TEST: 8, NO_ERROR: 0, MAX_RENDERBUFFER_SIZE: 9, TRIANGLES: 10, COLOR_BUFFER_BIT: 1,
    DEPTH_BUFFER_BIT: 2, drawingBufferWidth: 200, drawingBufferHeight: 100,
    createProgram: make,
    createBuffer: () => (fail.buffer ? null : make()),
    createShader: make,
    deleteProgram: remove,
    deleteBuffer: remove,
    deleteShader: remove,
    getShaderParameter: () => !fail.compile,
    getProgramParameter: () => !fail.link,
    getError: () => (fail.error ? 1282 : 0),
    getParameter: () => 4096,
    getUniformLocation: (_p: number, name: string) => name,
    getAttribLocation: (_p: number, name: string) => (name === 'aPosition' ? 0 : 1),
  } as Record<string, unknown>;
  const recorded = new Proxy(gl, {
    get(target, key: string) {
      if (key in target) return target[key];
      return (...args: unknown[]) => calls.push([key, args]);
    },
  });
  return { gl: recorded, made, calls };
}

function canvasWith(gl: unknown) {
  return { getContext: () => gl, clientWidth: 100, clientHeight: 50, width: 0, height: 0 } as unknown as HTMLCanvasElement;
}

const vertices = new Float32Array(18);

describe('MeshRenderer', () => {
  beforeEach(() => vi.stubGlobal('window', { devicePixelRatio: 3 }));
  afterEach(() => vi.unstubAllGlobals());

  it('fails without WebGL', () => {
    expect(() => new MeshRenderer(canvasWith(null), vertices)).toThrow('WebGL 不可用');
  });

  it.each<[string, Parameters<typeof fakeGl>[0], string]>([
    ['no buffer', { buffer: true }, '无法分配 WebGL 资源'],
    ['shader does not compile', { compile: true }, '无法编译 WebGL 着色器'],
    ['program does not link', { link: true }, '无法链接 WebGL 着色器'],
    ['upload error', { error: true }, '无法上传模型几何'],
  ])('releases everything it made when %s', (_name, fail, message) => {
    const { gl, made } = fakeGl(fail);
    expect(() => new MeshRenderer(canvasWith(gl), vertices)).toThrow(message);
    expect([...made]).toEqual([]);
  });

  it('draws every triangle with the camera and a capped backing store, and disposes its objects', () => {
    const { gl, made, calls } = fakeGl();
    const canvas = canvasWith(gl);
    const renderer = new MeshRenderer(canvas, vertices);
    // The shaders go once linked; the program and buffer stay.
    expect(made.size).toBe(2);
    renderer.render(DEFAULT_CAMERA);
    expect([canvas.width, canvas.height]).toEqual([200, 100]);
    const find = (name: string) => calls.find(([n]) => n === name)?.[1];
    expect(find('uniform3f')).toEqual(['uProjection', 1.25, 2.5, 3.6]);
    expect(find('uniform4f')?.[1]).toBeCloseTo(Math.sin(-0.55), 12);
    expect(find('drawArrays')).toEqual([10, 0, 3]);
    renderer.dispose();
    expect([...made]).toEqual([]);
  });
});
