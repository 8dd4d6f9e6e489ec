// Draws flat-shaded triangles with WebGL 1: one static buffer, one draw call
// a frame, the camera on the axis looking at the model's centre.
import { projection, type OrbitCamera } from './camera';

const VERTEX_SHADER = `
attribute vec3 aPosition;
attribute vec3 aNormal;
uniform vec4 uOrbit;
uniform vec3 uProjection;
varying mediump vec3 vNormal;
vec3 orbit(vec3 p) {
  vec3 t = vec3(p.x * uOrbit.y + p.z * uOrbit.x, p.y, -p.x * uOrbit.x + p.z * uOrbit.y);
  return vec3(t.x, t.y * uOrbit.w - t.z * uOrbit.z, t.y * uOrbit.z + t.z * uOrbit.w);
}
void main() {
  vNormal = orbit(aNormal);
  vec3 q = orbit(aPosition);
  float depth = uProjection.z - q.z;
  gl_Position = vec4(q.x * uProjection.x, q.y * uProjection.y, depth * 1.002503 - 0.100125, depth);
}`;

const FRAGMENT_SHADER = `
precision mediump float;
varying mediump vec3 vNormal;
void main() {
  vec3 n = normalize(vNormal);
  if (!gl_FrontFacing) n = -n;
  vec3 light = normalize(vec3(-0.45, 0.72, 1.0));
  float diffuse = max(0.0, dot(n, light));
  float rim = 1.0 - abs(n.z);
  float brightness = 0.24 + 0.56 * diffuse + 0.12 * rim;
  gl_FragColor = vec4(vec3(0.95, 0.98, 1.03) * brightness, 1.0);
}`;

export class MeshRendererError extends Error {}

export class MeshRenderer {
  private readonly gl: WebGLRenderingContext;
  private readonly program: WebGLProgram;
  private readonly buffer: WebGLBuffer;
  private readonly orbit: WebGLUniformLocation | null;
  private readonly projection: WebGLUniformLocation | null;
  private readonly maxSize: number;
  private readonly count: number;
  private disposed = false;

  constructor(private readonly canvas: HTMLCanvasElement, vertices: Float32Array) {
    const gl = canvas.getContext('webgl', { antialias: true }) as WebGLRenderingContext | null;
    if (!gl) throw new MeshRendererError('WebGL 不可用');
    this.gl = gl;
    const program = gl.createProgram();
    const buffer = gl.createBuffer();
    const release = () => {
      if (buffer) gl.deleteBuffer(buffer);
      if (program) gl.deleteProgram(program);
    };
    if (!program || !buffer) {
      release();
      throw new MeshRendererError('无法分配 WebGL 资源');
    }
    const shaders: WebGLShader[] = [];
    try {
      for (const [type, source] of [
        [gl.VERTEX_SHADER, VERTEX_SHADER],
        [gl.FRAGMENT_SHADER, FRAGMENT_SHADER],
      ] as const) {
        const shader = gl.createShader(type);
        if (!shader) throw new MeshRendererError('无法创建 WebGL 着色器');
        gl.shaderSource(shader, source);
        gl.compileShader(shader);
        if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
          gl.deleteShader(shader);
          throw new MeshRendererError('无法编译 WebGL 着色器');
        }
        shaders.push(shader);
        gl.attachShader(program, shader);
      }
      gl.linkProgram(program);
      const linked = gl.getProgramParameter(program, gl.LINK_STATUS);
      for (const shader of shaders.splice(0)) gl.deleteShader(shader);
      if (!linked) throw new MeshRendererError('无法链接 WebGL 着色器');
      gl.useProgram(program);
      gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
      gl.bufferData(gl.ARRAY_BUFFER, vertices, gl.STATIC_DRAW);
      const position = gl.getAttribLocation(program, 'aPosition');
      const normal = gl.getAttribLocation(program, 'aNormal');
      gl.enableVertexAttribArray(position);
      gl.vertexAttribPointer(position, 3, gl.FLOAT, false, 24, 0);
      gl.enableVertexAttribArray(normal);
      gl.vertexAttribPointer(normal, 3, gl.FLOAT, false, 24, 12);
      gl.enable(gl.DEPTH_TEST);
      if (gl.getError() !== gl.NO_ERROR) throw new MeshRendererError('无法上传模型几何');
    } catch (e) {
      for (const shader of shaders) gl.deleteShader(shader);
      release();
      throw e;
    }
    this.program = program;
    this.buffer = buffer;
    this.orbit = gl.getUniformLocation(program, 'uOrbit');
    this.projection = gl.getUniformLocation(program, 'uProjection');
    this.maxSize = gl.getParameter(gl.MAX_RENDERBUFFER_SIZE) as number;
    this.count = vertices.length / 6;
  }

  render(camera: OrbitCamera): void {
    if (this.disposed) return;
    const { gl, canvas } = this;
    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    const width = Math.min(this.maxSize, Math.round(canvas.clientWidth * ratio));
    const height = Math.min(this.maxSize, Math.round(canvas.clientHeight * ratio));
    if (width === 0 || height === 0) return;
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const aspect = gl.drawingBufferWidth / gl.drawingBufferHeight;
    gl.viewport(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    gl.uniform4f(this.orbit, Math.sin(camera.yaw), Math.cos(camera.yaw), Math.sin(camera.pitch), Math.cos(camera.pitch));
    gl.uniform3f(this.projection, ...projection(aspect, camera.distance));
    gl.drawArrays(gl.TRIANGLES, 0, this.count);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.gl.deleteBuffer(this.buffer);
    this.gl.deleteProgram(this.program);
  }
}
