// The preview page: the project's layers, each with controls generated from its type's rows,
// frames rendered by the server (the module and the command's compositor) for the current time
// and size, the audio played here, keyframes, and the project file that `sonotrace render
// --project` reads.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);
const api = (path) => path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token);
const clone = (v) => JSON.parse(JSON.stringify(v));

const state = {
  types: new Map(), // layer type name -> {name, help, properties, position}
  controls: [],     // the render settings offered, from the command's setting rows
  project: { layers: [] }, // what a project file holds: the settings and the layers, bottom to top
  values: {},       // layer id -> every property's value at the shown frame, as the server has it
  duration: 0,
  projectFile: null,
  version: 0,
  layerSize: [0, 0], // the shown frame's full size
  rate: [30, 1],    // the frame rate in use, as num/den
  selected: null,   // the id of the layer whose controls are shown
  aspect: '',       // of the shown frame: "square", "vertical" or "landscape"
  shownSize: '',    // the project's size shown ("WxH"); '' for the first
  aspectOwn: false, // edits go to the selected layer's values for this aspect only
  files: [],        // the files a layer may name
  defaultLayer: { id: 'wave', type: 'waveform' },
  aspects: [],      // the names of the frame's shapes a layer may have values of its own for
  suggestedSizes: [], // one size of each aspect, offered first
};
const controls = new Map(); // key -> { show(value), key, div }
const audio = $('audio');

// ---- the project's layers ----

// A project without "layers" is one layer of the default type holding its properties.
function layered(project) {
  const p = clone(project || {});
  if (Array.isArray(p.layers)) return p;
  const layer = { ...state.defaultLayer };
  const type = state.types.get(layer.type);
  for (const prop of type ? type.properties : []) {
    if (prop.key in p) {
      layer[prop.key] = p[prop.key];
      delete p[prop.key];
    }
  }
  p.layers = [layer];
  return p;
}

const layers = () => state.project.layers;
const layerById = (id) => layers().find((l) => l.id === id);
const selectedLayer = () => layerById(state.selected);
const typeOf = (layer) => state.types.get(layer?.type) || { properties: [] };

// The layer shown at first: the first of the default type, else the top one.
function selectSomeLayer() {
  if (selectedLayer()) return;
  const list = layers();
  const first = list.find((l) => l.type === state.defaultLayer.type) || list[list.length - 1];
  state.selected = first ? first.id : null;
}

function freeId(type) {
  if (!layerById(type)) return type;
  for (let n = 2; ; n++) if (!layerById(`${type}-${n}`)) return `${type}-${n}`;
}

function addLayer(type) {
  const layer = { id: freeId(type), type };
  layers().push(layer);
  select(layer.id);
  changed();
}

function removeLayer(id) {
  if (layers().length < 2) return; // a project draws at least one layer
  state.project.layers = layers().filter((l) => l.id !== id);
  delete state.values[id];
  if (state.selected === id) state.selected = null;
  select(state.selected);
  changed();
}

function renameLayer(layer, wanted) {
  const id = wanted.trim();
  if (id === layer.id) return true;
  if (!id || layerById(id)) {
    status(id ? `the id "${id}" is taken by another layer` : 'a layer needs an id', 'error');
    return false;
  }
  if (state.values[layer.id]) state.values[id] = state.values[layer.id];
  delete state.values[layer.id];
  if (state.selected === layer.id) state.selected = id;
  layer.id = id;
  showLayers();
  changed();
  return true;
}

// `ids` top to bottom, as the list shows them.
function reorder(ids) {
  const order = ids.slice().reverse().map(layerById).filter(Boolean);
  if (order.length !== layers().length || order.every((l, i) => l === layers()[i])) return;
  state.project.layers = order;
  showLayers();
  changed();
}

function setHidden(layer, hidden) {
  if (hidden) layer.hidden = true;
  else delete layer.hidden;
  showLayers();
  changed();
}

function select(id) {
  state.selected = id;
  selectSomeLayer();
  showLayers();
  buildProperties();
  buildHandles();
  drawTimeline();
  showValues();
}

