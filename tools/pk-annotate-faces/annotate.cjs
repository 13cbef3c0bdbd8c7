#!/usr/bin/env node
// Labels prepared face images with face-mesh points, one annotation file per source.
//
//   node annotate.cjs [--all-vertices] [--faces N] PREPARED_FOLDER ANNOTATION_FOLDER
//
// PREPARED_FOLDER is what "pk-landmark-data prepare" writes: one folder per source with a
// manifest.txt and binary PPM (P6) images. Each source gets ANNOTATION_FOLDER/<source>.txt:
// a header, then one line per image with its id, the face score and the listed mesh points
// in source-image pixels, or the id and "none" when no face scores 0.8 or more.
//
// --all-vertices lists all 468 mesh vertices instead of the landmark map's and the contours'
// (what a re-rendering through the mesh's triangles needs). --faces N labels up to N faces
// of every image, of a group photograph say: face k (from the image's left to its right) of
// image i gets the id 100 i + k, and an image with no face gets the line "<100 i> none".
//
// The packages come from package-lock.json, installed outside the repository:
//   dir=${XDG_CACHE_HOME:-$HOME/.cache}/posekit/annotator
//   mkdir -p "$dir" && cp package.json package-lock.json "$dir" &&
//     (cd "$dir" && npm ci --ignore-scripts)
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const url = require('url');

const SCRIPT_VERSION = 1;
const MIN_SCORE = 0.8;

// The mesh vertices written for each face: every vertex of the head model's landmark map and
// the contours of the eyes, the lips and the eyebrows, in the mesh's own 468-vertex numbering.
const MAP_VERTICES = [
  33, 133, 362, 263, 61, 291, 60, 75, 99, 290, 305, 328, 39, 0, 269, 405, 17, 181, 81, 13, 311,
  402, 14, 178, 70, 46, 105, 52, 107, 55, 300, 276, 334, 282, 336, 285, 1, 195, 168, 152, 159,
  145, 386, 374,
];
const CONTOURS = {
  lipsOuter: [61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 185, 40, 39, 37, 0, 267, 269,
    270, 409],
  lipsInner: [78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308, 191, 80, 81, 82, 13, 312, 311,
    310, 415],
  rightEye: [33, 7, 163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173],
  leftEye: [263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386, 385, 384, 398],
  rightEyebrow: [46, 53, 52, 65, 55, 70, 63, 105, 66, 107],
  leftEyebrow: [276, 283, 282, 295, 285, 300, 293, 334, 296, 336],
};

const MESH_VERTEX_COUNT = 468;
const MAX_FACES = 99;

function pointList(allVertices) {
  if (allVertices) return [...Array(MESH_VERTEX_COUNT).keys()];
  const all = new Set(MAP_VERTICES);
  for (const contour of Object.values(CONTOURS)) for (const v of contour) all.add(v);
  return [...all].sort((a, b) => a - b);
}

function fail(message) {
  process.stderr.write(`annotate.cjs: ${message}\n`);
  process.exit(1);
}

function packageFolder() {
  const cache = process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache');
  return path.join(cache, 'posekit', 'annotator', 'node_modules');
}

function packageVersion(modules, name) {
  return JSON.parse(fs.readFileSync(path.join(modules, name, 'package.json'), 'utf8')).version;
}

// A binary PPM with maxval 255: width, height and the RGB bytes.
function readPpm(file) {
  const bytes = fs.readFileSync(file);
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    while (at < bytes.length && /\s/.test(String.fromCharCode(bytes[at]))) at++;
    if (bytes[at] === 0x23) { // a comment runs to the line's end
      while (at < bytes.length && bytes[at] !== 0x0a) at++;
      continue;
    }
    const start = at;
    while (at < bytes.length && !/\s/.test(String.fromCharCode(bytes[at]))) at++;
    if (start === at) fail(`${file}: cut PPM header`);
    fields.push(bytes.toString('latin1', start, at));
  }
  at++; // the single white-space byte before the pixels
  const [magic, w, h, maxval] = [fields[0], Number(fields[1]), Number(fields[2]), Number(fields[3])];
  if (magic !== 'P6' || maxval !== 255 || !(w > 0) || !(h > 0) || w > 16384 || h > 16384)
    fail(`${file}: not a binary 8-bit PPM`);
  if (bytes.length - at !== w * h * 3) fail(`${file}: ${bytes.length - at} pixel bytes, expected ${w * h * 3}`);
  return { width: w, height: h, rgb: bytes.subarray(at) };
}

