// Level meters, spectrum strip, power displays and the autogain lamp, driven by
// the scripts the editor pushes.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage } from './support/harness.mjs';
import { hostScript } from './support/hostScripts.mjs';

let env;
let p;
before(async () => {
  env = await launchBrowser();
  p = await openPage(env, { viewport: { width: 906, height: 1083 } });
  await p.openPanel('center-panel');
});
after(async () => { await env?.close(); });

const RED = 'rgb(255, 0, 0)';
const YELLOW = 'rgb(255, 204, 0)';
const GREEN = 'rgb(0, 255, 0)';
const WHITE = 'rgb(255, 255, 255)';

async function push(kind, ...args) {
  const r = await p.runHostScript(hostScript(kind, ...args));
  assert.ok(r.ok, r.error);
  await p.settle(30);
}

// Fill of a channel's bar, position of its peak line (fractions of the well), colours and readout.
function meter(side) {
  return p.eval((s) => {
    const well = document.getElementById(`${s}-meter-container`);
    const bar = document.getElementById(`${s}-meter-bar`);
    const line = document.getElementById(`${s}-meter-peak`);
    const scale = well.getBoundingClientRect().width / well.offsetWidth;
    const w = well.getBoundingClientRect();
    const b = bar.getBoundingClientRect();
    const l = line.getBoundingClientRect();
    const colour = (el) => {
      const cs = getComputedStyle(el);
      return cs.backgroundColor !== 'rgba(0, 0, 0, 0)' ? cs.backgroundColor : cs.backgroundImage;
    };
    const readout = document.getElementById(`${s}-peak-value`);
    return {
      fill: b.height / (bar.offsetHeight * scale),
      barBottomGap: (w.bottom - b.bottom) / scale,
      line: (line.offsetTop + line.offsetHeight - (l.bottom - w.top) / scale) / well.clientHeight,
      lineRise: (w.bottom - l.bottom) / scale / well.clientHeight,
      barColour: colour(bar),
      lineColour: colour(line),
      text: readout.textContent,
      textColour: getComputedStyle(readout).color,
      weight: getComputedStyle(readout).fontWeight,
      lamp: document.getElementById(`${s}-peak-indicator`).classList.contains('active'),
    };
  }, side);
}

async function reset(side) {
  await p.page.click(`#${side}-peak-indicator`);
  await p.page.waitForTimeout(30);
}

