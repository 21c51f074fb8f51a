// The steady frame of the game in headless Chromium (software WebGL) against the
// native headless runner, in the same run: the same lockstep game at 1080x1920 with
// about 200 notes in flight (a loud tone launches a note every frame), timed over
// the same frames, for both builds of the page (with threads and without). Prints
// each and its ratio to native.
//
//   node bench/web/frame.mjs        (needs build/ and build-web/)
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {launch, native, serve, toneWav} from '../../tests/web/game/page.mjs';
import {frameMarks, markFrames, waitForFrame} from '../../tests/web/harness.mjs';

const FROM = 400; // about 200 notes from here on
const TO = 1000;
// Each side's best of this many runs, taken in turns: the machine's other load
// then weighs on both alike.
const REPEATS = 5;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tonefall-bench-'));
// 40 s of a loud 440 Hz tone.
const song = toneWav(44100, 40);
const script = '1 tap 540 960\n';
fs.writeFileSync(path.join(dir, 'loud.wav'), song);
fs.writeFileSync(path.join(dir, 'tap.txt'), script);

function nativeSeconds(frames) {
  const start = process.hrtime.bigint();
  execFileSync(native, ['--headless', '--size', '1080x1920', '--script', path.join(dir, 'tap.txt'), '--frames',
    String(frames), '--trace', path.join(dir, `native-${frames}.jsonl`), path.join(dir, 'loud.wav')]);
  return Number(process.hrtime.bigint() - start) / 1e9;
}

async function webSeconds(browser, base, query) {
  const page = await browser.newPage();
  // The page's clock when the game passes FROM and TO.
  await markFrames(page, [FROM, TO]);
  await page.setViewport({width: 540, height: 960});
  await page.goto(`${base}index.html?${query}headless&size=1080x1920&frames=${TO}&song=loud.wav&script=tap.txt&trace`);
  const end = await page.evaluate(() => tonefall.ended);
  if (end.status !== 0) throw new Error('the page ended with ' + JSON.stringify(end));
  await waitForFrame(page, TO);
  const marks = await frameMarks(page, [FROM, TO]);
  const notes = await page.evaluate((from) => tonefall.trace().trim().split('\n').map((l) => JSON.parse(l))
    .filter((r) => r.frame >= from && r.notes !== undefined).map((r) => r.notes), FROM);
  await page.close();
  return {seconds: (marks[TO][0] - marks[FROM][0]) / 1000, frames: marks[TO][1] - marks[FROM][1],
    notes: notes.reduce((a, b) => a + b, 0) / notes.length};
}

const server = await serve({'loud.wav': song, 'tap.txt': Buffer.from(script)});
const browser = await launch();
try {
  const builds = {threads: '', nothreads: 'nothreads&'};
  let nativeMs = Infinity;
  const web = {};
  for (let i = 0; i < REPEATS; ++i) {
    nativeMs = Math.min(nativeMs, ((nativeSeconds(TO) - nativeSeconds(FROM)) / (TO - FROM)) * 1000);
    for (const [build, query] of Object.entries(builds)) {
      const w = await webSeconds(browser, server.url, query);
      if (!web[build] || w.seconds / w.frames < web[build].seconds / web[build].frames) web[build] = w;
    }
  }
  console.log(`notes in flight (frames ${FROM}-${TO}): ${web.threads.notes.toFixed(0)}`);
  console.log(`native headless frame:           ${nativeMs.toFixed(2)} ms`);
  for (const build of Object.keys(builds)) {
    const webMs = (web[build].seconds / web[build].frames) * 1000;
    console.log(`browser frame, ${build.padEnd(9)}:       ${webMs.toFixed(2)} ms   ratio ${(webMs / nativeMs).toFixed(2)} (goal: at most 2)`);
  }
} finally {
  await browser.close();
  await server.close();
}
