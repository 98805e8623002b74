// The live readings: the page fetches readings.json from the host about 30 times a second and
// shows what it holds on the meters, the spectrum strip, the voltage readouts and the autogain
// lamp. A host without readings (404) or a broken answer leaves the page working; it asks again
// about once a second and shows the readings as soon as they come back.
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

// Scales in CSS text are rounded: compared as numbers, to five decimals.
const scale = (transform) => { const m = /scaleY\(([-\d.e]+)\)/.exec(transform); return m ? Math.round(Number(m[1]) * 1e5) / 1e5 : null; };
const shown = async () => (({ input, output, spectrum, ...rest }) => ({ input: scale(input), output: scale(output), spectrum: spectrum.map(scale), ...rest }))(await p.eval(() => ({
  input: document.getElementById('input-meter-bar').style.transform,
  output: document.getElementById('output-meter-bar').style.transform,
  spectrum: Array.from(document.querySelectorAll('#spectrum-strip .spectrum-bar')).map((b) => b.style.transform),
  plate: document.getElementById('plate-voltage').textContent,
  bias: document.getElementById('bias-current').textContent,
  lamp: ['calibrating', 'locked'].filter((c) => document.getElementById('autogain-status-led').classList.contains(c)),
})));

// Waits until what the page shows passes the check (the page polls on its own).
async function until(check, what) {
  const deadline = Date.now() + 10000;
  let last;
  while (Date.now() < deadline) {
    last = await shown();
    if (check(last)) return last;
    await p.page.waitForTimeout(50);
  }
  assert.fail(`${what}: the page shows ${JSON.stringify(last)}`);
}

const spectrumOf = (i) => -3 - (i * 57) / 30;   // -3 dB down to -60 dB across the bands
const round = (x) => Math.round(x * 1e5) / 1e5;
const scaleOfDb = (db) => round(Math.max(0.05, (Math.min(0, Math.max(-60, db)) + 60) / 60));

describe('live readings', { concurrency: false }, () => {
  test('meters, spectrum, voltages and the autogain lamp follow the readings', async () => {
    env.server.readings = { meters: [-6, -30, -3, -20], spectrum: Array.from({ length: 31 }, (_, i) => spectrumOf(i)), voltages: [100, 400, 21], autogain: 2 };
    const s = await until((s) => s.plate === '400V', 'readings shown');
    assert.equal(s.input, round(54 / 66));
    assert.equal(s.output, round(30 / 66));
    assert.deepEqual(s.spectrum, Array.from({ length: 31 }, (_, i) => scaleOfDb(spectrumOf(i))));
    assert.equal(s.bias, '21mA');
    assert.deepEqual(s.lamp, ['locked']);
  });

  test('without a spectrum the strip keeps what it showed', async () => {
    const before = (await shown()).spectrum;
    env.server.readings = { ...floorReadings(), voltages: [110, 410, 22], autogain: 1 };
    const s = await until((s) => s.plate === '410V', 'readings without a spectrum shown');
    assert.deepEqual(s.spectrum, before);
    assert.equal(s.input, 0, 'the input meter at its floor');
    assert.deepEqual(s.lamp, ['calibrating']);
  });

  test('no readings, or broken ones, leave the page working; without readings it asks about once a second', async () => {
    const cases = [
      [null, true], ['not json {', true],   // no answer the page can read: it waits a second
      ['[1, 2, 3]', false], [JSON.stringify({ meters: 'loud', spectrum: 7, voltages: [1], autogain: 'x' }), false],
    ];
    for (const [broken, slow] of cases) {
      env.server.readings = broken;
      await p.page.waitForTimeout(300);   // any request under way is answered
      const n = env.server.readingsRequests;
      await p.page.waitForTimeout(1600);
      const asked = env.server.readingsRequests - n;
      assert.ok(asked >= 1, `${JSON.stringify(broken)}: never asked again`);
      if (slow) assert.ok(asked <= 3, `${JSON.stringify(broken)}: asked ${asked} times in 1.6 s`);
      assert.equal((await shown()).plate, '410V', `${JSON.stringify(broken)} changed the readouts`);
    }
    assert.deepEqual(p.errors, []);

    env.server.readings = { ...floorReadings(), voltages: [120, 430, 23] };
    await until((s) => s.plate === '430V', 'readings shown again once they came back');
  });
});