// The list, top layer first (as the layers lie on the frame); rows are dragged by their grip.
function showLayers() {
  const list = $('layer-list');
  list.replaceChildren();
  for (const layer of layers().slice().reverse()) {
    const li = el('li', { className: 'layer' });
    li.dataset.id = layer.id;
    li.classList.toggle('selected', layer.id === state.selected);
    li.classList.toggle('hidden', !!layer.hidden);
    const grip = el('span', { className: 'grip', textContent: '⠿', title: 'drag to reorder' });
    const shown = el('input', { type: 'checkbox', checked: !layer.hidden, title: 'shown on the frame',
      ariaLabel: 'show ' + layer.id });
    shown.addEventListener('change', () => setHidden(layer, !shown.checked));
    const name = el('button', { type: 'button', className: 'layer-name', textContent: layer.id,
      title: typeOf(layer).help || '' });
    name.addEventListener('click', () => select(layer.id));
    const kind = el('span', { className: 'layer-type', textContent: layer.type });
    const remove = el('button', { type: 'button', className: 'remove', textContent: '×',
      title: 'remove the layer', ariaLabel: 'remove ' + layer.id, disabled: layers().length < 2 });
    remove.addEventListener('click', () => removeLayer(layer.id));
    dragToReorder(grip, li, list);
    li.append(grip, shown, name, kind, remove);
    list.append(li);
  }
  markRefusedLayer();
}

