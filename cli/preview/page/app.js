// The preview page: controls generated from the module's declarations, frames rendered by the
// server (the module itself) for the current time, the audio played here, keyframes, and the
// project file that `sonotrace render --project` reads.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);
const api = (path) => path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token);
const clone = (v) => JSON.parse(JSON.stringify(v));

const state = {
  params: [],       // the declarations
  controls: [],     // the render settings offered, from the command's setting rows
  project: {},      // what a project file holds: the render's settings, and a value or
                    // keyframes per parameter
  good: null,       // the last project the server accepted
  values: {},       // every parameter's value at the shown frame, as the server interpolated it
  duration: 0,
  projectFile: null,
  version: 0,
  layerSize: [0, 0],
  rate: [30, 1],    // the frame rate in use, as num/den
};
const controls = new Map(); // key -> { show(value), row }
const audio = $('audio');

// ---- keyframes: a project value is a constant or a list of {time, value} ----

const isTrack = (v) => Array.isArray(v) && v.length > 0 && typeof v[0] === 'object' && v[0] !== null &&
  !Array.isArray(v[0]) && 'time' in v[0];
// Keys go at the time of the frame showing now (a key between frames would show nowhere).
const keyTime = () => {
  const [num, den] = state.rate;
  const frame = Math.floor((now() * num) / den + 1e-6);
  return Math.round(((frame * den) / num) * 1e6) / 1e6;
};
const near = (a, b) => Math.abs(a - b) < 0.0005;

function valueOf(key) {
  if (key in state.values) return clone(state.values[key]);
  // A value too long for the frame's header (a dropped shape's path) is the project's own.
  if (key in state.project && !isTrack(state.project[key])) return clone(state.project[key]);
  const p = state.params.find((d) => d.key === key);
  return clone(p ? p.default : null);
}

// Sets a parameter at the current time: a constant stays a constant, an animated one gets (or
// updates) the key here.
function setValue(key, value) {
  const current = state.project[key];
  if (isTrack(current)) {
    const t = keyTime();
    const here = current.find((k) => near(k.time, t));
    if (here) here.value = value;
    else current.push({ time: t, value });
    current.sort((a, b) => a.time - b.time);
  } else {
    state.project[key] = value;
  }
  state.values[key] = value;
  changed();
}

// The key button: adds a key at the current time, or removes the one that is there.
function toggleKey(key) {
  const current = state.project[key];
  const t = keyTime();
  if (isTrack(current)) {
    const at = current.findIndex((k) => near(k.time, t));
    if (at >= 0) {
      const [removed] = current.splice(at, 1);
      if (current.length === 0) state.project[key] = removed.value;
    } else {
      current.push({ time: t, value: valueOf(key) });
      current.sort((a, b) => a.time - b.time);
    }
  } else {
    state.project[key] = [{ time: t, value: key in state.project ? current : valueOf(key) }];
  }
  changed();
}

function changed() {
  drawTimeline();
  showCommand();
  requestFrame();
}

// ---- frames: at most one request in flight; newer wishes replace older ones ----
//
// Frames come as the PNG `render` writes, decoded off the page's thread into a canvas (raw RGBA
// rows were measured slower: megabytes a frame cross the browser's processes). While the sound
// plays, each request asks for the frame of the time at which it will be shown (the recent round
// trip ahead), so the picture keeps step with what is heard.

let inFlight = false; // a request the server has not answered yet
let painting = 0;     // answers whose pixels are on their way to the canvas
let wanted = false;
let sentSeq = 0, paintedSeq = 0;
const shown = []; // times of frames shown, for the rate
let renderMs = [];
let roundTrip = 0; // ms, smoothed
let shownRequest = null; // {time, project} of the frame on the canvas

function now() {
  return audio.currentTime || 0;
}

// body[data-busy] while a frame is wanted or on its way: the page has not caught up yet.
function requestFrame() {
  wanted = true;
  document.body.dataset.busy = '1';
  pump();
}

function frameRequest(time, project) {
  return fetch(api('/api/frame'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ time, project }),
  });
}

