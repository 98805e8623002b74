// The noise gate's knob and the tuner. The GATE knob is bound to the gate_threshold relay like
// every knob, shows its value ("Off" at -90 dB) and resets to "Off". The tuner's display stands in
// the place of the spectrum strip while the host's readings carry a tuner member: the note, a
// needle for the cents, the frequency and a "MUTE" mark; the TUNER button opens and closes it.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, approx } from './support/harness.mjs';
import { floorReadings } from './support/server.mjs';

let env;
let p;
before(async () => {
  env = await launchBrowser();
  p = await openPage(env, { viewport: { width: 906, height: 1083 } });
});
after(async () => {
  assert.deepEqual(p ? await p.unknownCalls() : [], [], 'functions the host does not register were called');
  await env?.close();
});

const GATE = { min: -90, max: -20 };
const gateNorm = (db) => (db - GATE.min) / (GATE.max - GATE.min);
const gateShown = () => p.eval(() => ({
  text: document.getElementById('gate-value').textContent,
  aria: document.getElementById('gate-knob').getAttribute('aria-valuenow'),
}));

async function wheelOver(selector, dy) {
  const c = await p.center(selector);
  await p.page.mouse.move(c.x, c.y);
  await p.page.mouse.wheel(0, dy);
  await p.page.waitForTimeout(40);
}

describe('GATE knob', { concurrency: false }, () => {
  test('sits beside the power switch on the faceplate with its label', async () => {
    const box = await p.eval(() => {
      const r = (id) => document.getElementById(id).getBoundingClientRect();
      const label = document.querySelector('.gate-group .control-label');
      return { knob: r('gate-knob').toJSON(), power: r('bypass-btn').toJSON(), panel: document.querySelector('.left-panel').getBoundingClientRect().toJSON(), label: label.textContent };
    });
    assert.equal(box.label, 'GATE');
    assert.ok(box.knob.right < box.power.left, 'left of the power switch');
    assert.ok(box.knob.left >= box.panel.left && box.knob.bottom <= box.power.bottom + 5, 'on the faceplate, in the power row');
  });

  const CASES = [
    { name: 'the host at -90 dB shows "Off" with the pointer at the start', host: -90, text: 'Off' },
    { name: 'the host at -60 dB shows "-60 dB"', host: -60, text: '-60 dB' },
    { name: 'the host at -20 dB shows "-20 dB" with the pointer at the end', host: -20, text: '-20 dB' },
  ];
  for (const c of CASES) {
    test(c.name, async () => {
      await p.hostSet('gate_threshold', c.host);
      await p.settle();
      const s = await gateShown();
      assert.equal(s.text, c.text);
      assert.equal(Number(s.aria), c.host);
      const rot = await p.rotation('#gate-knob .knob-inner');
      const want = -135 + 270 * gateNorm(c.host);
      assert.ok(Math.abs(((rot - want + 540) % 360) - 180) < 0.6, `pointer at ${rot}, expected ${want}`);
    });
  }

  test('dragging upward sends the threshold to the relay in one gesture', async () => {
    await p.hostSet('gate_threshold', -90);
    await p.clearLogs();
    const c = await p.center('#gate-knob');
    await p.page.mouse.move(c.x, c.y);
    await p.page.mouse.down();
    for (let i = 1; i <= 5; i++) await p.page.mouse.move(c.x, c.y - 10 * i);
    await p.page.mouse.up();
    await p.settle(80);
    const log = await p.relayLog('gate_threshold');
    assert.equal(log.filter((e) => e.eventType === 'sliderDragStarted').length, 1);
    assert.equal(log.filter((e) => e.eventType === 'sliderDragEnded').length, 1);
    // Five moves of 10 px at 0.009 of the range per pixel: 6.3 dB each, snapped by the host to
    // whole decibels (6 dB) every time.
    const value = await p.hostValue('gate_threshold');
    assert.ok(approx(value, -60, 1e-6), `host value ${value}`);
    assert.equal((await gateShown()).text, '-60 dB');
  });

  test('the wheel steps it and a double-click turns the gate off', async () => {
    await p.hostSet('gate_threshold', -60);
    await wheelOver('#gate-knob', -100);
    await p.settle(60);
    const up = await p.hostValue('gate_threshold');
    assert.ok(up > -60 && up <= -57, `after wheel up ${up}`);
    const c = await p.center('#gate-knob');
    await p.page.mouse.dblclick(c.x, c.y);
    await p.settle(80);
    assert.equal(await p.hostValue('gate_threshold'), -90);
    assert.equal((await gateShown()).text, 'Off');
  });
});

const tunerShown = () => p.eval(() => {
  const d = document.getElementById('tuner-display');
  const visible = (el) => { const r = el.getBoundingClientRect(); return getComputedStyle(el).display !== 'none' && r.width > 0 && r.height > 0; };
  const m = /translateX\(([-\d.e]+)px\)/.exec(document.getElementById('tuner-needle').style.transform);
  return {
    open: visible(d),
    spectrum: visible(document.getElementById('spectrum-strip')),
    mute: visible(document.getElementById('tuner-mute')) && document.getElementById('tuner-mute').textContent,
    note: document.getElementById('tuner-note').firstChild.textContent,
    octave: document.getElementById('tuner-octave').textContent,
    cents: document.getElementById('tuner-cents').textContent,
    frequency: document.getElementById('tuner-frequency').textContent,
    reference: document.getElementById('tuner-ref-value').textContent,
    state: ['in-tune', 'sharp', 'flat', 'no-pitch'].filter((c) => d.classList.contains(c)),
    needle: m ? Number(m[1]) : null,
    half: document.getElementById('tuner-scale').clientWidth / 2,
    button: document.getElementById('tuner-btn').classList.contains('active'),
  };
});

