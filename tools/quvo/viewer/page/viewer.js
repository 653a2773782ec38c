// The quvo viewer page: draws the skeleton the tool sends over the WebSocket at /ws.
//
// Messages: a JSON hello (mode "file" or "live", the joints with their parents, the height,
// a file's frame count, rate and root path), JSON status of a live session, and binary
// frames (uint32 frame index, uint32 joint count, then float32 x y z per joint, little-endian,
// in the library's axes: z up, the character facing -y). The page draws the newest frame it
// was sent, as sent: nothing is interpolated. For a file it asks the tool to play, pause,
// seek and change speed; for a live session it asks for a heading reset (button or key H,
// with the wearer standing in the natural pose).
//
// window.quvoViewer exposes what the page holds (for tests and the curious).
import * as THREE from './three.module.js';
import { OrbitControls } from './OrbitControls.js';

const $ = (id) => document.getElementById(id);
const LIVE_PATH_POINTS = 3600;
const LATENCY_SAMPLES = 4000;

const state = {
  connected: false,
  mode: null,
  title: '',
  joints: [],        // names
  parents: [],
  height: 1.8,
  frames: 0,
  rate: 0,
  frame: -1,         // index of the frame drawn
  positions: null,   // Float32Array of the frame drawn
  contact: -1,       // the joint drawn as the contact (the lowest)
  received: 0,       // frames received
  lastReceived: -1,  // index of the newest frame received
  drawn: 0,          // frames drawn
  skipped: 0,        // frames replaced by a newer one before they were drawn
  arrivals: [],      // ms, the last second's
  latencies: [],     // ms from a frame's arrival to the end of its draw
  status: null,
  playing: false,
  speed: 1,
};

let socket = null;
let pending = null;  // the newest frame not yet drawn: {frame, positions, arrival}

function quantile(values, q) {
  if (values.length === 0) return NaN;
  const sorted = Float64Array.from(values).sort();
  return sorted[Math.min(sorted.length - 1, Math.round(q * (sorted.length - 1)))];
}

function framesPerSecond() {
  const now = performance.now();
  while (state.arrivals.length > 0 && state.arrivals[0] < now - 1000) state.arrivals.shift();
  return state.arrivals.length;
}

function send(command) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(command));
}

window.quvoViewer = {
  state,
  get lastReceived() { return state.lastReceived; },
  fps: framesPerSecond,
  latency: (q) => quantile(state.latencies, q),
  play: () => { state.playing = true; send({ cmd: 'play' }); updateControls(); },
  pause: () => { state.playing = false; send({ cmd: 'pause' }); updateControls(); },
  seek: (frame) => send({ cmd: 'seek', frame }),
  setSpeed: (value) => { state.speed = value; send({ cmd: 'speed', value }); },
  resetHeading: () => { if (state.mode === 'live') send({ cmd: 'resetHeading' }); },
  resetStats: () => { state.latencies = []; state.received = 0; state.drawn = 0; state.skipped = 0; },
};

// --- the scene: three.js is y up; the figure group turns the library's z up into it.
const renderer = new THREE.WebGLRenderer({ antialias: true });
renderer.setPixelRatio(window.devicePixelRatio);
$('view').appendChild(renderer.domElement);
const scene = new THREE.Scene();
scene.background = new THREE.Color(0x1d2127);
scene.add(new THREE.HemisphereLight(0xffffff, 0x404040, 2.0));
const sun = new THREE.DirectionalLight(0xffffff, 1.5);
sun.position.set(3, 6, 4);
scene.add(sun);
const camera = new THREE.PerspectiveCamera(45, 1, 0.01, 1000);
const controls = new OrbitControls(camera, renderer.domElement);
const figure = new THREE.Group();
figure.rotation.x = -Math.PI / 2;
scene.add(figure);
let grid = null;
let bones = null;
let jointMeshes = null;
let contactMark = null;
let path = null;
let pathCount = 0;
const followed = new THREE.Vector3();

function resize() {
  const w = window.innerWidth;
  const h = window.innerHeight;
  renderer.setSize(w, h);
  camera.aspect = w / Math.max(1, h);
  camera.updateProjectionMatrix();
}
window.addEventListener('resize', resize);
resize();

function side(name) {
  if (/^left/i.test(name)) return 0x4f8fe8;
  if (/^right/i.test(name)) return 0xe8944f;
  return 0xd8dde3;
}

function clearFigure() {
  for (const o of [bones, jointMeshes, contactMark, path]) {
    if (o) {
      figure.remove(o);
      o.geometry.dispose();
    }
  }
  if (grid) scene.remove(grid);
}