// manifest.txt: "source", "sha256", "size" and "images" lines, then per image
// "<id> <ppm file> <offset x> <offset y> <scale>" with source = offset + image / scale.
function readManifest(folder) {
  const lines = fs.readFileSync(path.join(folder, 'manifest.txt'), 'utf8').split('\n');
  const manifest = { items: [] };
  for (const line of lines) {
    const f = line.trim().split(/\s+/);
    if (f[0] === '') continue;
    if (f[0] === 'source') manifest.source = f[1];
    else if (f[0] === 'sha256') manifest.sha256 = f[1];
    else if (f[0] === 'size') manifest.size = [Number(f[1]), Number(f[2])];
    else if (f[0] === 'images') manifest.count = Number(f[1]);
    else if (f[0] === 'crop') manifest.crops = (manifest.crops || []).concat([f.slice(1).join(' ')]);
    else if (/^\d+$/.test(f[0]) && f.length === 5)
      manifest.items.push({ id: Number(f[0]), file: f[1], ox: Number(f[2]), oy: Number(f[3]), scale: Number(f[4]) });
    else fail(`${folder}/manifest.txt: unknown line "${line}"`);
  }
  if (!manifest.source || !manifest.sha256 || !manifest.size || manifest.count !== manifest.items.length)
    fail(`${folder}/manifest.txt: incomplete`);
  return manifest;
}

// The bundle, by absolute path because the package's "exports" keys lack "./". Its mesh
// points are truncated to whole pixels as they leave the model's crop; labels need the
// fractions (a pixel is a tenth of an eye's width in the clips), so the one truncating
// statement is replaced before the bundle is compiled. A bundle without exactly that
// statement is refused rather than used as it is.
const TRUNCATED_MESH = 'return c.map(x=>[Math.trunc(x[0]+y[0]),Math.trunc(x[1]+y[1]),Math.trunc(x[2]||0)])';
const EXACT_MESH = 'return c.map(x=>[x[0]+y[0],x[1]+y[1],x[2]||0])';

function requireBundle(file) {
  const Module = require('module');
  const source = fs.readFileSync(file, 'utf8');
  if (source.split(TRUNCATED_MESH).length !== 2)
    fail(`${file}: the mesh's rounding step is not where version 3.3.6 has it`);
  const bundle = new Module(file, module);
  bundle.filename = file;
  bundle.paths = Module._nodeModulePaths(path.dirname(file));
  bundle._compile(source.replace(TRUNCATED_MESH, EXACT_MESH), file);
  return bundle.exports;
}

const USAGE = 'usage: node annotate.cjs [--all-vertices] [--faces N] PREPARED_FOLDER ANNOTATION_FOLDER';

