// Library folders for the real-program tests, written the way the program
// writes them, and the expectations read back from the files themselves.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const T0 = 1700000000000;

export const FOLDERS = [
  { id: 'F1', name: '客户项目', children: [{ id: 'F2', name: '海报设计', children: [] }] },
  { id: 'F3', name: '夜景', children: [] },
];

const NAMES = ['猫咪写真', '城市夜景', '品牌海报', 'App 首页', '山间晨雾', '夜景人像', '极简图标', '包装设计'];
const TAGS = ['猫', '夜景', '海报', 'UI 设计'];

// A fresh, canonical library root inside a new temporary folder.
export function libraryRoot(name = 'e2e.library') {
  return path.join(fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-lib-'))), name);
}

export function itemId(n) {
  return `K${String(n).padStart(12, '0')}`;
}

// Item n of the generated set: names, tags, folders and trash vary with n.
export function itemRecord(n, prefix = '') {
  const tags = [];
  if (n % 3 === 0) tags.push(TAGS[0]);
  if (n % 4 === 1) tags.push(TAGS[1]);
  if (n % 5 === 2) tags.push(TAGS[2]);
  if (n % 7 === 3) tags.push(TAGS[3]);
  const folders = n % 4 === 0 ? [] : [['F1', 'F2', 'F3'][n % 3]];
  return {
    id: itemId(n),
    name: `${prefix}${NAMES[n % NAMES.length]} ${String(n).padStart(2, '0')}`,
    ext: n % 2 === 0 ? 'png' : 'jpg',
    size: 1000 + n,
    width: 800 + (n % 5) * 120,
    height: 600 + (n % 3) * 200,
    tags,
    folders,
    isDeleted: n % 11 === 10,
    url: n % 6 === 0 ? `https://example.com/ref/${n}` : '',
    annotation: n % 9 === 4 ? '适合夜景海报的参考' : '',
    modificationTime: T0 + n * 1000,
    lastModified: T0 + n * 1000,
    palettes: [],
  };
}

// PNG's CRC-32 (node's zlib.crc32 arrives after Debian 12's Node.js 18).
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A w×h RGB PNG: a diagonal blend between two colours picked by n.
export function gradientPng(w, h, n) {
  const hue = (n * 47) % 360;
  const rgb = (deg, l) => {
    const k = (m) => (m + deg / 30) % 12;
    const a = 0.55 * Math.min(l, 1 - l);
    return [0, 8, 4].map((m) => Math.round(255 * (l - a * Math.max(-1, Math.min(k(m) - 3, 9 - k(m), 1)))));
  };
  const from = rgb(hue, 0.35);
  const to = rgb((hue + 60) % 360, 0.7);
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    const row = y * (w * 3 + 1);
    for (let x = 0; x < w; x++) {
      const t = (x / Math.max(1, w - 1) + y / Math.max(1, h - 1)) / 2;
      for (let c = 0; c < 3; c++) raw[row + 1 + x * 3 + c] = Math.round(from[c] + (to[c] - from[c]) * t);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(raw)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// A w×h RGBA PNG whose pixel colour `paint(x, y)` gives as [r, g, b, a].
export function pixelPng(w, h, paint) {
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) raw.set(paint(x, y), y * (w * 4 + 1) + 1 + x * 4);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(raw)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// An item whose file holds `bytes` as they are.
export function writeItemFile(root, meta, bytes) {
  const dir = path.join(root, 'images', `${meta.id}.info`);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${meta.name}.${meta.ext}`), bytes);
  fs.writeFileSync(path.join(dir, 'metadata.json'), JSON.stringify(meta));
}

export function writeItem(root, meta) {
  const dir = path.join(root, 'images', `${meta.id}.info`);
  fs.mkdirSync(dir, { recursive: true });
  // A real picture, so thumbnails travel the whole road; the decoder goes by
  // content, so ".jpg" items may hold PNG bytes.
  const n = Number(meta.id.slice(1)) || 0;
  const png = gradientPng(Math.round(meta.width / 8), Math.round(meta.height / 8), n);
  fs.writeFileSync(path.join(dir, `${meta.name}.${meta.ext}`), png);
  fs.writeFileSync(path.join(dir, 'metadata.json'), JSON.stringify(meta));
}

export function makeLibrary({ name, count = 18, prefix = '' } = {}) {
  const root = libraryRoot(name);
  fs.mkdirSync(path.join(root, 'images'), { recursive: true });
  fs.writeFileSync(
    path.join(root, 'metadata.json'),
    JSON.stringify({
      folders: FOLDERS,
      smartFolders: [],
      quickAccess: [],
      tagsGroups: [],
      modificationTime: T0,
      applicationVersion: '4.0.0',
    }),
  );
  for (let n = 1; n <= count; n += 1) writeItem(root, itemRecord(n, prefix));
  return root;
}

// Every item record of the library, read from its folder.
export function readItems(root) {
  const images = path.join(root, 'images');
  return fs
    .readdirSync(images)
    .filter((d) => d.endsWith('.info'))
    .map((d) => JSON.parse(fs.readFileSync(path.join(images, d, 'metadata.json'), 'utf8')));
}

// What a view of the library holds, by the library's own rules.
export const selections = {
  all: (i) => !i.isDeleted,
  unfiled: (i) => !i.isDeleted && i.folders.length === 0,
  untagged: (i) => !i.isDeleted && i.tags.length === 0,
  trash: (i) => i.isDeleted,
  folder: (id) => (i) => !i.isDeleted && i.folders.includes(id),
  tag: (tag) => (i) => !i.isDeleted && i.tags.includes(tag),
  query: (q) => (i) =>
    !i.isDeleted && [i.name, i.annotation, i.url, ...i.tags].some((t) => t.toLowerCase().includes(q.toLowerCase())),
};

export function expectedIds(root, select) {
  return readItems(root)
    .filter(select)
    .map((i) => i.id)
    .sort();
}