function build(hello) {
  clearFigure();
  const h = hello.height > 0 ? hello.height : 1;
  const n = state.joints.length;
  grid = new THREE.GridHelper(h * 12, 24, 0x59636e, 0x353c45);
  scene.add(grid);
  const pairs = [];
  const colors = [];
  for (let j = 0; j < n; ++j) {
    if (state.parents[j] < 0) continue;
    pairs.push(state.parents[j], j);
    const c = new THREE.Color(side(state.joints[j]));
    colors.push(c.r, c.g, c.b, c.r, c.g, c.b);
  }
  const boneGeometry = new THREE.BufferGeometry();
  boneGeometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(pairs.length * 3), 3));
  boneGeometry.setAttribute('color', new THREE.BufferAttribute(new Float32Array(colors), 3));
  bones = new THREE.LineSegments(boneGeometry, new THREE.LineBasicMaterial({ vertexColors: true }));
  bones.userData.pairs = pairs;
  bones.frustumCulled = false;
  figure.add(bones);
  jointMeshes = new THREE.InstancedMesh(new THREE.SphereGeometry(h * 0.012, 12, 8),
    new THREE.MeshStandardMaterial({ color: 0xf0f3f6 }), Math.max(1, n));
  jointMeshes.count = n;
  jointMeshes.frustumCulled = false;
  figure.add(jointMeshes);
  contactMark = new THREE.Mesh(new THREE.SphereGeometry(h * 0.028, 16, 12),
    new THREE.MeshStandardMaterial({ color: 0x28aa3c, transparent: true, opacity: 0.8 }));
  contactMark.visible = false;
  figure.add(contactMark);
  const points = hello.mode === 'file' ? hello.path.length / 3 : LIVE_PATH_POINTS;
  const pathGeometry = new THREE.BufferGeometry();
  const pathPositions = new Float32Array(Math.max(1, points) * 3);
  if (hello.mode === 'file') pathPositions.set(hello.path.map((v, k) => (k % 3 === 2 ? 0.002 * h : v)));
  pathGeometry.setAttribute('position', new THREE.BufferAttribute(pathPositions, 3));
  pathCount = hello.mode === 'file' ? points : 0;
  pathGeometry.setDrawRange(0, pathCount);
  path = new THREE.Line(pathGeometry, new THREE.LineBasicMaterial({ color: 0xc9a227 }));
  path.frustumCulled = false;
  figure.add(path);
  followed.set(0, 0, 0);
  camera.position.set(h * 1.6, h * 1.0, h * 2.6);
  controls.target.set(0, h * 0.5, 0);
  controls.update();
}

const matrix = new THREE.Matrix4();
const root = new THREE.Vector3();

function draw(frame) {
  const p = frame.positions;
  const n = Math.min(state.joints.length, p.length / 3);
  const pairs = bones.userData.pairs;
  const bonePositions = bones.geometry.attributes.position.array;
  for (let k = 0; k < pairs.length; ++k) {
    bonePositions.set(p.subarray(3 * pairs[k], 3 * pairs[k] + 3), 3 * k);
  }
  bones.geometry.attributes.position.needsUpdate = true;
  let lowest = -1;
  for (let j = 0; j < n; ++j) {
    matrix.makeTranslation(p[3 * j], p[3 * j + 1], p[3 * j + 2]);
    jointMeshes.setMatrixAt(j, matrix);
    if (lowest < 0 || p[3 * j + 2] < p[3 * lowest + 2]) lowest = j;
  }
  jointMeshes.instanceMatrix.needsUpdate = true;
  state.contact = lowest;
  contactMark.visible = lowest >= 0;
  if (lowest >= 0) contactMark.position.set(p[3 * lowest], p[3 * lowest + 1], p[3 * lowest + 2]);
  if (state.mode === 'live' && n > 0) {
    const a = path.geometry.attributes.position;
    if (pathCount === LIVE_PATH_POINTS) {
      a.array.copyWithin(0, 3);
      pathCount -= 1;
    }
    a.array.set([p[0], p[1], 0.002 * state.height], 3 * pathCount);
    pathCount += 1;
    a.needsUpdate = true;
    path.geometry.setDrawRange(0, pathCount);
  }
  // The camera follows the root over the floor; the user's orbit stays as it was.
  if (n > 0) {
    root.set(p[0], 0, -p[1]);
    const delta = root.clone().sub(followed);
    camera.position.add(delta);
    controls.target.add(delta);
    followed.copy(root);
  }
  state.frame = frame.frame;
  state.positions = p;
}

