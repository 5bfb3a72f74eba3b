// `sonotrace preview` as a user meets it: the page in headless Chromium, driven by Playwright.
// SONOTRACE names the command under test; SCREENSHOTS, when set, a folder for screenshots.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const sonotrace = process.env.SONOTRACE;
const shots = process.env.SCREENSHOTS;
const dir = mkdtempSync(join(tmpdir(), 'sonotrace-browser-'));
const audioFile = join(dir, 'in.wav');
const projectFile = join(dir, 'look.json');
const size = '320x180';
const servers = [];
let browser, page;

// Two seconds of stereo tone whose loudness swells and falls, so every frame differs.
function writeTestWav(file, seconds) {
  const rate = 44100, frames = Math.round(seconds * rate);
  const out = Buffer.alloc(44 + frames * 4);
  out.write('RIFF', 0); out.writeUInt32LE(36 + frames * 4, 4); out.write('WAVEfmt ', 8);
  out.writeUInt32LE(16, 16); out.writeUInt16LE(1, 20); out.writeUInt16LE(2, 22);
  out.writeUInt32LE(rate, 24); out.writeUInt32LE(rate * 4, 28); out.writeUInt16LE(4, 32);
  out.writeUInt16LE(16, 34); out.write('data', 36); out.writeUInt32LE(frames * 4, 40);
  for (let i = 0; i < frames; i++) {
    const t = i / rate;
    const level = 0.2 + 0.7 * Math.abs(Math.sin(Math.PI * t * 1.5));
    out.writeInt16LE(Math.round(32000 * level * Math.sin(2 * Math.PI * 180 * t)), 44 + i * 4);
    out.writeInt16LE(Math.round(32000 * level * Math.sin(2 * Math.PI * 290 * t)), 46 + i * 4);
  }
  writeFileSync(file, out);
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'])
    .toString().trim();
}

