// The page as a person sees it, in Debian's chromium (headless, WebGL on SwiftShader): the first
// frame, driving the box into two obstacles with the arrow keys, and resizing the window. The same
// checks, at the same pixels, as the desktop's end-to-end test. Fails on any console error or
// failed request.
// Usage: node page.test.mjs SITE_DIR [SCREENSHOT_COPY]
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { decodePng } from './png.mjs';

const [siteDir, screenshotCopy] = process.argv.slice(2);
if (!siteDir) {
  console.error('usage: node page.test.mjs SITE_DIR [SCREENSHOT_COPY]');
  process.exit(2);
}

const problems = [];
let browser = null;
let server = null;
let profile = null;

function fail(message) {
  throw new Error(message);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The types a static host would send; wasm needs its own for the streaming compile.
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.data': 'application/octet-stream' };

function serve(root) {
  const rootDir = path.resolve(root);
  return new Promise((resolve) => {
    const s = http.createServer((request, response) => {
      const urlPath = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
      const file = path.join(rootDir, urlPath.endsWith('/') ? urlPath + 'index.html' : urlPath);
      if (!file.startsWith(rootDir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
      fs.createReadStream(file).pipe(response);
    });
    // Loopback only, on whichever port is free.
    s.listen(0, '127.0.0.1', () => resolve(s));
  });
}

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  fail(`${name} is not on PATH (Debian's package: chromium)`);
}

const COLOURS = {
  black: [0, 0, 0],
  border: [255, 172, 64],
  fill: [255, 128, 0],
  green: [128, 255, 128],
  // The tiles of levels/garden.png, and its sign's blue and white at half opacity over the backdrop.
  backdrop: [32, 32, 32],
  blueOverBackdrop: [48, 64, 144],
  whiteOverBackdrop: [144, 144, 144],
  bush: [40, 160, 60],
  bushTop: [100, 220, 120],
};

// Within 2 of the named colour on every channel, as on the desktop (0.5 may round either way).
function near(actual, expected, tolerance = 2) {
  return actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}

let page = null;

async function shot(file) {
  const png = await page.screenshot({ type: 'png' });
  if (file) fs.writeFileSync(file, png);
  return decodePng(png);
}

function expectPixel(image, x, y, name, why) {
  const actual = image.pixel(x, y);
  if (!near(actual, COLOURS[name])) {
    fail(`pixel (${x}, ${y}) is ${actual.join(' ')}, expected ${name} (${COLOURS[name].join(' ')}) ${why}`);
  }
}

// The bounding box of the green box: x, y, width, height in pixels, or null.
function greenBox(image) {
  let left = Infinity, top = Infinity, right = -1, bottom = -1;
  for (let y = 0; y < image.height; ++y) {
    for (let x = 0; x < image.width; ++x) {
      if (near(image.pixel(x, y), COLOURS.green, 8)) {
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
    }
  }
  return right < 0 ? null : { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

// How many pixels of the rectangle from (left, top) to (right, bottom), inclusive, are within
// tolerance of colour.
function countNear(image, left, top, right, bottom, colour, tolerance) {
  let count = 0;
  for (let y = top; y <= bottom; ++y) {
    for (let x = left; x <= right; ++x) {
      if (near(image.pixel(x, y), colour, tolerance)) ++count;
    }
  }
  return count;
}

function describe(box) {
  return box ? `${box.width} x ${box.height} at (${box.x}, ${box.y})` : 'nowhere';
}

// Fails unless the green box is 25 x 25 pixels and starts within a pixel of column x and row y.
function expectBoxAt(image, x, y, what) {
  const box = greenBox(image);
  if (!box || Math.abs(box.x - x) > 1 || Math.abs(box.y - y) > 1) {
    fail(`${what}: the box is ${describe(box)}, expected at (${x}, ${y})`);
  }
  if (box.width < 24 || box.width > 26 || box.height < 24 || box.height > 26) {
    fail(`${what}: the box is ${describe(box)}, expected 25 x 25`);
  }
}

// Holds a key until the box's left edge reaches column x (or the seconds run out), lets go, and
// checks that the box stays there: it rests against the obstacle rather than passing into it.
async function driveUntilColumn(key, x, y, seconds, what) {
  await page.keyboard.down(key);
  const deadline = Date.now() + seconds * 1000;
  let box = null;
  for (;;) {
    box = greenBox(await shot());
    if (box && Math.abs(box.x - x) <= 1) break;
    if (Date.now() > deadline) {
      await page.keyboard.up(key);
      fail(`${what}: holding ${key}, the box is ${describe(box)}, never reached column ${x}`);
    }
  }
  // Held on a little longer, pushing against the obstacle.
  await sleep(300);
  await page.keyboard.up(key);
  await sleep(500);
  expectBoxAt(await shot(), x, y, what);
}

// A new tab whose console errors, uncaught exceptions and failed requests go into problems.
async function openPage(problems) {
  const tab = await browser.newPage();
  tab.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  tab.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  tab.on('requestfailed', (request) =>
    problems.push(`request failed: ${request.url()} ${request.failure()?.errorText}`));
  tab.on('response', (response) => {
    if (response.status() >= 400) problems.push(`request failed: ${response.url()} ${response.status()}`);
  });
  return tab;
}

// How many pixels differ between two pictures of the same size.
function differingPixels(a, b) {
  let count = 0;
  for (let y = 0; y < a.height; ++y) {
    for (let x = 0; x < a.width; ++x) {
      if (!near(a.pixel(x, y), b.pixel(x, y), 0)) ++count;
    }
  }
  return count;
}

// Waits until the page shows the green box, and returns that frame.
async function firstFrameWithBox(what) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const frame = await shot();
    if (greenBox(frame)) return frame;
    if (problems.length > 0 || Date.now() > deadline) fail(`${what} never showed the box; ${problems.join('; ')}`);
    await sleep(100);
  }
}

// Shipped levels chosen by the address, and a name that is not one. builtinFirst is the built-in
// arena's first frame at 800 x 600.
async function levelChecks(url, builtinFirst) {
  await page.close();
  // The arena's map plays exactly like the built-in arena: every pixel of the first frame.
  page = await openPage(problems);
  await page.goto(`${url}?level=arena`, { waitUntil: 'load' });
  const arenaFirst = await firstFrameWithBox('?level=arena');
  const differing = differingPixels(builtinFirst, arenaFirst);
  if (differing !== 0) fail(`?level=arena's first frame differs from the built-in arena's in ${differing} pixels`);
  await page.close();

  page = await openPage(problems);
  await page.goto(`${url}?level=stairs`, { waitUntil: 'load' });
  // The stairs map's view is clamped to its bottom-left corner, the box at its start, a tile
  // from the left wall, one tile up.
  const frame = await firstFrameWithBox('?level=stairs');
  expectBoxAt(frame, 75, 550, '?level=stairs');
  expectPixel(frame, 12, 312, 'fill', "(the stairs map's left wall)");
  // Its tileset has a picture, levels/tiles.png: it is drawn with its tiles, the open space with
  // the dark backdrop tile.
  expectPixel(frame, 400, 300, 'backdrop', "(the stairs map's open space, its backdrop tile)");
  await page.close();

  // A map drawn with its own sheet: the same pixels as in the window.
  page = await openPage(problems);
  await page.goto(`${url}?level=garden`, { waitUntil: 'load' });
  const garden = await firstFrameWithBox('?level=garden');
  expectBoxAt(garden, 388, 288, '?level=garden');
  const gardenPixels = [
    [400, 100, 'backdrop', '(the backdrop above the box)'],
    [12, 312, 'fill', "(the left wall's tile)"],
    [1, 312, 'border', "(the left wall's tile, its border)"],
    [262, 412, 'fill', "(the platform's tile)"],
    [104, 512, 'blueOverBackdrop', "(the sign's left half, at half opacity)"],
    [120, 512, 'whiteOverBackdrop', "(the sign's right half)"],
    [154, 512, 'whiteOverBackdrop', "(the mirrored sign's left half)"],
    [170, 512, 'blueOverBackdrop', "(the mirrored sign's right half)"],
    [675, 479, 'bushTop', "(the bush's top, a tile object)"],
    [675, 510, 'bush', '(the bush)'],
  ];
  for (const [x, y, colour, why] of gardenPixels) expectPixel(garden, x, y, colour, `?level=garden ${why}`);
  // F1: the solid boxes outlined in yellow over the tiles, along the platform's top edge.
  await page.keyboard.press('F1');
  await sleep(500);
  const outlined = await shot();
  const edge = countNear(outlined, 150, 398, 349, 402, [255, 255, 0], 8);
  if (edge < 150) fail(`?level=garden with F1: ${edge} yellow pixels on the platform's top edge, expected its outline`);
  await page.keyboard.press('F1');
  await page.close();

  await platformerChecks(url);

  const refused = [];
  page = await openPage(refused);
  await page.goto(`${url}?level=nope`, { waitUntil: 'load' });
  await page.waitForFunction(() => !document.getElementById('message').hidden, { timeout: 20000 });
  const message = await page.evaluate(() => document.getElementById('message').textContent);
  if (!message.includes('nope')) fail(`?level=nope says "${message}", expected a line naming the level`);
  if (refused.some((p) => !p.includes('nope'))) fail(`?level=nope: ${refused.join('; ')}`);
}

// Holds key for ms, lets go, and checks where the box comes to rest.
async function holdAndRest(key, ms, x, y, what) {
  await page.keyboard.down(key);
  await sleep(ms);
  await page.keyboard.up(key);
  await sleep(700);
  expectBoxAt(await shot(), x, y, what);
}

// The platformer level with real key presses, as the desktop's end-to-end test plays it: the view
// at the map's left edge, pixel (px, py) showing world (px/25 - 24, 12 - py/25); the box starts on
// the floor under the low one-way platform (top at y -6).
async function platformerChecks(url) {
  page = await openPage(problems);
  await page.goto(`${url}?level=platformer`, { waitUntil: 'load' });
  await page.evaluate(() => {
    window.keyPresses = [];
    window.addEventListener('keydown', (e) => window.keyPresses.push(e));
  });
  const frame = await firstFrameWithBox('?level=platformer');
  expectBoxAt(frame, 50, 500, '?level=platformer');
  expectPixel(frame, 60, 455, 'fill', '(the low one-way platform)');
  await holdAndRest('ArrowLeft', 400, 25, 500, 'platformer: walked left to the wall');
  await holdAndRest(' ', 700, 25, 425, 'platformer: Space jumped up through the one-way platform onto it');
  await holdAndRest('ArrowDown', 300, 25, 500, 'platformer: down dropped through it');
  await holdAndRest('ArrowUp', 700, 25, 425, 'platformer: up jumped back onto it');
  const spaces = await page.evaluate(() => window.keyPresses.filter((e) => e.key === ' ').map((e) => e.defaultPrevented));
  if (spaces.length === 0 || spaces.includes(false)) fail(`Space's default action was not cancelled: ${spaces.join(', ')}`);
  const scroll = await page.evaluate(() => `${window.scrollX},${window.scrollY}`);
  if (scroll !== '0,0') fail(`the platformer page scrolled to ${scroll}`);
  await page.close();
}

async function main() {
  server = await serve(siteDir);
  const url = `http://127.0.0.1:${server.address().port}/`;
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrane-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--use-angle=swiftshader', '--enable-unsafe-swiftshader', `--user-data-dir=${profile}`,
  ];
  // Chromium's sandbox refuses to start as root.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: findOnPath('chromium'),
    headless: true,
    args,
    defaultViewport: { width: 800, height: 600, deviceScaleFactor: 1 },
  });
  page = await openPage(problems);
  await page.goto(url, { waitUntil: 'load' });
  // Every key press, to see later, once all handlers have run, whether the page cancelled its
  // default action (scrolling).
  await page.evaluate(() => {
    window.keyPresses = [];
    window.addEventListener('keydown', (e) => window.keyPresses.push(e));
  });

  // The canvas fills the window: at 800 x 600 one world unit is 25 pixels and the view spans
  // exactly the arena, x -16..16 and y -12..12; pixel (px, py) shows world (px/25 - 16, 12 - py/25).
  const deadline = Date.now() + 20000;
  let first = null;
  for (;;) {
    first = await shot();
    if (near(first.pixel(400, 300), COLOURS.green)) break;
    if (problems.length > 0 || Date.now() > deadline) {
      fail(`the first frame never showed the box at the centre (pixel ${first.pixel(400, 300).join(' ')})` +
           (problems.length ? `; ${problems.join('; ')}` : ''));
    }
    await sleep(100);
  }
  const size = await page.evaluate(() => {
    const c = document.getElementById('canvas');
    return `${c.width}x${c.height}`;
  });
  if (size !== '800x600') fail(`the canvas is ${size}, expected 800x600`);
  first = await shot(screenshotCopy);

  // First frame: black background, the green unit square at the centre, and nine orange boxes
  // with light-orange borders.
  expectPixel(first, 400, 100, 'black', '(empty arena)');
  expectPixel(first, 380, 300, 'black', '(just left of the box)');
  expectBoxAt(first, 388, 288, 'first frame');
  const fills = [
    [6, 300, 'left wall'], [793, 300, 'right wall'], [400, 593, 'bottom wall'], [400, 6, 'top wall'],
    [550, 337, 'block right of centre'], [171, 321, 'lower block of the stacked pair'],
    [171, 278, 'upper block of the stacked pair'], [378, 478, 'left block of the side-by-side pair'],
    [421, 478, 'right block of the side-by-side pair'],
  ];
  for (const [x, y, what] of fills) expectPixel(first, x, y, 'fill', `(${what})`);
  // Borders: the outer edge of a wall, the left edge of the block right of centre, and the
  // borders meeting on the edges that the two pairs share.
  expectPixel(first, 0, 300, 'border', "(left wall's outer edge)");
  expectPixel(first, 500, 337, 'border', '(left edge of the block right of centre)');
  expectPixel(first, 503, 337, 'fill', '(just inside that edge)');
  expectPixel(first, 171, 299, 'border', '(shared edge of the stacked pair, upper side)');
  expectPixel(first, 171, 300, 'border', '(shared edge of the stacked pair, lower side)');
  expectPixel(first, 399, 478, 'border', '(shared edge of the side-by-side pair, left side)');
  expectPixel(first, 400, 478, 'border', '(shared edge of the side-by-side pair, right side)');

  // Holding the right arrow: the box comes to rest against the block right of centre (x = 4),
  // its left edge at world x 3.
  await driveUntilColumn('ArrowRight', 475, 288, 10, 'right held');
  expectPixel(await shot(), 400, 300, 'black', '(the centre, left behind)');
  // Holding the left arrow: across the centre to rest against the stacked pair (x = -8.25),
  // pressed on both blocks across the edge they share at y = 0.
  await driveUntilColumn('ArrowLeft', 194, 288, 10, 'left held');

  const defaults = await page.evaluate(() => window.keyPresses.map((e) => `${e.key} ${e.defaultPrevented}`));
  for (const key of ['ArrowRight', 'ArrowLeft']) {
    if (!defaults.includes(`${key} true`)) fail(`${key}'s default action was not cancelled: ${defaults.join(', ')}`);
  }
  const scroll = await page.evaluate(() => `${window.scrollX},${window.scrollY}`);
  if (scroll !== '0,0') fail(`the page scrolled to ${scroll}`);

  // F1 shows the overlay: its panel of numbers, white text on a black backing, covers the top
  // wall's left end. F1 again hides it, and the frame is the plain demo's.
  await page.keyboard.press('F1');
  await sleep(300);
  let shown = await shot();
  expectPixel(shown, 100, 8, 'black', '(the panel over the top wall)');
  const textPixels = countNear(shown, 10, 6, 330, 100, [255, 255, 255], 60);
  if (textPixels < 200) fail(`the overlay's panel shows ${textPixels} white pixels of text, expected its lines`);
  // The step's end, outlined in cyan one-pixel lines around the box at rest.
  const outline = countNear(shown, 189, 283, 224, 318, [0, 255, 255], 60);
  if (outline < 50) fail(`the overlay shows ${outline} cyan pixels around the box, expected its outline`);
  await page.keyboard.press('F1');
  await sleep(300);
  const hidden = await shot();
  expectPixel(hidden, 100, 8, 'fill', '(the top wall, once the overlay is hidden)');
  const left = countNear(hidden, 10, 6, 330, 100, [255, 255, 255], 60);
  if (left > 0) fail(`${left} white pixels are left of the overlay's text after hiding it`);
  const f1 = await page.evaluate(() => window.keyPresses.filter((e) => e.key === 'F1').map((e) => e.defaultPrevented));
  if (f1.length !== 2 || f1.includes(false)) fail(`F1's default action was not cancelled: ${f1.join(', ')}`);

  // Resized to 1000 x 500 the view spans x -24..24: the arena is centred, empty space both sides.
  await page.setViewport({ width: 1000, height: 500, deviceScaleFactor: 1 });
  const resizeDeadline = Date.now() + 10000;
  let resized = null;
  for (;;) {
    resized = await shot();
    if (resized.width === 1000 && near(resized.pixel(920, 250), COLOURS.black) &&
        near(resized.pixel(828, 250), COLOURS.fill)) break;
    if (Date.now() > resizeDeadline) break;
    await sleep(100);
  }
  const newSize = await page.evaluate(() => {
    const c = document.getElementById('canvas');
    return `${c.width}x${c.height}`;
  });
  if (newSize !== '1000x500') fail(`after resizing, the canvas is ${newSize}, expected 1000x500`);
  expectPixel(resized, 80, 250, 'black', '(empty space left of the arena)');
  expectPixel(resized, 920, 250, 'black', '(empty space right of the arena)');
  expectPixel(resized, 171, 250, 'fill', '(left wall at 1000 x 500)');
  expectPixel(resized, 828, 250, 'fill', '(right wall at 1000 x 500)');
  expectPixel(resized, 338, 250, 'green', '(the box, still against the stacked pair)');

  // A page that loses the focus never hears the release of a held key: it lets go of it at once,
  // so the box comes to rest instead of driving on by itself into the block right of centre
  // (column 562 at this size).
  const before = greenBox(resized);
  await page.keyboard.down('ArrowRight');
  await page.evaluate(() => new Promise((resolve) => setTimeout(() => {
    window.dispatchEvent(new FocusEvent('blur'));
    resolve();
  }, 100)));
  await sleep(500);
  const restedAt = greenBox(await shot());
  await sleep(500);
  const stillAt = greenBox(await shot());
  await page.keyboard.up('ArrowRight');
  if (!restedAt || !stillAt || restedAt.x !== stillAt.x || restedAt.y !== stillAt.y ||
      restedAt.x > (before.x + 562) / 2) {
    fail(`after the page lost the focus with ArrowRight held, the box went from ${describe(before)} ` +
         `to ${describe(restedAt)} and then ${describe(stillAt)}; expected it at rest, short of halfway to the block`);
  }

  await levelChecks(url, first);

  if (problems.length > 0) fail(problems.join('\n'));
  console.log('PASS: first frame, driving, the overlay, resizing, losing the focus, levels and the platformer in chromium');
}

let status = 0;
try {
  await main();
} catch (error) {
  console.error(`FAIL: ${error.message}`);
  status = 1;
} finally {
  if (browser) await browser.close().catch(() => {});
  if (server) server.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
}
process.exit(status);
