// Drives the quvo viewer page in Debian's headless Chromium (puppeteer-core with the system
// browser; nothing is downloaded) and prints what the page holds, one record per line.
//
//   node viewer_page.mjs file URL SCREENSHOT FRAME...
//     JOINTS <count>  FRAMES <count>  HEIGHT <units>
//     POS <frame> <joint> <x> <y> <z>     what the page holds after seeking to each FRAME
//     PLAYED <frame before> <frame after> <frames received>   one second of play
//   node viewer_page.mjs live URL PAGES SECONDS [close]
//     STEP <step>  SENSOR <id> <calibrated 0|1>   of the first page, once capturing
//     RATE <page> <frames received per second> <share of the host's frames received>, over
//          the SECONDS (the host's frames counted by the indices the frames carry)
//     LATENCY <page> <p50 ms> <p99 ms> <frames drawn>
//     with "close": a further page opens and is closed half way through
//   node viewer_page.mjs heading URL
//     HEADING <resets> <refused>   after the key H, once the page's status counts the reset
//     AFTER <frame at the key> <newest frame a second later>
//   node viewer_page.mjs origin URL
//     FOREIGN <opened|refused>   a WebSocket to the viewer from a page of another origin
import http from 'node:http';
import fs from 'node:fs';
import puppeteer from 'puppeteer-core';

const BROWSERS = ['/usr/lib/chromium/chromium-headless-shell', '/usr/bin/chromium-headless-shell',
  '/usr/lib/chromium/headless_shell', '/usr/bin/chromium'];
const WAIT_MS = 20000;

function fail(message) {
  console.log(`ERROR ${message}`);
  process.exitCode = 1;
}

async function launch() {
  const executablePath = BROWSERS.find((p) => fs.existsSync(p));
  if (!executablePath) throw new Error('no Chromium found');
  // WebGL 2 on SwiftShader; --disable-software-rasterizer would leave no WebGL at all.
  return puppeteer.launch({
    executablePath,
    headless: 'shell',
    args: ['--no-sandbox', '--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--window-size=960,640'],
    defaultViewport: { width: 960, height: 640 },
  });
}

async function open(browser, url, small = false) {
  const page = await browser.newPage();
  // Live pages draw small: ten SwiftShader pages share the machine with the host.
  if (small) await page.setViewport({ width: 480, height: 320 });
  page.on('pageerror', (e) => console.log(`PAGEERROR ${e.message}`));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.quvoViewer && window.quvoViewer.state.mode !== null, { timeout: WAIT_MS });
  return page;
}

async function fileMode(browser, url, screenshot, frames) {
  const page = await open(browser, url);
  await page.waitForFunction(() => window.quvoViewer.state.frame === 0, { timeout: WAIT_MS });
  const info = await page.evaluate(() => ({
    joints: Number(document.getElementById('joints').textContent),
    frames: document.getElementById('frames').textContent,
    height: window.quvoViewer.state.height,
  }));
  console.log(`JOINTS ${info.joints}`);
  console.log(`FRAMES ${info.frames.replace(/^of /, '')}`);
  console.log(`HEIGHT ${info.height}`);
  for (const f of frames) {
    await page.evaluate((frame) => window.quvoViewer.seek(frame), f);
    await page.waitForFunction((frame) => window.quvoViewer.state.frame === frame, { timeout: WAIT_MS }, f);
    const p = await page.evaluate(() => Array.from(window.quvoViewer.state.positions));
    for (let j = 0; j < p.length / 3; ++j) console.log(`POS ${f} ${j} ${p[3 * j]} ${p[3 * j + 1]} ${p[3 * j + 2]}`);
  }
  await page.evaluate(() => window.quvoViewer.seek(0));
  await page.waitForFunction(() => window.quvoViewer.state.frame === 0, { timeout: WAIT_MS });
  const before = await page.evaluate(() => { window.quvoViewer.resetStats(); window.quvoViewer.play(); return 0; });
  await new Promise((r) => setTimeout(r, 1000));
  const after = await page.evaluate(() => {
    window.quvoViewer.pause();
    return [window.quvoViewer.state.frame, window.quvoViewer.state.received];
  });
  console.log(`PLAYED ${before} ${after[0]} ${after[1]}`);
  await page.screenshot({ path: screenshot });
}

