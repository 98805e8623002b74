// The "NO AUDIO" plate: while the application has no audio device its live readings carry the
// reason ("noAudio"), and the page covers the display strip with a lit plate and the reason in
// one line; a reading without it takes the plate away. A reason is text, never markup.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage } from './support/harness.mjs';
import { floorReadings } from './support/server.mjs';

let env;
let p;
before(async () => {
  env = await launchBrowser();
  p = await openPage(env);
});
after(async () => { await env?.close(); });

const state = () => p.eval(() => {
  const box = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; };
  const mark = document.getElementById('no-audio');
  const reason = document.getElementById('no-audio-reason');
  return {
    shown: getComputedStyle(mark).display !== 'none' && mark.getBoundingClientRect().width > 0,
    reason: reason.textContent,
    children: reason.children.length,
    // One line of text is less than two font sizes high.
    oneLine: reason.getBoundingClientRect().height > 0 && reason.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(reason).fontSize),
    clipped: reason.scrollWidth > reason.clientWidth,
    mark: box('no-audio'), strip: box('spectrum-strip'), panel: box('left-panel-probe'),
  };
});

// Waits until the page shows what the check wants (it fetches the readings on its own).
async function until(check, what) {
  const deadline = Date.now() + 10000;
  let last;
  while (Date.now() < deadline) {
    last = await state();
    if (check(last)) return last;
    await p.page.waitForTimeout(50);
  }
  assert.fail(`${what}: the page shows ${JSON.stringify(last)}`);
}

describe('no audio', { concurrency: false }, () => {
  before(async () => {
    await p.eval(() => { document.querySelector('.left-panel').id ||= 'left-panel-probe'; });
  });

  test('hidden while the readings name no reason', async () => {
    env.server.readings = floorReadings();
    await p.page.waitForTimeout(300);
    assert.equal((await state()).shown, false);
  });

  test('shown over the display strip with the reason while they do, gone when they stop', async () => {
    const reason = 'The JACK server stopped (JACK server has been closed)';
    env.server.readings = { ...floorReadings(), noAudio: reason };
    const s = await until((s) => s.shown, 'the plate shown');
    assert.equal(s.reason, reason);
    assert.ok(s.oneLine, JSON.stringify(s));
    // It covers the strip and stays on the faceplate.
    assert.ok(s.mark.x <= s.strip.x + 1 && s.mark.x + s.mark.w >= s.strip.x + s.strip.w - 1, JSON.stringify(s));
    assert.ok(s.mark.y <= s.strip.y + 1 && s.mark.y + s.mark.h >= s.strip.y + s.strip.h - 1, JSON.stringify(s));
    assert.ok(s.mark.x >= s.panel.x && s.mark.x + s.mark.w <= s.panel.x + s.panel.w, JSON.stringify(s));

    // No news from the host (no readings) leaves it as it was.
    env.server.readings = null;
    await p.page.waitForTimeout(1500);
    assert.equal((await state()).shown, true);

    env.server.readings = floorReadings();
    await until((s) => !s.shown, 'the plate gone');
  });

  test('a reason is text in one line, and only a text names one', async () => {
    const cases = [
      { noAudio: '<img src=x onerror="window.__hit=1">No device', shown: true },
      { noAudio: 'Audio device error: ' + 'a very long message from the sound card '.repeat(6), shown: true, clipped: true },
      { noAudio: '', shown: false },
      { noAudio: '   ', shown: false },
      { noAudio: 42, shown: false },
      { noAudio: { reason: 'x' }, shown: false },
    ];
    for (const c of cases) {
      env.server.readings = { ...floorReadings(), noAudio: 'before' };
      await until((s) => s.shown && s.reason === 'before', 'the plate shown before the case');
      env.server.readings = { ...floorReadings(), noAudio: c.noAudio };
      const s = await until((s) => s.reason !== 'before', `case ${JSON.stringify(c.noAudio)}`);
      assert.equal(s.shown, c.shown, JSON.stringify(c.noAudio));
      if (!c.shown) continue;
      assert.equal(s.reason, c.noAudio.trim());
      assert.equal(s.children, 0, 'markup in a reason stays text');
      assert.ok(s.oneLine, `one line: ${JSON.stringify(s)}`);
      assert.equal(s.clipped, !!c.clipped);
    }
    assert.equal(await p.eval(() => window.__hit), undefined);
    assert.deepEqual(p.errors, []);
  });
});