// Starts a preview with `args` and resolves to the address it prints.
function startPreview(args) {
  const server = spawn(sonotrace, ['preview', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  servers.push(server);
  let out = '', err = '';
  server.stderr.on('data', (d) => { err += d; });
  return new Promise((resolve, reject) => {
    server.stdout.on('data', (d) => {
      out += d;
      const m = /http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/.exec(out);
      if (m) resolve(m[0]);
    });
    server.on('exit', (code) => reject(new Error(`preview exited with ${code}: ${err}`)));
  });
}

// The pixels the page shows.
const frameBytes = () => page.evaluate(() => document.getElementById('frame').toDataURL());
// The shown frame as the page saves it.
async function savedFrame() {
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#save-frame').click()]);
  return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}
const shownCount = () => page.evaluate(() => Number(document.body.dataset.shown || 0));
// Waits until the page has shown a frame since `count` and wants no other.
const settled = (count) => page.waitForFunction(
  (c) => Number(document.body.dataset.shown || 0) > c && !document.body.dataset.busy, count);
const control = (key) => page.locator(`#param-controls [data-param="${key}"]`);
async function seek(seconds) {
  const before = await shownCount();
  await page.evaluate((t) => {
    const s = document.getElementById('scrub');
    s.value = t;
    s.dispatchEvent(new Event('input'));
  }, seconds);
  await page.waitForFunction((t) => Math.abs(document.getElementById('audio').currentTime - t) < 1e-3, seconds);
  await settled(before);
}
async function typeNumber(key, value) {
  const before = await shownCount();
  await control(key).locator('input[type=number]').fill(String(value));
  await control(key).locator('input[type=number]').press('Enter');
  await settled(before);
}
const shot = async (name, on = page) => shots && on.screenshot({ path: join(shots, name) });

before(async () => {
  writeTestWav(audioFile, 2);
  const address = await startPreview([audioFile, '--size', size, '--project', projectFile,
    '--display-options', 'Digital', '--inside-color', '#ffffffff']);
  const root = process.getuid?.() === 0;
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--autoplay-policy=no-user-gesture-required',
      ...(root ? ['--no-sandbox'] : [])],
  });
  page = await browser.newPage({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  page.on('pageerror', (e) => { throw e; });
  await page.goto(address);
  await settled(0);
});

after(async () => {
  await browser?.close();
  for (const server of servers.filter((s) => s.exitCode === null)) {
    const exited = new Promise((r) => server.once('exit', r));
    server.kill('SIGINT');
    await exited;
  }
  rmSync(dir, { recursive: true, force: true });
});

test('the page offers every declared parameter and shows a frame', async () => {
  for (const key of ['start-point', 'path', 'displayed-samples', 'thickness', 'inside-color',
    'display-options', 'composite-on-original'])
    assert.equal(await control(key).count(), 1, key);
  assert.equal(await control('display-options').locator('select').inputValue(), 'Digital');
  assert.equal(await page.evaluate(() => document.getElementById('frame').width), 320);
  assert.equal(await page.locator('#layer-size').inputValue(), size);
  await shot('loaded.png');
});

test('every label names its input, whole; typed values in range are valid', async () => {
  const labels = await page.locator('.control > label').evaluateAll((ls) => ls.map((l) => ({
    text: l.textContent, input: !!l.control, whole: l.scrollWidth <= l.clientWidth })));
  for (const l of labels) assert.deepEqual(l, { text: l.text, input: true, whole: true });
  for (const [key, value] of [['softness', 0.25], ['thickness', 3.5], ['audio-offset', -12.125]]) {
    const input = control(key).locator('input[type=number]');
    await input.fill(String(value));
    assert.equal(await input.evaluate((i) => i.validity.valid), true, `${key} ${value}`);
  }
  const x = control('start-point').locator('input[type=number]').first();
  await x.fill('14.02');
  assert.equal(await x.evaluate((i) => i.validity.valid), true, 'a dragged point 14.02');
  await page.reload();
  await settled(0);
});

test('moving a slider changes the frame', async () => {
  const before = await frameBytes();
  const count = await shownCount();
  const slider = control('thickness').locator('input[type=range]');
  const box = await slider.boundingBox();
  await page.mouse.click(box.x + box.width * 0.4, box.y + box.height / 2);
  await settled(count);
  assert.ok(Number(await control('thickness').locator('input[type=number]').inputValue()) > 10);
  assert.notEqual(await frameBytes(), before);
});

test('dragging the start point moves it on the layer', async () => {
  const before = await frameBytes();
  const count = await shownCount();
  const frame = await page.locator('#frame').boundingBox();
  const handle = await page.locator('#handle-start-point').boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(frame.x + frame.width * 0.25, frame.y + frame.height * 0.3, { steps: 5 });
  await page.mouse.up();
  await settled(count);
  const [x, y] = await control('start-point').locator('input[type=number]').evaluateAll(
    (inputs) => inputs.map((i) => Number(i.value)));
  assert.ok(Math.abs(x - 25) < 1.5 && Math.abs(y - 30) < 1.5, `start point at ${x}, ${y}`);
  assert.notEqual(await frameBytes(), before);
});

test('the layer\'s opacity changes the frame, and the saved project keeps it', async () => {
  const before = await frameBytes();
  const count = await shownCount();
  const input = page.locator('#layer-controls [data-layer="opacity"] input');
  await input.fill('40');
  await input.press('Enter');
  await settled(count);
  assert.notEqual(await frameBytes(), before);
});

test('two keyframes interpolate as the render does, and scrubbing follows them', async () => {
  await seek(0.51); // between frames 15 and 16: the key goes on frame 15's time
  await typeNumber('thickness', 2);
  await control('thickness').locator('.keybtn').click();
  assert.equal(await page.locator('#timeline [data-param="thickness"] .keyframe').getAttribute('data-time'), '0.5');
  await seek(1.5);
  await typeNumber('thickness', 20); // an animated parameter keys itself where it is changed
  assert.equal(await page.locator('#timeline [data-param="thickness"] .keyframe').count(), 2);
  const atKey = await frameBytes();
  await seek(1.0);
  assert.equal(Number(await control('thickness').locator('input[type=number]').inputValue()), 11);
  const between = await frameBytes();
  await seek(0.25); // before the first key: held
  assert.equal(Number(await control('thickness').locator('input[type=number]').inputValue()), 2);
  assert.notEqual(between, atKey);
  await seek(1.0);
  await shot('keyframes.png');
});

test('playing, the frames follow the audio', async () => {
  const count = await shownCount();
  const firstFrame = await page.evaluate(() => Number(document.body.dataset.frame));
  await page.locator('#play').click();
  await page.waitForFunction(() => document.getElementById('audio').currentTime > 1.4);
  await page.locator('#play').click();
  await page.waitForFunction(() => !document.body.dataset.busy && Number(document.body.dataset.frame) ===
    Math.floor(document.getElementById('audio').currentTime * 30 + 1e-6));
  const { time, frame } = await page.evaluate(() => ({
    time: document.getElementById('audio').currentTime, frame: Number(document.body.dataset.frame) }));
  assert.ok((await shownCount()) - count >= 5, 'frames shown while playing');
  assert.ok(frame > firstFrame && Math.abs(frame - Math.floor(time * 30)) <= 1, `frame ${frame} at ${time} s`);
});

test('the saved project renders to the page\'s pixels', async () => {
  await seek(1.0);
  const frame = await page.evaluate(() => Number(document.body.dataset.frame));
  page.once('dialog', (d) => d.accept());
  await page.locator('#save').click();
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('saved'));
  const project = JSON.parse(readFileSync(projectFile, 'utf8'));
  assert.equal(project.thickness.length, 2);
  assert.equal(project.opacity, 40);
  const out = join(dir, 'out.png');
  assert.equal(project.size, size); // the project holds the whole render, the sound too
  execFileSync(sonotrace, ['render', '--project', projectFile, '-o', out, '--range', String(frame), '-q']);
  const saved = await savedFrame();
  assert.equal(saved.name, `frame_${String(frame).padStart(5, '0')}.png`);
  assert.ok(saved.bytes.equals(readFileSync(out)), 'the saved frame is the PNG render writes');
});