async function until(check, what) {
  const deadline = Date.now() + 10000;
  let last;
  while (Date.now() < deadline) {
    last = await tunerShown();
    if (check(last)) return last;
    await p.page.waitForTimeout(50);
  }
  assert.fail(`${what}: the page shows ${JSON.stringify(last)}`);
}

describe('tuner display', { concurrency: false }, () => {
  const READINGS = [
    { name: 'in tune', tuner: { reference: 440, note: 'A', octave: 2, cents: 0.4, frequency: 110.03 },
      note: 'A', octave: '2', cents: '+0.4 \u00a2', frequency: '110.03 Hz', state: ['in-tune'] },
    { name: 'sharp', tuner: { reference: 440, note: 'E', octave: 4, cents: 17, frequency: 332.87 },
      note: 'E', octave: '4', cents: '+17.0 \u00a2', frequency: '332.87 Hz', state: ['sharp'] },
    { name: 'flat', tuner: { reference: 432, note: 'D#', octave: 3, cents: -49, frequency: 150.34 },
      note: 'D#', octave: '3', cents: '-49.0 \u00a2', frequency: '150.34 Hz', state: ['flat'], reference: '432 Hz' },
    { name: 'no pitch', tuner: { reference: 440, note: null },
      note: '\u2013', octave: '', cents: '', frequency: '', state: ['no-pitch'] },
  ];
  for (const r of READINGS) {
    test(`a pushed reading, ${r.name}: note, needle, frequency and the MUTE mark`, async () => {
      env.server.readings = { ...floorReadings(), tuner: r.tuner };
      const s = await until((s) => s.open && s.frequency === r.frequency && s.note === r.note, `${r.name} shown`);
      assert.equal(s.spectrum, false, 'the tuner stands in the place of the spectrum');
      assert.equal(s.mute, 'MUTE');
      assert.equal(s.button, true, 'the TUNER button is lit');
      assert.equal(s.octave, r.octave);
      assert.equal(s.cents, r.cents);
      assert.deepEqual(s.state, r.state);
      assert.equal(s.reference, r.reference ?? '440 Hz');
      const cents = r.tuner.note ? r.tuner.cents : 0;
      assert.ok(Math.abs(s.needle - (cents / 50) * s.half) < 0.01, `needle at ${s.needle}, half scale ${s.half}`);
    });
  }

  test('readings without the tuner close the display and bring the spectrum back', async () => {
    env.server.readings = { ...floorReadings(), tuner: { reference: 440, note: 'A', octave: 2, cents: 0, frequency: 110 } };
    await until((s) => s.open, 'tuner open');
    env.server.readings = floorReadings();
    const s = await until((s) => !s.open, 'tuner closed');
    assert.equal(s.spectrum, true);
    assert.equal(s.mute, false);
    assert.equal(s.button, false);
  });

  test('the TUNER button opens and closes the tuner on the host', async () => {
    env.server.readings = floorReadings();
    await until((s) => !s.open, 'tuner closed');
    await p.clearLogs();
    // The host answers the opening: its readings carry the tuner from then on.
    await p.hold('setTunerOpen');
    const c = await p.center('#tuner-btn');
    await p.page.mouse.click(c.x, c.y);
    await p.waitForCall('setTunerOpen');
    env.server.readings = { ...floorReadings(), tuner: { reference: 440, note: null } };
    await p.page.waitForTimeout(100);
    await p.unhold('setTunerOpen');
    await p.release('setTunerOpen', 0, true);
    assert.deepEqual(await p.calls('setTunerOpen'), [[true]]);
    await until((s) => s.open && s.button, 'opened');
    await p.page.waitForTimeout(200);
    assert.equal((await tunerShown()).open, true, 'stays open while the host keeps it open');

    env.server.readings = floorReadings();
    await p.page.mouse.click(c.x, c.y);
    await p.waitForCall('setTunerOpen', { count: 2 });
    assert.deepEqual(await p.calls('setTunerOpen'), [[true], [false]]);
    await until((s) => !s.open && !s.button, 'closed');
  });

  test('the reference buttons ask the host for a new A4 and show what it kept', async () => {
    env.server.readings = { ...floorReadings(), tuner: { reference: 440, note: null } };
    await until((s) => s.open && s.reference === '440 Hz', 'open at 440 Hz');
    await p.clearLogs();
    await p.setAnswer('setTunerReference', 441);
    await p.page.click('#tuner-ref-up');
    await p.waitForCall('setTunerReference');
    env.server.readings = { ...floorReadings(), tuner: { reference: 441, note: null } };
    assert.deepEqual(await p.calls('setTunerReference'), [[441]]);
    await until((s) => s.reference === '441 Hz', 'the kept reference shown');
    env.server.readings = floorReadings();
  });
});