function render() {
  requestAnimationFrame(render);
  const frame = pending;
  pending = null;
  if (frame && bones) draw(frame);
  controls.update();
  renderer.render(scene, camera);
  if (frame && bones) {
    state.drawn += 1;
    state.latencies.push(performance.now() - frame.arrival);
    if (state.latencies.length > LATENCY_SAMPLES) state.latencies.shift();
    showFrame();
  }
}
requestAnimationFrame(render);

// --- the panel
function showFrame() {
  $('frame').textContent = state.frame;
  $('frames').textContent = state.mode === 'file' ? `of ${state.frames}` : '';
  if (state.mode === 'file' && document.activeElement !== $('scrub')) $('scrub').value = state.frame;
}

function updateControls() {
  $('play').textContent = state.playing ? 'pause' : 'play';
}

setInterval(() => {
  $('fps').textContent = framesPerSecond();
  const p50 = quantile(state.latencies, 0.5);
  const p99 = quantile(state.latencies, 0.99);
  $('latency').textContent = Number.isNaN(p50) ? '-' : `p50 ${p50.toFixed(1)} ms, p99 ${p99.toFixed(1)} ms`;
}, 250);

$('play').addEventListener('click', () => (state.playing ? window.quvoViewer.pause() : window.quvoViewer.play()));
$('speed').addEventListener('change', (e) => window.quvoViewer.setSpeed(Number(e.target.value)));
$('scrub').addEventListener('input', (e) => window.quvoViewer.seek(Number(e.target.value)));
$('resetHeading').addEventListener('click', () => window.quvoViewer.resetHeading());
window.addEventListener('keydown', (e) => {
  if ((e.key === 'h' || e.key === 'H') && !e.ctrlKey && !e.metaKey && !e.altKey) window.quvoViewer.resetHeading();
});

function onHello(hello) {
  state.mode = hello.mode;
  state.title = hello.title;
  state.joints = hello.joints.map((j) => j.name);
  state.parents = hello.joints.map((j) => j.parent);
  state.height = hello.height;
  state.frames = hello.frames;
  state.rate = hello.rate;
  state.frame = -1;
  state.positions = null;
  state.playing = false;
  build(hello);
  $('mode').textContent = hello.mode === 'file' ? 'file' : 'live';
  $('title').textContent = hello.title;
  $('joints').textContent = state.joints.length;
  $('frames').textContent = hello.mode === 'file' ? `of ${hello.frames}` : '';
  $('file').hidden = hello.mode !== 'file';
  $('live').hidden = hello.mode !== 'live';
  $('scrub').max = Math.max(0, hello.frames - 1);
  updateControls();
}

function onStatus(status) {
  state.status = status;
  $('step').textContent = status.step;
  $('hostFrames').textContent = status.hostFrames;
  $('emptyFrames').textContent = status.emptyFrames;
  $('problem').textContent = status.problem;
  $('headingResets').textContent = status.headingRefused > 0
    ? `${status.headingResets} (${status.headingRefused} refused)` : `${status.headingResets}`;
  const list = $('sensors');
  list.replaceChildren(...status.sensors.map((s) => {
    const item = document.createElement('li');
    item.className = s.calibrated ? 'calibrated' : 'uncalibrated';
    item.textContent = s.place ? `${s.id} ${s.place}` : `${s.id}`;
    item.title = s.calibrated ? 'calibrated' : 'not calibrated';
    return item;
  }));
}

function onFrame(buffer) {
  const arrival = performance.now();
  const view = new DataView(buffer);
  const frame = view.getUint32(0, true);
  const joints = view.getUint32(4, true);
  if (buffer.byteLength < 8 + 12 * joints) return;
  state.received += 1;
  state.lastReceived = frame;
  state.arrivals.push(arrival);
  if (pending) state.skipped += 1;
  pending = { frame, positions: new Float32Array(buffer, 8, 3 * joints), arrival };
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/ws`);
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => { state.connected = true; $('connection').textContent = ''; };
  socket.onmessage = (e) => {
    if (typeof e.data !== 'string') return onFrame(e.data);
    const message = JSON.parse(e.data);
    if (message.kind === 'hello') onHello(message);
    else if (message.kind === 'status') onStatus(message);
  };
  socket.onclose = () => {
    state.connected = false;
    $('connection').textContent = 'not connected to quvo: retrying';
    setTimeout(connect, 1000);
  };
}
connect();