function parseArguments(args) {
  const options = { allVertices: false, faces: 0, folders: [] };
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--all-vertices') options.allVertices = true;
    else if (args[i] === '--faces') {
      const n = Number(args[++i]);
      if (!Number.isInteger(n) || n < 1 || n > MAX_FACES) fail(`--faces needs a whole number from 1 to ${MAX_FACES}`);
      options.faces = n;
    } else if (args[i].startsWith('--')) fail(`unknown option ${args[i]}\n${USAGE}`);
    else options.folders.push(args[i]);
  }
  if (options.folders.length !== 2) fail(USAGE);
  return options;
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const [prepared, out] = options.folders.map((p) => path.resolve(p));
  const modules = packageFolder();
  const humanFolder = path.join(modules, '@vladmandic', 'human');
  if (!fs.existsSync(humanFolder)) fail(`no packages in ${modules}; install them with npm ci (see the script's head)`);

  // Node's fetch reads no file:// URLs; the model loader asks for its files through fetch.
  const nodeFetch = globalThis.fetch;
  globalThis.fetch = async (input, init) => {
    const u = typeof input === 'string' ? input : input.url;
    if (u.startsWith('file://')) return new Response(fs.readFileSync(new URL(u)));
    return nodeFetch(input, init);
  };

  const H = requireBundle(path.join(humanFolder, 'dist', 'human.node-wasm.js'));
  const folderUrl = (p) => url.pathToFileURL(p).href + '/';
  const human = new H.Human({
    backend: 'wasm',
    modelBasePath: folderUrl(path.join(humanFolder, 'models')),
    wasmPath: folderUrl(path.join(modules, '@tensorflow', 'tfjs-backend-wasm', 'dist')),
    debug: false,
    warmup: 'none',
    cacheSensitivity: 0,
    face: {
      enabled: true,
      detector: { rotation: true, maxDetected: options.faces || 1, skipFrames: 0, skipTime: 0, minConfidence: 0.2 },
      mesh: { enabled: true },
      iris: { enabled: true, skipFrames: 0, skipTime: 0 },
      description: { enabled: false },
      emotion: { enabled: false },
      antispoof: { enabled: false },
      liveness: { enabled: false },
      attention: { enabled: false },
    },
    body: { enabled: false },
    hand: { enabled: false },
    object: { enabled: false },
    segmentation: { enabled: false },
    gesture: { enabled: false },
  });
  await human.load();

  const points = pointList(options.allVertices);
  const versions = ['@vladmandic/human', '@tensorflow/tfjs-core', '@tensorflow/tfjs-converter',
    '@tensorflow/tfjs-backend-wasm', '@tensorflow/tfjs-backend-cpu']
    .map((name) => `${name} ${packageVersion(modules, name)}`);
  const annotator = [`annotate.cjs ${SCRIPT_VERSION}`, `node ${process.version}`, `backend ${human.tf.getBackend()}`]
    .concat(versions).join('; ');

  fs.mkdirSync(out, { recursive: true });
  const sources = fs.readdirSync(prepared, { withFileTypes: true })
    .filter((d) => d.isDirectory()).map((d) => d.name).sort();
  for (const name of sources) {
    const folder = path.join(prepared, name);
    const manifest = readManifest(folder);
    const lines = [
      'pk-annotations 1',
      `source ${manifest.source}`,
      `sha256 ${manifest.sha256}`,
      `size ${manifest.size[0]} ${manifest.size[1]}`,
      `annotator ${annotator}`,
      `points ${points.length} ${points.join(' ')}`,
      `images ${manifest.items.length}`,
    ];
    for (const crop of manifest.crops || []) lines.push(`crop ${crop}`);
    const header = lines.length;
    let labelled = 0;
    for (const item of manifest.items) {
      const ppm = readPpm(path.join(folder, item.file));
      // Int32 input: chained operations such as expandDims are not registered in this build.
      const tensor = human.tf.tensor4d(Int32Array.from(ppm.rgb), [1, ppm.height, ppm.width, 3], 'int32');
      const result = await human.detect(tensor);
      human.tf.dispose(tensor);
      const usable = (result.face || []).filter((f) => f.score >= MIN_SCORE && f.mesh && f.mesh.length >= 468);
      const line = (id, face) => {
        const xy = points.map((v) => {
          const [x, y] = face.mesh[v];
          return `${(item.ox + x / item.scale).toFixed(2)} ${(item.oy + y / item.scale).toFixed(2)}`;
        });
        return `${id} ${face.score.toFixed(3)} ${xy.join(' ')}`;
      };
      if (!options.faces) {
        const face = result.face && result.face[0];
        if (!face || !usable.includes(face)) {
          lines.push(`${item.id} none`);
          continue;
        }
        lines.push(line(item.id, face));
        labelled++;
        continue;
      }
      // Left to right by the face's box, so that the ids do not hang on the detector's order.
      usable.sort((a, b) => a.box[0] - b.box[0]);
      if (usable.length === 0) lines.push(`${100 * item.id} none`);
      usable.forEach((face, k) => lines.push(line(100 * item.id + k, face)));
      labelled += usable.length;
    }
    // With several faces an image, the lines are the faces' (or the image's "none").
    if (options.faces) lines[lines.indexOf(`images ${manifest.items.length}`)] = `images ${lines.length - header}`;
    const target = path.join(out, `${manifest.source}.txt`);
    fs.writeFileSync(target, lines.join('\n') + '\n');
    process.stdout.write(options.faces
      ? `${manifest.source}: ${labelled} faces labelled in ${manifest.items.length} images\n`
      : `${manifest.source}: ${labelled} of ${manifest.items.length} images labelled\n`);
  }
}

main().catch((e) => fail(e && e.stack ? e.stack : String(e)));