function dragToReorder(grip, li, list) {
  grip.addEventListener('pointerdown', (down) => {
    down.preventDefault();
    li.classList.add('dragging');
    const move = (e) => {
      const others = [...list.children].filter((x) => x !== li);
      const before = others.find((x) => {
        const r = x.getBoundingClientRect();
        return e.clientY < r.top + r.height / 2;
      });
      if (before !== li.nextSibling) list.insertBefore(li, before || null);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      li.classList.remove('dragging');
      reorder([...list.children].map((x) => x.dataset.id));
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  });
}

function setUpLayerList() {
  const select = $('add-type');
  for (const type of state.types.values())
    select.append(el('option', { value: type.name, textContent: type.name, title: type.help }));
  $('add-layer').addEventListener('click', () => addLayer(select.value));
}

// ---- where an edit goes: the layer's own values, or its values for the shown aspect ----

// The selected layer's values for the shown frame's aspect (made when `create`).
function aspectValues(layer, create) {
  if (!layer || !state.aspect) return null;
  if (!layer[state.aspect] && create) layer[state.aspect] = {};
  return layer[state.aspect] || null;
}

// The object holding `key` for the shown frame: the aspect's values where they have it or
// edits are for this aspect only, else the layer.
function holder(key, create = true) {
  const layer = selectedLayer();
  const own = aspectValues(layer, false);
  if (own && key in own) return own;
  if (state.aspectOwn && state.aspect) return aspectValues(layer, create) || layer;
  return layer;
}

function dropAspectValue(key) {
  const layer = selectedLayer();
  const own = aspectValues(layer, false);
  if (!own) return;
  delete own[key];
  if (Object.keys(own).length === 0) delete layer[state.aspect];
  if (state.values[layer.id]) delete state.values[layer.id][key];
  changed();
}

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
const propertyOf = (key) => typeOf(selectedLayer()).properties.find((d) => d.key === key);

function valueOf(key) {
  const layer = selectedLayer();
  const shown = state.values[layer?.id];
  if (shown && key in shown) return clone(shown[key]);
  // A value too long for the frame's header (a dropped shape's path) is the project's own.
  const h = layer && holder(key, false);
  if (h && key in h && !isTrack(h[key])) return clone(h[key]);
  const p = propertyOf(key);
  return clone(p ? p.default : null);
}

// Sets a property of the selected layer at the current time: a constant stays a constant, an
// animated one gets (or updates) the key here.
function setValue(key, value, quiet = false) {
  const layer = selectedLayer();
  if (!layer) return;
  const h = holder(key);
  const current = h[key];
  if (isTrack(current)) {
    const t = keyTime();
    const here = current.find((k) => near(k.time, t));
    if (here) here.value = value;
    else current.push({ time: t, value });
    current.sort((a, b) => a.time - b.time);
  } else {
    h[key] = value;
  }
  (state.values[layer.id] ||= {})[key] = value;
  if (!quiet) changed();
}

// The key button: adds a key at the current time, or removes the one that is there.
function toggleKey(key) {
  const h = holder(key);
  const current = h[key];
  const t = keyTime();
  if (isTrack(current)) {
    const at = current.findIndex((k) => near(k.time, t));
    if (at >= 0) {
      const [removed] = current.splice(at, 1);
      if (current.length === 0) h[key] = removed.value;
    } else {
      current.push({ time: t, value: valueOf(key) });
      current.sort((a, b) => a.time - b.time);
    }
  } else {
    h[key] = [{ time: t, value: key in h ? current : valueOf(key) }];
  }
  changed();
}

function changed() {
  drawTimeline();
  showCommand();
  showSizes();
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
let shownRequest = null; // {time, project, size} of the frame on the canvas

function now() {
  return audio.currentTime || 0;
}

// body[data-busy] while a frame is wanted or on its way: the page has not caught up yet.
function requestFrame() {
  wanted = true;
  document.body.dataset.busy = '1';
  pump();
}

function frameRequest({ time, project, size }) {
  return fetch(api('/api/frame'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ time, project, ...(size ? { size } : {}) }),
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
  const playing = !audio.paused;
  const request = {
    time: playing ? Math.min(state.duration, now() + roundTrip / 1000) : now(),
    project: clone(state.project),
    size: projectSizes().length ? shownSize() : '',
  };
  const sent = performance.now();
  let res;
  try {
    res = await frameRequest(request);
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
        showFrame(res, picture, request);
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
  state.values = JSON.parse(res.headers.get('X-Values') || '{}');
  const ds = Number(request.project.downsample) || 1;
  state.layerSize = [w * ds, h * ds];
  state.rate = (res.headers.get('X-Frame-Rate') || '30/1').split('/').map(Number);
  const aspect = res.headers.get('X-Aspect') || '';
  if (aspect !== state.aspect) {
    state.aspect = aspect;
    showAspect();
    drawTimeline();
  }
  showSizes();
  showSizeInUse();
  document.body.dataset.frame = res.headers.get('X-Frame');
  document.body.dataset.shown = String(Number(document.body.dataset.shown || 0) + 1);
  noteStats(Number(res.headers.get('X-Render-Ms')));
  showValues();
  if ($('status').dataset.kind === 'refused') status('');
  markRefusedLayer();
}

// The shown frame as the PNG file `render` writes for it.
async function saveFrame() {
  if (!shownRequest) return;
  const res = await frameRequest(shownRequest);
  if (!res.ok) return status('frame not saved: ' + ((await res.json()).error || res.statusText), 'error');
  const blob = await res.blob();
  const name = 'frame_' + String(res.headers.get('X-Frame')).padStart(5, '0') + '.png';
  const a = el('a', { href: URL.createObjectURL(blob), download: name });
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

// The server refused the project: say why (the frame stays the last one it took) and keep what
// the user made, so that a layer just added can be given what it still lacks.
function refused(message) {
  status(message, 'error', 'refused');
  markRefusedLayer();
  showValues();
}

// The layer a refusal names (`layers[2] "logo"`) is marked in the list.
function markRefusedLayer() {
  const message = $('status').dataset.kind === 'refused' ? $('status').textContent : '';
  const at = /layers\[(\d+)\]/.exec(message);
  const id = at ? layers()[Number(at[1])]?.id : null;
  for (const li of document.querySelectorAll('#layer-list li'))
    li.classList.toggle('refused', li.dataset.id === id);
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

// ---- a layer's controls, generated from its type's property rows ----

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

// A field the user is typing in keeps their text until they commit it.
const focused = (input) => input.dataset.typing === '1';
function typed(input) {
  input.addEventListener('input', () => { input.dataset.typing = '1'; });
  input.addEventListener('change', () => { delete input.dataset.typing; });
  input.addEventListener('blur', () => { delete input.dataset.typing; });
  return input;
}

// A length: pixels as a number, a share of the frame as "N%" (or both, "12+50%").
const lengthValue = (text) => (/^\s*-?[\d.]+(e-?\d+)?\s*$/i.test(text) ? Number(text) : text.trim());

// The inputs of one property type; each returns show(value) and calls `set` with what is typed.
const inputsByType = {
  int: numberInputs,
  number: numberInputs,
  point(p, id, inputs, set) {
    const xs = ['x', 'y'].map((axis, i) => typed(el('input', { type: 'number', step: 'any',
      title: axis + ' %', ariaLabel: p.name + ' ' + axis, ...(i === 0 ? { id } : {}) })));
    const apply = () => set(xs.map((x) => Number(x.value)));
    xs.forEach((x) => { x.addEventListener('change', apply); inputs.append(x); });
    inputs.append(el('span', { textContent: '%' }));
    return (v) => xs.forEach((x, i) => { if (!focused(x) && Array.isArray(v)) x.value = Number(v[i].toFixed(3)); });
  },
  color(p, id, inputs, set) {
    const pick = el('input', { type: 'color', id });
    pick.addEventListener('input', () => set(pick.value));
    inputs.append(pick);
    return (v) => { pick.value = hexColor(v); };
  },
  popup(p, id, inputs, set) {
    const select = el('select', { id });
    p.choices.forEach((c) => select.append(el('option', { value: c, textContent: c })));
    select.addEventListener('change', () => set(select.value));
    inputs.append(select);
    return (v) => { select.value = v; };
  },
  checkbox(p, id, inputs, set) {
    const box = el('input', { type: 'checkbox', id });
    box.addEventListener('change', () => set(box.checked));
    inputs.append(box);
    return (v) => { box.checked = !!v; };
  },
  path(p, id, inputs, set) {
    const text = typed(el('textarea', { id, placeholder: 'SVG path data, e.g. M 100 540 C 500 200 1400 880 1820 540' }));
    text.addEventListener('change', () => set(text.value.trim()));
    inputs.append(text);
    return (v) => {
      if (!focused(text)) text.value = v === null || typeof v === 'string' ? v || '' : `${v.file} #${v.id || ''}`;
      if (!typeOf(selectedLayer()).position) drawPath(typeof v === 'string' ? v : '');
    };
  },
  length(p, id, inputs, set) {
    const text = typed(el('input', { type: 'text', id, placeholder: 'pixels, or 50%' }));
    text.addEventListener('change', () => set(lengthValue(text.value)));
    inputs.append(text);
    return (v) => { if (!focused(text)) text.value = v ?? ''; };
  },
  fill(p, id, inputs, set) {
    const text = typed(el('input', { type: 'text', id, placeholder: 'a colour or a CSS gradient' }));
    const pick = el('input', { type: 'color', title: 'pick a colour', ariaLabel: p.name + ' colour' });
    text.addEventListener('change', () => set(text.value.trim()));
    pick.addEventListener('input', () => set(pick.value));
    inputs.append(text, pick);
    return (v) => {
      if (!focused(text)) text.value = v ?? '';
      pick.value = hexColor(v);
    };
  },
  // A file the preview was given (it reads no other), named as the project names it.
  file(p, id, inputs, set) {
    const text = typed(el('input', { type: 'text', id, placeholder: 'a file given to the preview' }));
    text.setAttribute('list', 'given-files');
    text.addEventListener('change', () => set(text.value.trim()));
    inputs.append(text);
    return (v) => { if (!focused(text)) text.value = v || ''; };
  },
  // A kind this page does not know is written as the flag takes it.
  text(p, id, inputs, set) {
    const text = typed(el('input', { type: 'text', id }));
    text.addEventListener('change', () => set(text.value));
    inputs.append(text);
    return (v) => { if (!focused(text)) text.value = typeof v === 'string' ? v : JSON.stringify(v ?? ''); };
  },
};

function numberInputs(p, id, inputs, set) {
  const [lo, hi] = p.slider || p.valid || [0, 100];
  const range = el('input', { type: 'range', min: lo, max: hi, step: p.step ?? 'any' });
  // Any value in range is valid to type (a step would mark 0.25 wrong); the slider steps.
  const num = typed(el('input', { type: 'number', id, step: p.type === 'int' ? 1 : 'any',
    ...(p.valid ? { min: p.valid[0], max: p.valid[1] } : {}) }));
  range.addEventListener('input', () => { num.value = range.value; set(Number(range.value)); });
  num.addEventListener('change', () => {
    if (num.value !== '' && Number.isFinite(Number(num.value))) set(Number(num.value));
  });
  inputs.append(range, num);
  return (v) => {
    range.value = v;
    if (!focused(num) && typeof v === 'number') num.value = Number(v.toFixed(6));
  };
}

function makeControl(p) {
  const id = 'param-' + p.key;
  const { div, inputs } = row(p.name, p.name + ': ' + p.accepts, id);
  div.dataset.param = p.key;
  const make = inputsByType[p.type] || inputsByType.text;
  const show = make(p, id, inputs, (v) => setValue(p.key, v));
  const key = el('button', { type: 'button', className: 'keybtn', textContent: '◆',
    title: 'set a key at the current time, or remove the one here' });
  key.addEventListener('click', () => toggleKey(p.key));
  const drop = el('button', { type: 'button', className: 'dropbtn', textContent: '↺',
    title: 'use the layer\'s own value at this aspect too' });
  drop.addEventListener('click', () => dropAspectValue(p.key));
  const buttons = el('div', { className: 'buttons' });
  buttons.append(drop, key);
  div.append(buttons);
  $('param-controls').append(div);
  controls.set(p.key, { show, key, div });
}

// The selected layer: its id, whether edits are for the shown aspect only, and its properties.
function buildProperties() {
  $('param-controls').replaceChildren();
  controls.clear();
  const layer = selectedLayer();
  $('layer-heading').textContent = layer ? `Layer: ${layer.type}` : 'Layer';
  if (!layer) return;
  const { div, inputs } = row('Id', 'the layer\'s name, unique in the project (--set ID.PROPERTY=VALUE)', 'layer-id');
  const id = el('input', { type: 'text', id: 'layer-id', value: layer.id });
  id.addEventListener('change', () => { if (!renameLayer(layer, id.value)) id.value = layer.id; });
  inputs.append(id);
  div.append(el('span'));
  const own = row('', 'edits go to the layer\'s values for frames of this shape only', 'aspect-own');
  own.div.id = 'aspect-row';
  const box = el('input', { type: 'checkbox', id: 'aspect-own', checked: state.aspectOwn });
  box.addEventListener('change', () => { state.aspectOwn = box.checked; showValues(); });
  own.inputs.append(box);
  own.div.append(el('span'));
  $('param-controls').append(div, own.div);
  typeOf(layer).properties.forEach(makeControl);
  showAspect();
}

// The aspect row says which shape the shown frame has.
function showAspect() {
  const label = document.querySelector('#aspect-row > label');
  if (label) label.textContent = state.aspect ? `Only ${state.aspect}` : 'Only this aspect';
  document.querySelector('#aspect-row')?.classList.toggle('off', !state.aspect);
  showValues();
}

function showValues() {
  const layer = selectedLayer();
  const own = aspectValues(layer, false);
  for (const [key, c] of controls) {
    c.show(valueOf(key));
    const track = holder(key, false)?.[key];
    c.key.classList.toggle('animated', isTrack(track));
    c.key.classList.toggle('here', isTrack(track) && track.some((k) => near(k.time, keyTime())));
    c.div.classList.toggle('aspect-own', !!own && key in own);
  }
  placeHandles();
}

// ---- render settings the project holds beside the layers ----

// The render settings the page offers, as the preview describes them from the command's own
// setting rows: {key, label, help, type, default, min, max, step, choices}.
const settingInputs = new Map();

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

function makeSettingControls() {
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
    settingInputs.set(f.key, input);
  }
}

// Without a size of its own the project renders at the default: the field shows it.
function showSizeInUse() {
  const input = settingInputs.get('size');
  if (input && document.activeElement !== input && state.project.size === undefined && state.layerSize[0])
    input.value = state.layerSize.join('x');
}

function showSettings() {
  for (const f of state.controls) {
    const input = settingInputs.get(f.key);
    const v = state.project[f.key];
    if (f.type === 'toggle') input.checked = !!v;
    else if (f.type === 'choice') input.value = v === undefined ? f.default : String(v);
    else input.value = v === undefined || isTrack(v) ? '' : Array.isArray(v) ? v.join(',') : v;
    const pick = input.parentElement.querySelector('input[type=color]');
    if (pick) pick.value = hexColor(v);
  }
  showSizeInUse();
}

// ---- sizes: the project's, one shown at a time ----

function projectSizes() {
  const s = state.project.size;
  if (s === undefined || s === '') return [];
  return (Array.isArray(s) ? s : String(s).split(',')).map((t) => String(t).trim().toLowerCase()).filter(Boolean);
}

const shownSize = () => (projectSizes().includes(state.shownSize) ? state.shownSize : projectSizes()[0] || '');

function setSizes(list) {
  if (list.length === 0) delete state.project.size;
  else state.project.size = list.length === 1 ? list[0] : list;
  showSettings();
  changed();
}

function showSize(size) {
  state.shownSize = size;
  changed();
}

function addSize(text) {
  const size = text.trim().toLowerCase();
  if (!/^\d+x\d+$/.test(size)) return status(`"${text}": a size is WIDTHxHEIGHT, e.g. 1080x1920`, 'error');
  const list = projectSizes();
  // A project without sizes rendered at the size in use: it stays one of them.
  if (list.length === 0 && state.layerSize[0]) list.push(state.layerSize.join('x'));
  if (!list.includes(size)) list.push(size);
  state.shownSize = size;
  setSizes(list);
}

function showSizes() {
  const bar = $('size-tabs');
  bar.replaceChildren();
  const list = projectSizes();
  const current = shownSize();
  if (list.length === 0) {
    bar.append(el('span', { className: 'size-tab in-use', textContent: `${state.layerSize.join('x')} (default)` }));
  }
  for (const size of list) {
    const tab = el('button', { type: 'button', className: 'size-tab', textContent: size,
      title: 'show the frame at this size' });
    tab.dataset.size = size;
    tab.setAttribute('aria-pressed', String(size === current));
    tab.addEventListener('click', () => showSize(size));
    bar.append(tab);
    if (list.length > 1) {
      const remove = el('button', { type: 'button', className: 'remove', textContent: '×',
        title: 'remove this size from the project', ariaLabel: 'remove size ' + size });
      remove.addEventListener('click', () => setSizes(list.filter((s) => s !== size)));
      bar.append(remove);
    }
  }
  $('size-aspect').textContent = state.aspect ? state.aspect + ' frame' : '';
}

function setUpSizes() {
  const list = $('suggested-sizes');
  state.suggestedSizes.forEach((size, i) =>
    list.append(el('option', { value: size, label: `${size} ${state.aspects[i] || ''}`.trim() })));
  const input = $('size-add');
  input.addEventListener('change', () => {
    if (input.value.trim()) addSize(input.value);
    input.value = '';
  });
}

// ---- the frame: the selected layer's points and position dragged on it ----

// A length as the frame has it, in pixels of a side of `side` pixels.
function lengthPixels(v, side) {
  if (typeof v === 'number') return v;
  const text = String(v ?? '').trim();
  if (!text.endsWith('%')) return Number(text) || 0;
  const plus = text.indexOf('+', 1);
  const px = plus > 0 ? Number(text.slice(0, plus)) : 0;
  const pc = Number(text.slice(plus > 0 ? plus + 1 : 0, -1));
  return (px || 0) + ((pc || 0) * side) / 100;
}

// The handles of the selected layer: one per point property (in percent of the frame) and its
// position (the anchor's place) where its type has one.
function buildHandles() {
  document.querySelectorAll('#stage .handle').forEach((h) => h.remove());
  const type = typeOf(selectedLayer());
  const handles = type.properties.filter((p) => p.type === 'point').map((p) => ({ id: p.key, label: p.name }));
  if (type.position) handles.push({ id: 'position', label: 'position' });
  for (const { id, label } of handles) {
    const h = el('div', { className: 'handle', id: 'handle-' + id, title: label + ': drag' });
    h.dataset.key = id;
    h.dataset.label = label.replace(/ point$/i, '').toLowerCase();
    $('stage').append(h);
    dragHandle(h);
  }
  drawPath('');
  placeHandles();
}

// Where a handle is, in percent of the frame.
function handlePlace(key) {
  if (key !== 'position') {
    const v = valueOf(key);
    return Array.isArray(v) ? v : null;
  }
  const [w, h] = state.layerSize;
  const [xKey, yKey] = typeOf(selectedLayer()).position;
  if (!w || !h) return null;
  return [(lengthPixels(valueOf(xKey), w) / w) * 100, (lengthPixels(valueOf(yKey), h) / h) * 100];
}

function placeHandles() {
  for (const h of document.querySelectorAll('#stage .handle')) {
    const at = handlePlace(h.dataset.key);
    h.hidden = !at;
    if (!at) continue;
    h.style.left = at[0] + '%';
    h.style.top = at[1] + '%';
  }
}

// A position dragged keeps its unit: pixels stay pixels, anything else becomes a share.
function movedLength(old, share, side) {
  if (typeof old === 'number' && old !== 0) return Math.round(share * side * 10) / 10;
  return Math.round(share * 10000) / 100 + '%';
}

function dragHandle(h) {
  h.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    h.setPointerCapture(e.pointerId);
    h.classList.add('dragging');
  });
  h.addEventListener('pointermove', (e) => {
    if (!h.hasPointerCapture(e.pointerId)) return;
    const r = $('frame').getBoundingClientRect();
    const fx = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
    const fy = Math.min(1, Math.max(0, (e.clientY - r.top) / r.height));
    h.style.left = fx * 100 + '%';
    h.style.top = fy * 100 + '%';
    if (h.dataset.key !== 'position') {
      const round = (v) => Math.round(v * 10000) / 100;
      return setValue(h.dataset.key, [round(fx), round(fy)]);
    }
    const [xKey, yKey] = typeOf(selectedLayer()).position;
    const [w, hh] = state.layerSize;
    setValue(xKey, movedLength(valueOf(xKey), fx, w), true);
    setValue(yKey, movedLength(valueOf(yKey), fy, hh));
  });
  const end = (e) => { h.classList.remove('dragging'); h.releasePointerCapture?.(e.pointerId); };
  h.addEventListener('pointerup', end);
  h.addEventListener('pointercancel', end);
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

// The selected layer's animated properties: its own, and those of each aspect it has values for.
function drawTimeline() {
  const box = $('timeline');
  box.replaceChildren();
  const layer = selectedLayer();
  if (!layer) return showTime();
  const holders = [[layer, '']];
  for (const aspect of state.aspects) if (layer[aspect]) holders.push([layer[aspect], ` (${aspect})`]);
  for (const p of typeOf(layer).properties) {
    for (const [h, suffix] of holders) {
      const track = h[p.key];
      if (isTrack(track)) box.append(trackLine(p, h, track, p.name + suffix));
    }
  }
  showTime();
}

function trackLine(p, h, track, name) {
  const line = el('div', { className: 'track' });
  line.dataset.param = p.key;
  const lane = el('div', { className: 'track-lane' });
  lane.addEventListener('pointerdown', (e) => {
    if (e.target !== lane) return;
    const r = lane.getBoundingClientRect();
    seek(((e.clientX - r.left) / r.width) * state.duration);
  });
  lane.append(el('div', { className: 'playhead' }));
  track.forEach((k, i) => {
    const b = el('button', { type: 'button', className: 'keyframe',
      title: `${name} at ${k.time} s: ${JSON.stringify(k.value)} (click: go there; alt-click: remove)` });
    b.dataset.time = k.time;
    b.style.left = (k.time / state.duration) * 100 + '%';
    if (near(k.time, keyTime())) b.classList.add('here');
    b.addEventListener('click', (e) => {
      seek(k.time);
      if (!e.altKey) return;
      track.splice(i, 1);
      if (track.length === 0) h[p.key] = k.value;
      changed();
    });
    lane.append(b);
  });
  line.append(el('div', { className: 'track-name', textContent: name }), lane);
  return line;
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

// Written back by the command's rows, which keep what the page did not touch.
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
  state.project = layered(project);
  status(from);
  showSettings();
  select(state.selected);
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

// A dropped SVG: its first shape with an id (the one `--path-svg FILE --path-id ID` would read),
// read on the server as path data for the selected layer's path.
async function takeSvg(name, text) {
  const layer = selectedLayer();
  const pathKey = typeOf(layer).properties.find((p) => p.type === 'path')?.key;
  if (!pathKey) return status(`${name}: the layer "${layer?.id}" has no path to take it`, 'error');
  const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
  // No id: the server takes the document's only shape, or names the shapes to choose from.
  const shape = doc.querySelector('path[id], polyline[id], polygon[id], line[id], rect[id], circle[id], ellipse[id]');
  const id = shape ? shape.getAttribute('id') : '';
  const size = shownSize() || state.layerSize.join('x');
  const query = new URLSearchParams({ id, name, size });
  const res = await fetch(api('/api/svg-path?' + query), {
    method: 'POST', headers: { 'Content-Type': 'image/svg+xml' }, body: text,
  });
  const answer = await res.json();
  if (!res.ok) return status(answer.error, 'error');
  if (layer.type === state.defaultLayer.type) {
    delete state.project['path-svg'];
    delete state.project['path-id'];
  }
  // A type drawing one of several forms draws the path it was given.
  const form = typeOf(layer).properties.find((p) => p.type === 'popup' && p.choices.includes(pathKey));
  if (form) setValue(form.key, pathKey, true);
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
  const given = $('given-files');
  for (const file of state.files) given.append(el('option', { value: file }));
}

async function start() {
  const res = await fetch(api('/api/session'));
  if (!res.ok) {
    status((await res.json()).error, 'error');
    return;
  }
  const s = await res.json();
  for (const type of s.layerTypes) state.types.set(type.name, type);
  state.controls = s.controls;
  state.defaultLayer = s.defaultLayer;
  state.aspects = s.aspects;
  state.suggestedSizes = s.suggestedSizes;
  state.files = s.files;
  state.project = layered(s.project);
  state.duration = s.audio.seconds;
  state.projectFile = s.projectFile;
  state.preset = s.preset || null;
  state.version = s.version;
  $('audio-name').textContent = s.audio.name + ' · ' + s.audio.seconds.toFixed(2) + ' s';
  $('project-name').textContent = s.projectFile ? s.projectFile
    : s.preset ? `the ${s.preset} preset (saved under a new name)` : 'no project file';
  $('save').textContent = s.projectFile ? 'Save project' : 'Save as…';
  $('scrub').max = s.audio.seconds;
  makeSettingControls();
  showSettings();
  setUpLayerList();
  setUpSizes();
  audio.src = api('/api/audio');
  setUpTransport();
  setUpFiles();
  select(null);
  changed();
  if (s.projectFile) setTimeout(followProjectFile, 1000);
}

start();