function paint(picture, w, h) {
  const canvas = $('frame');
  if (canvas.width !== w || canvas.height !== h) Object.assign(canvas, { width: w, height: h });
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, w, h);
  g.drawImage(picture, 0, 0);
  picture.close();
}

// One request renders at a time (a newer one would stop it on the server); the next is sent as
// soon as the server answers, so it renders while this one's pixels travel and are painted.
async function pump() {
  if (inFlight) return;
  if (!wanted) {
    if (!painting) delete document.body.dataset.busy;
    return;
  }
  wanted = false;
  inFlight = true;
  const seq = ++sentSeq;
  const project = clone(state.project);
  const playing = !audio.paused;
  const time = playing ? Math.min(state.duration, now() + roundTrip / 1000) : now();
  const sent = performance.now();
  let res;
  try {
    res = await frameRequest(time, project);
  } catch (e) {
    status('the preview server does not answer: ' + e.message, 'error');
  }
  inFlight = false;
  if (res && !res.ok) {
    const reason = await res.json().catch(() => ({ error: res.statusText }));
    refused(reason.error || res.statusText);
  } else if (res) {
    painting++;
    if (playing && !audio.paused) requestFrame();
    try {
      const picture = await createImageBitmap(await res.blob(),
        { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
      if (seq > paintedSeq) {
        paintedSeq = seq;
        showFrame(res, picture, { time, project });
        const took = performance.now() - sent;
        roundTrip = roundTrip ? roundTrip * 0.8 + took * 0.2 : took;
      }
    } catch (e) {
      status('the preview server does not answer: ' + e.message, 'error');
    } finally {
      painting--;
    }
  }
  pump();
}

function showFrame(res, picture, request) {
  const [w, h] = (res.headers.get('X-Frame-Size') || '0x0').split('x').map(Number);
  paint(picture, w, h);
  shownRequest = request;
  state.good = request.project;
  state.values = JSON.parse(res.headers.get('X-Values') || '{}');
  const ds = Number(request.project.downsample) || 1;
  state.layerSize = [w * ds, h * ds];
  state.rate = (res.headers.get('X-Frame-Rate') || '30/1').split('/').map(Number);
  showSizeInUse();
  document.body.dataset.frame = res.headers.get('X-Frame');
  document.body.dataset.shown = String(Number(document.body.dataset.shown || 0) + 1);
  noteStats(Number(res.headers.get('X-Render-Ms')));
  showValues();
  if ($('status').dataset.kind === 'refused') status('');
}

// The shown frame as the PNG file `render` writes for it.
async function saveFrame() {
  if (!shownRequest) return;
  const res = await frameRequest(shownRequest.time, shownRequest.project);
  if (!res.ok) return status('frame not saved: ' + ((await res.json()).error || res.statusText), 'error');
  const blob = await res.blob();
  const name = 'frame_' + String(res.headers.get('X-Frame')).padStart(5, '0') + '.png';
  const a = el('a', { href: URL.createObjectURL(blob), download: name });
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

// The server refused the look: say why and go back to the last one it took.
function refused(message) {
  status(message, 'error', 'refused');
  if (state.good) {
    state.project = clone(state.good);
    showLayer();
    drawTimeline();
    showCommand();
  }
  showValues();
}

function noteStats(ms) {
  const t = performance.now();
  shown.push(t);
  while (shown.length && shown[0] < t - 1000) shown.shift();
  renderMs.push(ms);
  if (renderMs.length > 30) renderMs = renderMs.slice(-30);
  const mean = renderMs.reduce((a, b) => a + b, 0) / renderMs.length;
  document.body.dataset.fps = String(shown.length);
  $('stats').textContent = `frame ${document.body.dataset.frame} · render ${mean.toFixed(2)} ms · ` +
    `round trip ${roundTrip.toFixed(1)} ms · ${shown.length} frames/s`;
}

function status(text, kind = '', tag = '') {
  const s = $('status');
  s.textContent = text;
  s.className = kind;
  s.dataset.kind = tag;
}

// ---- controls generated from the declarations ----

// A control's row: its label names (for) the input whose id is `id`.
function row(label, title, id) {
  const div = document.createElement('div');
  div.className = 'control';
  const l = document.createElement('label');
  l.textContent = label;
  l.title = title;
  l.htmlFor = id;
  const inputs = document.createElement('div');
  inputs.className = 'inputs';
  div.append(l, inputs);
  return { div, inputs };
}

function el(tag, props = {}) {
  return Object.assign(document.createElement(tag), props);
}

// "#rrggbb" or "#rrggbbaa" -> "#rrggbb", what a colour input holds.
function hexColor(text) {
  const m = /^#?([0-9a-f]{6})(?:[0-9a-f]{2})?$/i.exec(text || '');
  return m ? '#' + m[1].toLowerCase() : '#000000';
}

function makeControl(p) {
  const id = 'param-' + p.key;
  const { div, inputs } = row(p.name, p.name + ': ' + p.accepts, id);
  div.dataset.param = p.key;
  let show = () => {};
  // A field the user is typing in keeps their text until they commit it.
  const focused = (input) => input.dataset.typing === '1';
  const typed = (input) => {
    input.addEventListener('input', () => { input.dataset.typing = '1'; });
    input.addEventListener('change', () => { delete input.dataset.typing; });
    input.addEventListener('blur', () => { delete input.dataset.typing; });
    return input;
  };
  switch (p.type) {
    case 'int':
    case 'number': {
      const range = el('input', { type: 'range', min: p.slider[0], max: p.slider[1], step: p.step });
      // Any value in range is valid to type (a step would mark 0.25 wrong); the slider steps.
      const num = typed(el('input', { type: 'number', id, min: p.valid[0], max: p.valid[1],
        step: p.type === 'int' ? 1 : 'any' }));
      range.addEventListener('input', () => { num.value = range.value; setValue(p.key, Number(range.value)); });
      num.addEventListener('change', () => {
        if (num.value !== '' && Number.isFinite(Number(num.value))) setValue(p.key, Number(num.value));
      });
      inputs.append(range, num);
      show = (v) => {
        range.value = v;
        if (!focused(num)) num.value = Number(v.toFixed(6));
      };
      break;
    }
    case 'point': {
      const xs = ['x', 'y'].map((axis, i) => typed(el('input', { type: 'number', step: 'any',
        title: axis + ' %', ariaLabel: p.name + ' ' + axis, ...(i === 0 ? { id } : {}) })));
      const apply = () => setValue(p.key, xs.map((x) => Number(x.value)));
      xs.forEach((x) => { x.addEventListener('change', apply); inputs.append(x); });
      inputs.append(el('span', { textContent: '%' }));
      show = (v) => xs.forEach((x, i) => { if (!focused(x)) x.value = Number(v[i].toFixed(3)); });
      break;
    }
    case 'color': {
      const pick = el('input', { type: 'color', id });
      pick.addEventListener('input', () => setValue(p.key, pick.value));
      inputs.append(pick);
      show = (v) => { pick.value = hexColor(v); };
      break;
    }
    case 'popup': {
      const select = el('select', { id });
      p.choices.forEach((c) => select.append(el('option', { value: c, textContent: c })));
      select.addEventListener('change', () => setValue(p.key, select.value));
      inputs.append(select);
      show = (v) => { select.value = v; };
      break;
    }
    case 'checkbox': {
      const box = el('input', { type: 'checkbox', id });
      box.addEventListener('change', () => setValue(p.key, box.checked));
      inputs.append(box);
      show = (v) => { box.checked = !!v; };
      break;
    }
    case 'path': {
      const text = typed(el('textarea', { id, placeholder: 'SVG path data, e.g. M 100 540 C 500 200 1400 880 1820 540' }));
      text.addEventListener('change', () => setValue(p.key, text.value.trim()));
      inputs.append(text);
      show = (v) => {
        if (!focused(text)) text.value = typeof v === 'string' ? v : `${v.file} #${v.id}`;
        drawPath(typeof v === 'string' ? v : '');
      };
      break;
    }
    default:
      return;
  }
  const key = el('button', { type: 'button', className: 'keybtn', textContent: '◆',
    title: 'set a key at the current time, or remove the one here' });
  key.addEventListener('click', () => toggleKey(p.key));
  div.append(key);
  $('param-controls').append(div);
  controls.set(p.key, { show, key });
}

function showValues() {
  for (const p of state.params) {
    const c = controls.get(p.key);
    if (!c) continue;
    c.show(valueOf(p.key));
    const track = state.project[p.key];
    c.key.classList.toggle('animated', isTrack(track));
    c.key.classList.toggle('here', isTrack(track) && track.some((k) => near(k.time, keyTime())));
  }
  placeHandles();
}

// ---- the layer: render settings the project holds beside the parameters ----

// The render settings the page offers, as the preview describes them from the command's own
// setting rows: {key, label, help, type, default, min, max, step, choices}.
const layerInputs = new Map();

function settingInput(f) {
  if (f.type === 'choice') {
    const input = el('select');
    f.choices.forEach((c) => input.append(el('option', { value: c, textContent: c })));
    return input;
  }
  if (f.type === 'toggle') return el('input', { type: 'checkbox' });
  if (f.type === 'number') {
    return el('input', { type: 'number', min: f.min, max: f.max, step: f.step ?? 'any',
                         placeholder: String(f.default) });
  }
  return el('input', { type: 'text', placeholder: f.default === '' ? '' : String(f.default) });
}

function settingValue(f, input) {
  if (f.type === 'toggle') return input.checked;
  if (f.type === 'number') return input.value.trim() === '' ? '' : Number(input.value);
  return input.value.trim();
}

function makeLayerControls() {
  for (const f of state.controls) {
    const id = 'layer-' + f.key;
    const { div, inputs } = row(f.label, f.help, id);
    div.dataset.layer = f.key;
    const input = settingInput(f);
    input.id = id;
    input.addEventListener('change', () => {
      const v = settingValue(f, input);
      // What is left empty or at its default stays out of the project.
      if (v === '' || v === false || v === f.default) delete state.project[f.key];
      else state.project[f.key] = v;
      changed();
    });
    inputs.append(input);
    if (f.type === 'color-or-file') {
      const pick = el('input', { type: 'color', title: 'pick an opaque colour' });
      pick.addEventListener('input', () => { input.value = pick.value; input.dispatchEvent(new Event('change')); });
      inputs.append(pick);
    }
    div.append(el('span'));
    $('layer-controls').append(div);
    layerInputs.set(f.key, input);
  }
}

// Without a size of its own the project renders at the default: the field shows it.
function showSizeInUse() {
  const input = layerInputs.get('size');
  if (input && document.activeElement !== input && state.project.size === undefined && state.layerSize[0])
    input.value = state.layerSize.join('x');
}

function showLayer() {
  for (const f of state.controls) {
    const input = layerInputs.get(f.key);
    const v = state.project[f.key];
    if (f.type === 'toggle') input.checked = !!v;
    else if (f.type === 'choice') input.value = v === undefined ? f.default : String(v);
    else input.value = v === undefined || Array.isArray(v) ? '' : v;
    const pick = input.parentElement.querySelector('input[type=color]');
    if (pick) pick.value = hexColor(v);
  }
  showSizeInUse();
}

// ---- the frame: points dragged on it, the path drawn over it ----

function placeHandles() {
  for (const key of ['start-point', 'end-point']) {
    const h = $('handle-' + key);
    const v = valueOf(key);
    if (!h || !Array.isArray(v)) continue;
    h.style.left = v[0] + '%';
    h.style.top = v[1] + '%';
  }
}

function dragHandles() {
  for (const h of document.querySelectorAll('.handle')) {
    h.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      h.setPointerCapture(e.pointerId);
      h.classList.add('dragging');
    });
    h.addEventListener('pointermove', (e) => {
      if (!h.hasPointerCapture(e.pointerId)) return;
      const r = $('frame').getBoundingClientRect();
      const round = (v) => Math.round(v * 100) / 100;
      const x = round(((e.clientX - r.left) / r.width) * 100);
      const y = round(((e.clientY - r.top) / r.height) * 100);
      h.style.left = x + '%';
      h.style.top = y + '%';
      setValue(h.dataset.param, [x, y]);
    });
    const end = (e) => { h.classList.remove('dragging'); h.releasePointerCapture?.(e.pointerId); };
    h.addEventListener('pointerup', end);
    h.addEventListener('pointercancel', end);
  }
}

function drawPath(data) {
  const [w, h] = state.layerSize;
  const svg = $('overlay');
  if (w && h) svg.setAttribute('viewBox', `0 0 ${w} ${h}`);
  $('path-line').setAttribute('d', data || '');
}

// ---- time: the audio plays here, the frame follows it ----

function showTime() {
  const t = now();
  $('clock').textContent = t.toFixed(3) + ' s';
  if (document.activeElement !== $('scrub')) $('scrub').value = t;
  for (const ph of document.querySelectorAll('.playhead')) ph.style.left = (t / state.duration) * 100 + '%';
}

function follow() {
  if (!audio.paused) {
    showTime();
    requestFrame();
    requestAnimationFrame(follow);
  }
}

function seek(t) {
  audio.currentTime = Math.max(0, Math.min(state.duration, t));
  showTime();
  showValues();
  requestFrame();
}

function setUpTransport() {
  $('play').addEventListener('click', () => (audio.paused ? audio.play() : audio.pause()));
  audio.addEventListener('play', () => { $('play').textContent = '❚❚'; requestAnimationFrame(follow); });
  audio.addEventListener('pause', () => { $('play').textContent = '▶'; showTime(); requestFrame(); });
  audio.addEventListener('seeked', () => { showTime(); drawTimeline(); requestFrame(); });
  $('scrub').addEventListener('input', () => seek(Number($('scrub').value)));
  document.addEventListener('keydown', (e) => {
    if (e.code === 'Space' && !['INPUT', 'TEXTAREA', 'SELECT'].includes(document.activeElement.tagName)) {
      e.preventDefault();
      $('play').click();
    }
  });
}

function drawTimeline() {
  const box = $('timeline');
  box.replaceChildren();
  for (const p of state.params) {
    const track = state.project[p.key];
    if (!isTrack(track)) continue;
    const line = el('div', { className: 'track' });
    line.dataset.param = p.key;
    const lane = el('div', { className: 'track-lane' });
    lane.addEventListener('pointerdown', (e) => {
      if (e.target !== lane) return;
      const r = lane.getBoundingClientRect();
      seek(((e.clientX - r.left) / r.width) * state.duration);
    });
    lane.append(el('div', { className: 'playhead' }));
    track.forEach((k) => {
      const b = el('button', { type: 'button', className: 'keyframe',
        title: `${p.name} at ${k.time} s: ${JSON.stringify(k.value)} (click: go there; alt-click: remove)` });
      b.dataset.time = k.time;
      b.style.left = (k.time / state.duration) * 100 + '%';
      if (near(k.time, keyTime())) b.classList.add('here');
      b.addEventListener('click', (e) => {
        if (e.altKey) {
          seek(k.time);
          toggleKey(p.key);
        } else {
          seek(k.time);
        }
      });
      lane.append(b);
    });
    line.append(el('div', { className: 'track-name', textContent: p.name }), lane);
    box.append(line);
  }
  showTime();
}

// ---- the project: save, download, load, and follow the file on disk ----

function showCommand() {
  const q = (s) => (/^[\w@%+=:,./-]+$/.test(s) ? s : "'" + String(s).replace(/'/g, "'\\''") + "'");
  // The project holds the whole render but for where it goes.
  const parts = ['sonotrace', 'render', '--project', q(state.projectFile || (state.preset ? `my-${state.preset}.json` : 'project.json'))];
  if (!state.project.output)
    parts.push('-o', Number(state.project.depth) === 32 ? 'frames/frame_%05d.exr' : 'out.mp4');
  $('command').textContent = parts.join(' ');
}

async function save() {
  if (!state.projectFile) return download();
  if (!confirm(`Write the project to ${state.projectFile}?`)) return;
  const res = await fetch(api('/api/project'), {
    method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(state.project),
  });
  const answer = await res.json();
  if (!res.ok) return status('not saved: ' + answer.error, 'error');
  state.version = answer.version;
  status('saved ' + state.projectFile);
}

function download() {
  const blob = new Blob([JSON.stringify(state.project, null, 2) + '\n'], { type: 'application/json' });
  // A preset is never written over: its copy is saved under a name the user gives.
  const a = el('a', { href: URL.createObjectURL(blob),
    download: state.preset ? `my-${state.preset}.json` : 'project.json' });
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

function takeProject(project, from) {
  state.project = project;
  status(from);
  showLayer();
  changed();
}

async function followProjectFile() {
  try {
    const res = await fetch(api('/api/project'));
    const disk = await res.json();
    if (res.ok && disk.version > state.version) {
      state.version = disk.version;
      if (disk.error) status(disk.error + ' (the page keeps its look)', 'error');
      else if (disk.project) takeProject(disk.project, state.projectFile + ' changed on disk: reloaded');
    }
  } catch (e) {
    // the server is gone; the frame requests say so
  }
  setTimeout(followProjectFile, 1000);
}

async function loadFile(file) {
  const text = await file.text();
  if (/\.svg$/i.test(file.name) || file.type === 'image/svg+xml') return takeSvg(file.name, text);
  try {
    takeProject(JSON.parse(text), 'loaded ' + file.name);
  } catch (e) {
    status(file.name + ': ' + e.message, 'error');
  }
}

// A dropped SVG: its first shape with an id (the one `--path-svg FILE --path-id ID` would read).
async function takeSvg(name, text) {
  const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
  // No id: the server takes the document's only shape, or names the shapes to choose from.
  const shape = doc.querySelector('path[id], polyline[id], polygon[id], line[id], rect[id], circle[id], ellipse[id]');
  const id = shape ? shape.getAttribute('id') : '';
  const query = new URLSearchParams({ id, name, size: state.project.size || '' });
  const res = await fetch(api('/api/svg-path?' + query), {
    method: 'POST', headers: { 'Content-Type': 'image/svg+xml' }, body: text,
  });
  const answer = await res.json();
  if (!res.ok) return status(answer.error, 'error');
  const pathKey = state.params.find((p) => p.type === 'path')?.key;
  delete state.project['path-svg'];
  delete state.project['path-id'];
  status(`path from ${name}${id ? ' #' + id : ''}`);
  setValue(pathKey, answer.path);
}

function setUpFiles() {
  $('save').addEventListener('click', save);
  $('download').addEventListener('click', download);
  $('save-frame').addEventListener('click', saveFrame);
  $('load').addEventListener('change', (e) => e.target.files[0] && loadFile(e.target.files[0]));
  document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dropping'); });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dropping');
    const file = e.dataTransfer.files[0];
    if (file) loadFile(file);
  });
}

async function start() {
  const res = await fetch(api('/api/session'));
  if (!res.ok) {
    status((await res.json()).error, 'error');
    return;
  }
  const s = await res.json();
  state.params = s.params;
  state.controls = s.controls;
  state.project = s.project;
  state.duration = s.audio.seconds;
  state.projectFile = s.projectFile;
  state.preset = s.preset || null;
  state.version = s.version;
  $('audio-name').textContent = s.audio.name + ' · ' + s.audio.seconds.toFixed(2) + ' s';
  $('project-name').textContent = s.projectFile ? s.projectFile
    : s.preset ? `the ${s.preset} preset (saved under a new name)` : 'no project file';
  $('save').textContent = s.projectFile ? 'Save project' : 'Save as…';
  $('scrub').max = s.audio.seconds;
  makeLayerControls();
  showLayer();
  s.params.forEach(makeControl);
  audio.src = api('/api/audio');
  setUpTransport();
  setUpFiles();
  dragHandles();
  drawTimeline();
  showCommand();
  showValues();
  requestFrame();
  if (s.projectFile) setTimeout(followProjectFile, 1000);
}

start();