describe('level meters', () => {
  // rms and peak pushed to one channel (the other gets -60)
  const CASES = [
    { name: '-70 dB gives an empty bar and a peak line at the bottom', rms: -70, peak: -70, fill: 0, rise: 0, bar: GREEN },
    { name: '+10 dB gives a full bar and a peak line at the top', rms: 10, peak: 10, fill: 1, rise: 1, bar: RED },
    { name: '-27 dB is half way', rms: -27, peak: -27, fill: 0.5, rise: 0.5, bar: GREEN },
    { name: '-12.0 dB is yellow', rms: -12.0, peak: -12.0, bar: YELLOW, line: YELLOW },
    { name: '-12.1 dB is green', rms: -12.1, peak: -12.1, bar: GREEN, line: GREEN },
    { name: '-6.0 dB is red', rms: -6.0, peak: -6.0, bar: RED, line: RED },
    { name: '-6.1 dB is yellow', rms: -6.1, peak: -6.1, bar: YELLOW, line: YELLOW },
    { name: 'a peak of 0.0 dB shows "0.0" in red at weight 700 and lights the clip lamp', rms: -20, peak: 0, text: '0.0', textColour: RED, weight: '700', lamp: true },
    { name: 'a peak of +0.04 dB shows "+0.0"', rms: -20, peak: 0.04, text: '+0.0', textColour: RED, weight: '700', lamp: true },
    { name: 'a peak of -3.2 dB shows "-3.2" in white, lamp dark', rms: -20, peak: -3.2, text: '-3.2', textColour: WHITE, weight: '600', lamp: false },
    { name: 'a peak of -0.04 dB shows "-0.0", lamp dark', rms: -20, peak: -0.04, text: '-0.0', textColour: WHITE, weight: '600', lamp: false },
    { name: 'a peak of +5.46 dB shows "+5.5"', rms: -20, peak: 5.46, text: '+5.5', textColour: RED, lamp: true },
  ];
  for (const side of ['input', 'output']) {
    for (const c of CASES) {
      test(`${side}: ${c.name}`, async () => {
        await reset(side);
        const args = side === 'input' ? [c.rms, -60, c.peak, -60] : [-60, c.rms, -60, c.peak];
        await push('meters', ...args);
        const m = await meter(side);
        if (c.fill !== undefined) assert.ok(Math.abs(m.fill - c.fill) < 0.01, `bar fill ${m.fill}`);
        if (c.fill !== undefined) assert.ok(Math.abs(m.barBottomGap) < 0.5, 'bar grows from the bottom');
        if (c.rise !== undefined) assert.ok(Math.abs(m.lineRise - c.rise) < 0.03, `peak line rise ${m.lineRise}`);
        if (c.bar) assert.ok(m.barColour.includes(c.bar), `bar colour ${m.barColour}`);
        if (c.line) assert.ok(m.lineColour.includes(c.line), `peak line colour ${m.lineColour}`);
        if (c.text !== undefined) assert.equal(m.text, c.text);
        if (c.textColour) assert.equal(m.textColour, c.textColour);
        if (c.weight) assert.equal(m.weight, c.weight);
        if (c.lamp !== undefined) assert.equal(m.lamp, c.lamp);
      });
    }
  }

  const RESETS = [
    { name: 'the readout holds the highest peak until reset', peaks: [-3, -20], text: '-3.0' },
    { name: 'after a click on the readout it follows lower peaks', peaks: [-3, 'reset-readout', -20], text: '-20.0' },
    { name: 'after a click on the lamp the lamp is dark and the readout follows', peaks: [1, 'reset-lamp', -9.5], text: '-9.5', lamp: false },
    { name: 'the lamp stays lit after the level drops', peaks: [0.5, -30], text: '+0.5', lamp: true },
  ];
  for (const c of RESETS) {
    test(c.name, async () => {
      await reset('input');
      for (const step of c.peaks) {
        if (step === 'reset-readout') await p.page.click('#input-peak-value');
        else if (step === 'reset-lamp') await p.page.click('#input-peak-indicator');
        else await push('meters', -30, -60, step, -60);
      }
      const m = await meter('input');
      assert.equal(m.text, c.text);
      if (c.lamp !== undefined) assert.equal(m.lamp, c.lamp);
    });
  }

  test('non-finite levels are ignored', async () => {
    await reset('input');
    await reset('output');
    await push('meters', -20, -15, -10, -5);
    const before = [await meter('input'), await meter('output')];
    for (const bad of [[NaN, NaN, NaN, NaN], [Infinity, -Infinity, Infinity, Infinity], [-Infinity, NaN, -Infinity, NaN]]) {
      await p.eval((a) => window.updateMeters(...a), bad);
      await p.settle(30);
    }
    const after = [await meter('input'), await meter('output')];
    assert.deepEqual(after.map((m) => [m.text, m.lamp, m.barColour]), before.map((m) => [m.text, m.lamp, m.barColour]));
    after.forEach((m, i) => assert.ok(Math.abs(m.fill - before[i].fill) < 0.005 && Math.abs(m.lineRise - before[i].lineRise) < 0.005, 'bars and lines unchanged'));
  });
});

const bars = () => p.eval(() => [...document.getElementById('spectrum-strip').children]
  .filter((el) => el.offsetHeight > 0)
  .map((el) => {
    const scale = document.querySelector('.plugin-container').getBoundingClientRect().width / document.querySelector('.plugin-container').offsetWidth;
    return el.getBoundingClientRect().height / (el.offsetHeight * scale);
  }));