async function liveMode(browser, url, pageCount, seconds, close) {
  const pages = await Promise.all(Array.from({ length: pageCount }, () => open(browser, url, true)));
  await pages[0].waitForFunction(() => window.quvoViewer.state.status &&
    window.quvoViewer.state.status.step === 'capturing' && window.quvoViewer.state.received > 10, { timeout: 60000 });
  const status = await pages[0].evaluate(() => window.quvoViewer.state.status);
  console.log(`STEP ${status.step}`);
  for (const s of status.sensors) console.log(`SENSOR ${s.id} ${s.calibrated ? 1 : 0}`);
  await Promise.all(pages.map((p) => p.evaluate(() => {
    window.quvoViewer.resetStats();
    window.since = performance.now();
    window.firstFrame = window.quvoViewer.lastReceived;
  })));
  if (close) {
    await new Promise((r) => setTimeout(r, (seconds * 1000) / 4));
    const extra = await open(browser, url, true);
    await new Promise((r) => setTimeout(r, (seconds * 1000) / 4));
    await extra.close();
    await new Promise((r) => setTimeout(r, (seconds * 1000) / 2));
  } else {
    await new Promise((r) => setTimeout(r, seconds * 1000));
  }
  const results = await Promise.all(pages.map((p) => p.evaluate(() => ({
    rate: (1000 * window.quvoViewer.state.received) / (performance.now() - window.since),
    share: window.quvoViewer.state.received / (window.quvoViewer.lastReceived - window.firstFrame),
    drawn: window.quvoViewer.state.drawn,
    p50: window.quvoViewer.latency(0.5),
    p99: window.quvoViewer.latency(0.99),
  }))));
  results.forEach((r, k) => {
    console.log(`RATE ${k} ${r.rate.toFixed(2)} ${r.share.toFixed(4)}`);
    console.log(`LATENCY ${k} ${r.p50.toFixed(3)} ${r.p99.toFixed(3)} ${r.drawn}`);
  });
}

// The key H asks the tool for a heading reset; frames go on arriving across it.
async function headingMode(browser, url) {
  const page = await open(browser, url, true);
  await page.waitForFunction(() => window.quvoViewer.state.status &&
    window.quvoViewer.state.status.step === 'capturing' && window.quvoViewer.state.received > 10, { timeout: 60000 });
  const before = await page.evaluate(() => window.quvoViewer.lastReceived);
  await page.keyboard.press('h');
  await page.waitForFunction(() => window.quvoViewer.state.status.headingResets +
    window.quvoViewer.state.status.headingRefused > 0, { timeout: WAIT_MS });
  await new Promise((r) => setTimeout(r, 1000));
  const s = await page.evaluate(() => [window.quvoViewer.state.status.headingResets,
    window.quvoViewer.state.status.headingRefused, window.quvoViewer.lastReceived]);
  console.log(`HEADING ${s[0]} ${s[1]}`);
  console.log(`AFTER ${before} ${s[2]}`);
}

// A page served from another origin (a port of its own) tries the viewer's WebSocket.
async function originMode(browser, url) {
  const target = new URL(url);
  const server = http.createServer((_, res) => { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end('<p>other site</p>'); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  const result = await page.evaluate((ws) => new Promise((resolve) => {
    const socket = new WebSocket(ws);
    socket.onopen = () => resolve('opened');
    socket.onerror = () => resolve('refused');
    setTimeout(() => resolve('refused'), 5000);
  }), `ws://${target.host}/ws`);
  console.log(`FOREIGN ${result}`);
  server.close();
}

const [mode, url, ...rest] = process.argv.slice(2);
const browser = await launch();
try {
  if (mode === 'file') await fileMode(browser, url, rest[0], rest.slice(1).map(Number));
  else if (mode === 'live') await liveMode(browser, url, Number(rest[0]), Number(rest[1]), rest[2] === 'close');
  else if (mode === 'heading') await headingMode(browser, url);
  else if (mode === 'origin') await originMode(browser, url);
  else fail(`unknown mode ${mode}`);
} catch (e) {
  fail(e.message.split('\n')[0]);
} finally {
  await browser.close();
}