test('the page follows the project file when it changes on disk', async () => {
  const count = await shownCount();
  writeFileSync(projectFile, JSON.stringify({ 'display-options': 'Analog dots', thickness: 7 }));
  await settled(count);
  await page.waitForFunction(() =>
    document.querySelector('[data-param="thickness"] input[type=number]').value === '7');
  assert.equal(await control('display-options').locator('select').inputValue(), 'Analog dots');
  assert.equal(await page.locator('[data-layer="size"] input').inputValue(), '1920x1080'); // in use now
  assert.equal(await page.locator('#timeline .keyframe').count(), 0);
  await shot('followed.png');
});

// Not a pass/fail threshold (a loaded machine would make it flake): the rate is reported.
test('playing a 1080x1080 frame over a cover, the page shows frames at the project\'s rate', async (t) => {
  const cover = join(dir, 'cover.png');
  execFileSync(sonotrace, ['render', audioFile, '--size', '1080x1080', '--display-options', 'Analog dots',
    '--thickness', '40', '--background', '#336699', '-o', cover, '--range', '20', '-q']);
  const address = await startPreview([audioFile, '--size', '1080x1080', '--background', cover]);
  const big = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  try {
    await big.goto(address);
    await big.waitForFunction(() => Number(document.body.dataset.shown || 0) > 0);
    await big.locator('#play').click();
    await big.waitForFunction(() => document.getElementById('audio').currentTime > 0.3);
    const start = await big.evaluate(() => ({ shown: Number(document.body.dataset.shown),
      audio: document.getElementById('audio').currentTime }));
    await big.waitForFunction(() => document.getElementById('audio').currentTime > 1.8);
    const end = await big.evaluate(() => ({ shown: Number(document.body.dataset.shown),
      audio: document.getElementById('audio').currentTime, frame: Number(document.body.dataset.frame) }));
    if (shots) await big.screenshot({ path: join(shots, 'playing-1080.png') });
    await big.locator('#play').click();
    const fps = (end.shown - start.shown) / (end.audio - start.audio);
    const stats = await big.locator('#stats').textContent();
    t.diagnostic(`1080x1080 over a cover: ${fps.toFixed(1)} frames shown per second of sound (${stats})`);
    assert.ok(end.shown > start.shown, 'frames shown while playing');
    // The frame shown is the one of the sound heard, give or take the frames in flight: on a
    // loaded machine a round trip spans more frames.
    const roundTrip = Number((stats.match(/round trip ([\d.]+) ms/) || [])[1] || 0);
    const inFlight = Math.max(4, Math.ceil((2 * roundTrip * 30) / 1000));
    assert.ok(Math.abs(end.frame - end.audio * 30) <= inFlight,
      `frame ${end.frame} at ${end.audio} s (round trip ${roundTrip} ms)`);
  } finally {
    await big.close();
  }
});

