// Runs the browser peer of the interop calls: Debian's Chromium, headless, with its fake
// camera and a microphone that plays a steady tone, on a page that holds StanzaJS (bundled at
// build time) and peer.js, or the scripts the config names (the conference library's page). Every event of the page is one line on stdout,
// "<ms> <kind> <json>"; the test sends commands on stdin, one a line: "call <jid>",
// "hangup", "quit". It ends by itself after `maxSeconds`, and when stdin closes.
//
//   node driver.mjs '<json config>'
import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import readline from 'node:readline';

const here = dirname(fileURLToPath(import.meta.url));
const config = JSON.parse(process.argv[2]);
const started = Date.now();
const say = (kind, data) => process.stdout.write(`${Date.now() - started} ${kind} ${JSON.stringify(data ?? null)}\n`);

// A mono 16-bit WAV of `seconds` of a sine at `frequency` Hz: the fake microphone loops it.
function toneWav(path, frequency, seconds = 4, rate = 48000) {
  const count = rate * seconds;
  const buffer = Buffer.alloc(44 + count * 2);
  buffer.write('RIFF', 0); buffer.writeUInt32LE(36 + count * 2, 4); buffer.write('WAVE', 8);
  buffer.write('fmt ', 12); buffer.writeUInt32LE(16, 16); buffer.writeUInt16LE(1, 20); buffer.writeUInt16LE(1, 22);
  buffer.writeUInt32LE(rate, 24); buffer.writeUInt32LE(rate * 2, 28); buffer.writeUInt16LE(2, 32); buffer.writeUInt16LE(16, 34);
  buffer.write('data', 36); buffer.writeUInt32LE(count * 2, 40);
  for (let i = 0; i < count; ++i)
    buffer.writeInt16LE(Math.round(0.5 * 32767 * Math.sin(2 * Math.PI * frequency * i / rate)), 44 + i * 2);
  writeFileSync(path, buffer);
}

const scratch = mkdtempSync(join(tmpdir(), 'zumi-interop-browser-'));
const wav = join(scratch, 'tone.wav');
toneWav(wav, config.localTone);

let context = null;
let closing = false;
async function close(code) {
  if (closing) return;
  closing = true;
  say('driver-end', code);
  try { if (context) await context.close(); } catch (err) { say('driver-error', String(err)); }
  rmSync(scratch, { recursive: true, force: true });
  process.exit(code);
}
setTimeout(() => { say('driver-error', `no end after ${config.maxSeconds} s`); close(3); }, config.maxSeconds * 1000).unref();
process.on('SIGTERM', () => close(0));

try {
  context = await chromium.launchPersistentContext(join(scratch, 'profile'), {
    executablePath: config.chromium,
    headless: true,
    args: [
      '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
      `--use-file-for-fake-audio-capture=${wav}`,
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
      '--disable-quic', '--autoplay-policy=no-user-gesture-required',
      // Host candidates with their addresses, not mDNS names: the peer has no mDNS resolver.
      '--disable-features=WebRtcHideLocalIpsWithMdns,LocalNetworkAccessChecks',
      ...(config.chromiumArgs || [])
    ],
    ...(config.viewport ? { viewport: config.viewport } : {})
  });
  const page = context.pages()[0] || await context.newPage();
  page.on('console', m => say('console', `${m.type()}: ${m.text()}`));
  page.on('pageerror', e => say('page-error', String(e && e.stack || e)));
  page.on('crash', () => say('page-error', 'the page crashed'));
  await page.exposeFunction('report', (kind, data) => say(kind, data));
  // The page's origin is a loopback one (a secure context, so getUserMedia works); its files
  // come from here, nothing is fetched.
  const origin = 'http://127.0.0.1:9';
  // The page's scripts in order: by default StanzaJS's bundle and peer.js; a conference page
  // names its own (the conference library, its shim, conference.js). config.js comes last but
  // one, before the page's own script.
  const scripts = config.scripts || [config.bundle, join(here, 'peer.js')];
  const files = {
    '/': ['text/html', '<!doctype html><meta charset=utf-8><title>peer</title>' +
      '<video id=local autoplay muted playsinline></video><video id=remote autoplay muted playsinline></video>' +
      '<audio id=remote-audio autoplay></audio>' +
      scripts.slice(0, -1).map((_, i) => `<script src=/script${i}.js></script>`).join('') +
      `<script src=/config.js></script><script src=/script${scripts.length - 1}.js></script>`],
    '/config.js': ['text/javascript', 'window.peerConfig = ' + JSON.stringify(config.page) + ';']
  };
  scripts.forEach((path, i) => { files[`/script${i}.js`] = ['text/javascript', readFileSync(path, 'utf8')]; });
  await page.route(origin + '/**', route => {
    const file = files[new URL(route.request().url()).pathname];
    return file ? route.fulfill({ contentType: file[0], body: file[1] }) : route.fulfill({ status: 404, body: '' });
  });
  await page.goto(origin + '/');
  say('browser', context.browser() ? context.browser().version() : 'chromium');
  await page.evaluate(() => window.peer.start());

  const commands = readline.createInterface({ input: process.stdin });
  commands.on('line', async line => {
    const [verb, ...rest] = line.trim().split(/\s+/);
    try {
      if (verb === 'call') await page.evaluate(jid => window.peer.call(jid), rest[0]);
      else if (verb === 'hangup') await page.evaluate(() => window.peer.hangUp());
      else if (verb === 'quit') await close(0);
      // Any other command the page offers, with the rest of the line as its one argument.
      else if (verb && await page.evaluate(v => typeof window.peer[v] === 'function', verb))
        await page.evaluate(([v, arg]) => window.peer[v](arg), [verb, rest.join(' ')]);
      else if (verb) say('driver-error', 'unknown command ' + verb);
    } catch (err) {
      say('driver-error', `${verb}: ${err}`);
    }
  });
  commands.on('close', () => close(0));
} catch (err) {
  say('driver-error', String(err && err.stack || err));
  await close(2);
}