describe('spectrum strip', () => {
  test('it has 31 bars', async () => {
    assert.equal((await bars()).length, 31);
  });
  const CASES = [
    { name: '-80 dB draws at 5 %', band: -80, h: 0.05 },
    { name: '-60 dB draws at 5 %', band: -60, h: 0.05 },
    { name: '-30 dB draws at half height', band: -30, h: 0.5 },
    { name: '-57 dB draws at 5 %', band: -57, h: 0.05 },
    { name: '-54 dB draws at 10 %', band: -54, h: 0.1 },
    { name: '0 dB draws at full height', band: 0, h: 1 },
    { name: '+3 dB draws at full height', band: 3, h: 1 },
  ];
  for (const c of CASES) {
    test(c.name, async () => {
      const vals = Array.from({ length: 31 }, (_, i) => (i % 2 ? c.band : -60));
      await push('spectrum', ...vals);
      const h = await bars();
      h.forEach((x, i) => assert.ok(Math.abs(x - (i % 2 ? c.h : 0.05)) < 0.01, `bar ${i} at ${x}`));
    });
  }
  test('non-finite bands leave their bars unchanged', async () => {
    const vals = Array.from({ length: 31 }, (_, i) => -60 + i);
    await push('spectrum', ...vals);
    const before = await bars();
    await p.eval(() => window.updateSpectrum(Array.from({ length: 31 }, (_, i) => (i % 3 === 0 ? NaN : i % 3 === 1 ? Infinity : -Infinity))));
    await p.settle(30);
    const after = await bars();
    after.forEach((x, i) => assert.ok(Math.abs(x - before[i]) < 0.005, `bar ${i} moved from ${before[i]} to ${x}`));
  });
});

describe('power displays and autogain lamp', () => {
  const texts = () => p.eval(() => [document.getElementById('plate-voltage').textContent, document.getElementById('bias-current').textContent]);
  async function countWrites(fn) {
    await p.eval(() => {
      window.__writes = { plate: 0, bias: 0 };
      window.__obs = ['plate-voltage', 'bias-current'].map((id, i) => {
        const o = new MutationObserver((list) => { window.__writes[i ? 'bias' : 'plate'] += list.length; });
        o.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
        return o;
      });
    });
    await fn();
    await p.page.waitForTimeout(30);
    return p.eval(() => {
      window.__obs.forEach((o) => o.disconnect());
      return window.__writes;
    });
  }

  const VOLT_STEPS = [
    { name: 'first values are written', push: [117, 455, 31], shows: ['455V', '31mA'] },
    { name: 'repeating the same values writes nothing', push: [117, 455, 31], shows: ['455V', '31mA'], writes: { plate: 0, bias: 0 } },
    { name: 'only a changed value is rewritten', push: [90, 400, 31], shows: ['400V', '31mA'], writes: { bias: 0 } },
    { name: 'the AC voltage has no display', push: [120, 400, 31], shows: ['400V', '31mA'], writes: { plate: 0, bias: 0 } },
  ];
  for (const s of VOLT_STEPS) {
    test(`voltages: ${s.name}`, async () => {
      const w = await countWrites(() => push('voltage', ...s.push));
      assert.deepEqual(await texts(), s.shows);
      if (s.writes) for (const [k, v] of Object.entries(s.writes)) assert.equal(w[k], v, `${k} writes`);
    });
  }
  test('voltages: non-finite values are ignored', async () => {
    await push('voltage', 117, 455, 31);
    await p.eval(() => window.updateVoltageMeters(NaN, NaN, Infinity));
    await p.eval(() => window.updateVoltageMeters(117, -Infinity, NaN));
    assert.deepEqual(await texts(), ['455V', '31mA']);
  });

  const lamp = () => p.eval(() => {
    const l = document.getElementById('autogain-status-led').classList;
    return [l.contains('calibrating'), l.contains('locked')];
  });
  const LAMP = [
    { status: 1, classes: [true, false] },
    { status: 2, classes: [false, true] },
    { status: 0, classes: [false, false] },
    { status: 2, classes: [false, true] },
    { status: 5, classes: [false, false] },
    { status: 1, classes: [true, false] },
  ];
  test('lamp classes follow the status sequence 1, 2, 0, 2, 5, 1', async () => {
    for (const s of LAMP) {
      await push('autogain', s.status);
      assert.deepEqual(await lamp(), s.classes, `status ${s.status}`);
    }
  });
  test('a repeated status does not touch the lamp; non-finite status is ignored', async () => {
    await push('autogain', 1);
    const changes = await p.eval(async (script) => {
      let n = 0;
      const o = new MutationObserver((l) => { n += l.length; });
      o.observe(document.getElementById('autogain-status-led'), { attributes: true });
      (0, eval)(script);
      window.updateAutogainStatus(NaN);
      await new Promise((r) => setTimeout(r, 30));
      o.disconnect();
      return n;
    }, hostScript('autogain', 1));
    assert.equal(changes, 0);
    assert.deepEqual(await lamp(), [true, false]);
  });
});