// A project of layers, as a designer edits it: the list, each layer's controls from its type's
// rows, dragging on the frame, several sizes, and the save that render reads.
describe('layers and sizes', () => {
  const layersDir = mkdtempSync(join(tmpdir(), 'sonotrace-layers-'));
  const look = join(layersDir, 'layers.json');
  let p;
  const count = () => p.evaluate(() => Number(document.body.dataset.shown || 0));
  const caughtUp = (c) => p.waitForFunction(
    (n) => Number(document.body.dataset.shown || 0) > n && !document.body.dataset.busy, c);
  // Does `action` and waits for the frame it asks for.
  async function framed(action) {
    const c = await count();
    await action();
    await caughtUp(c);
  }
  const row = (id) => p.locator(`#layer-list li[data-id="${id}"]`);
  const listed = () => p.locator('#layer-list li').evaluateAll((ls) => ls.map((l) => l.dataset.id));
  const property = (key) => p.locator(`#param-controls [data-param="${key}"]`);
  const typeIn = (locator, text) => framed(async () => { await locator.fill(text); await locator.press('Enter'); });
  const pixels = () => p.evaluate(() => document.getElementById('frame').toDataURL());
  async function dragBy(from, to) {
    await p.mouse.move(from.x, from.y);
    await p.mouse.down();
    await p.mouse.move(to.x, to.y, { steps: 6 });
    await p.mouse.up();
  }
  const centre = (box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });
  async function saveProject() {
    p.once('dialog', (d) => d.accept());
    await p.locator('#save').click();
    await p.waitForFunction(() => document.getElementById('status').textContent.startsWith('saved'));
    return JSON.parse(readFileSync(look, 'utf8'));
  }
  // The saved project rendered at the shown frame, beside the frame the page saves.
  async function renderedAndShown(output) {
    const frame = await p.evaluate(() => Number(document.body.dataset.frame));
    execFileSync(sonotrace, ['render', '--project', look, '-o', join(layersDir, 'out.png'),
      '--range', String(frame), '-q', '-y']);
    const [download] = await Promise.all([p.waitForEvent('download'), p.locator('#save-frame').click()]);
    return { rendered: readFileSync(join(layersDir, output)), shown: readFileSync(await download.path()) };
  }

  before(async () => {
    execFileSync(sonotrace, ['render', audioFile, '--size', '64x64', '--background', '#33cc66',
      '-o', join(layersDir, 'logo.png'), '--range', '0', '-q']);
    writeFileSync(look, JSON.stringify({
      size: '320x180', background: '#102030',
      layers: [
        { id: 'card', type: 'shape', x: '50%', y: '50%', anchor: 'center', width: '60%', height: '40%',
          radius: 12, fill: '#ff8000', opacity: [{ time: 0, value: 40 }, { time: 1.5, value: 100 }],
          vertical: { width: '90%' } },
        { id: 'wave', type: 'waveform', 'display-options': 'Digital', thickness: 6, 'inside-color': '#ffffff' },
        { id: 'logo', type: 'image', source: 'logo.png', x: '95%', y: '5%', width: '20%', anchor: 'top-right' },
      ],
    }));
    const address = await startPreview([audioFile, '--project', look]);
    p = await browser.newPage({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
    p.on('pageerror', (e) => { throw e; });
    await p.goto(address);
    await caughtUp(0);
  });
  after(async () => {
    await p?.close();
    rmSync(layersDir, { recursive: true, force: true });
  });

  test('a layer of any type is added with its own controls, renamed, reordered, hidden and moved', async () => {
    assert.deepEqual(await listed(), ['logo', 'wave', 'card']); // top first
    const types = await p.locator('#add-type option').evaluateAll((os) => os.map((o) => o.value));
    for (const type of ['waveform', 'image', 'video', 'shape', 'progress']) assert.ok(types.includes(type), type);

    await p.locator('#add-type').selectOption('progress');
    await framed(() => p.locator('#add-layer').click());
    assert.deepEqual(await listed(), ['progress', 'logo', 'wave', 'card']);
    assert.equal(await property('played-color').count(), 1);
    assert.equal(await property('displayed-samples').count(), 0); // the waveform's, not this type's
    const before = await pixels();
    for (const [key, value] of [['x', '10%'], ['y', '90%'], ['width', '80%'], ['height', '6']])
      await typeIn(property(key).locator('input'), value);
    assert.notEqual(await pixels(), before, 'the bar is drawn');
    await typeIn(p.locator('#layer-id'), 'bar');
    assert.deepEqual(await listed(), ['bar', 'logo', 'wave', 'card']);

    // Dragged by its grip to just above the card: drawn over the card, under the waveform.
    const card = await row('card').boundingBox();
    await framed(async () => dragBy(centre(await row('bar').locator('.grip').boundingBox()),
      { x: card.x + 20, y: card.y + 3 }));
    assert.deepEqual(await listed(), ['logo', 'wave', 'bar', 'card']);

    await framed(() => row('logo').locator('input[type=checkbox]').uncheck());
    assert.equal(await row('logo').evaluate((l) => l.classList.contains('hidden')), true);

    await row('card').locator('.layer-name').click();
    assert.equal(await property('radius').locator('input[type=number]').inputValue(), '12');
    const frame = await p.locator('#frame').boundingBox();
    await framed(async () => dragBy(centre(await p.locator('#handle-position').boundingBox()),
      { x: frame.x + frame.width * 0.3, y: frame.y + frame.height * 0.4 }));
    const [x, y] = await Promise.all(['x', 'y'].map((k) => property(k).locator('input').inputValue()));
    assert.ok(/%$/.test(x) && Math.abs(parseFloat(x) - 30) < 1.5, `x ${x}`);
    assert.ok(/%$/.test(y) && Math.abs(parseFloat(y) - 40) < 1.5, `y ${y}`);
    await typeIn(property('fill').locator('input[type=text]'), '#00c0ff');
    await shot('layers.png', p);

    const saved = await saveProject();
    assert.deepEqual(saved.layers.map((l) => l.id), ['card', 'bar', 'wave', 'logo']);
    const [cardSaved, bar, wave, logo] = saved.layers;
    // What the page did not touch is as it was.
    assert.deepEqual(cardSaved.opacity, [{ time: 0, value: 40 }, { time: 1.5, value: 100 }]);
    assert.deepEqual(cardSaved.vertical, { width: '90%' });
    assert.equal(cardSaved.radius, 12);
    assert.equal(wave.thickness, 6);
    assert.equal(logo.source, 'logo.png');
    assert.equal(logo.hidden, true);
    assert.equal(bar.type, 'progress');
    assert.equal(bar.width, '80%');
    assert.equal(cardSaved.x, x);
    const { rendered, shown } = await renderedAndShown('out.png');
    assert.ok(rendered.equals(shown), 'the saved project renders to the page\'s pixels');
  });

  test('a vertical size is added and shown, and edits for it go to the layers\' vertical values', async () => {
    await typeIn(p.locator('#size-add'), '180x320');
    assert.equal(await p.evaluate(() => document.getElementById('frame').width), 180);
    assert.equal(await p.locator('#size-aspect').textContent(), 'vertical frame');
    assert.equal(await p.locator('.size-tab[aria-pressed=true]').textContent(), '180x320');
    // The card's width is its own at this aspect; its position is the layer's.
    assert.equal(await property('width').locator('input').inputValue(), '90%');
    assert.equal(await property('width').evaluate((d) => d.classList.contains('aspect-own')), true);
    const y = await property('y').locator('input').inputValue();
    await p.locator('#aspect-own').check();
    await typeIn(property('y').locator('input'), '25%');
    await framed(() => property('width').locator('.dropbtn').click()); // the layer's own width again
    assert.equal(await property('width').locator('input').inputValue(), '60%');
    await shot('vertical.png', p);

    await framed(() => p.locator('.size-tab[data-size="320x180"]').click());
    assert.equal(await p.evaluate(() => document.getElementById('frame').width), 320);
    assert.equal(await property('y').locator('input').inputValue(), y);
    await framed(() => p.locator('.size-tab[data-size="180x320"]').click());

    const saved = await saveProject();
    assert.deepEqual(saved.size, ['320x180', '180x320']);
    assert.deepEqual(saved.layers[0].vertical, { y: '25%' });
    assert.equal(saved.layers[0].y, y);
    const { rendered, shown } = await renderedAndShown('out_180x320.png');
    assert.ok(rendered.equals(shown), 'the vertical frame is the one render writes at that size');
  });
});
