// Gestures on every control and the relay messages they produce.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, approx, chooseMenuItem, toggleText as menuText } from './support/harness.mjs';

let env;
let p; // PageHandle shared by the file: centre panel open, user presets listed

before(async () => {
  env = await launchBrowser();
  p = await openPage(env, { viewport: { width: 906, height: 1083 }, host: { userPresets: ['A', 'B'] } });
  await p.openPanel('center-panel');
});
after(async () => {
  assert.deepEqual(p ? await p.unknownCalls() : [], [], 'functions the host does not register were called');
  await env?.close();
});

const RANGES = {
  bass: [0, 10], middle: [0, 10], treble: [0, 10], presence: [0, 10], preamp_gain: [0, 11], master_volume: [0, 11],
  bias_adjust: [0, 100], input_trim: [-12, 12], output_trim: [-12, 12], variac_voltage: [0, 4],
};
const INTERVAL = { bias_adjust: 1, variac_voltage: 1 };
const denorm = (relay, n) => RANGES[relay][0] + n * (RANGES[relay][1] - RANGES[relay][0]);
const norm = (relay, v) => (v - RANGES[relay][0]) / (RANGES[relay][1] - RANGES[relay][0]);
// What a drag of `steps` moves of `perStep` (normalised) ends at: each move adds
// to the value the state holds, which the framework snaps to the interval.
const afterMoves = (relay, from, steps, perStep) => {
  let n = from;
  for (let i = 0; i < steps; i++) n = norm(relay, snapped(relay, Math.max(0, Math.min(1, n + perStep))));
  return n;
};
const snapped = (relay, n) => {
  const [s, e] = RANGES[relay];
  const i = INTERVAL[relay] ?? 0.1;
  const x = Math.max(s, Math.min(e, denorm(relay, n)));
  return s + i * Math.floor((x - s) / i + 0.5);
};

const KNOBS = [
  { id: 'bass-knob', relay: 'bass', turns: '#bass-knob .knob-inner' },
  { id: 'middle-knob', relay: 'middle', turns: '#middle-knob .knob-inner' },
  { id: 'treble-knob', relay: 'treble', turns: '#treble-knob .knob-inner' },
  { id: 'presence-knob', relay: 'presence', turns: '#presence-knob .knob-inner' },
  { id: 'preamp-knob', relay: 'preamp_gain', turns: '#preamp-knob .knob-inner' },
  { id: 'master-knob', relay: 'master_volume', turns: '#master-knob .knob-inner' },
  { id: 'bias-knob', relay: 'bias_adjust', turns: '#bias-knob .knob-inner' },
  { id: 'input-trim-knob', relay: 'input_trim', turns: '#input-trim-knob' },
  { id: 'output-trim-knob', relay: 'output_trim', turns: '#output-trim-knob' },
];

// Vertical drag in 10 px steps (window pixels), optionally with Shift.
async function drag(knobId, dy, { shift = false } = {}) {
  const c = await p.center(`#${knobId}`);
  await p.page.mouse.move(c.x, c.y);
  if (shift) await p.page.keyboard.down('Shift');
  await p.page.mouse.down();
  const steps = Math.abs(dy) / 10;
  for (let i = 1; i <= steps; i++) await p.page.mouse.move(c.x, c.y + Math.sign(dy) * 10 * i);
  await p.page.mouse.up();
  if (shift) await p.page.keyboard.up('Shift');
}

async function wheel(selector, dx, dy, { shift = false } = {}) {
  const c = await p.center(selector);
  await p.page.mouse.move(c.x, c.y);
  if (shift) await p.page.keyboard.down('Shift');
  await p.page.mouse.wheel(dx, dy);
  if (shift) await p.page.keyboard.up('Shift');
  await p.page.waitForTimeout(40);
}

async function ctrlClick(selector) {
  const c = await p.center(selector);
  await p.page.mouse.move(c.x, c.y);
  await p.page.keyboard.down('Control');
  await p.page.mouse.down();
  await p.page.mouse.up();
  await p.page.keyboard.up('Control');
}

const gestures = async (relay) => {
  const log = await p.relayLog(relay);
  return {
    starts: log.filter((e) => e.eventType === 'sliderDragStarted').length,
    ends: log.filter((e) => e.eventType === 'sliderDragEnded').length,
    sent: log.filter((e) => e.eventType === 'valueChanged').map((e) => e.value),
  };
};

// Each case: start value (normalised), action, expected normalised result,
// expected gesture brackets (null = not checked).
const KNOB_CASES = [
  { name: 'dragging 200 px stops at the end of the range with one gesture', long: true, every: true },
  { name: 'dragging 50 px moves about 0.45 of the range', move: 50, gestures: 1 },
  { name: 'dragging 50 px with Shift moves about 0.10 of the range', move: 50, shift: true, gestures: 1 },
  { name: 'Ctrl-click resets to the middle without a gesture', from: 0, act: 'ctrl', to: 0.5, gestures: 0, every: true },
  { name: 'double-click resets to the middle', from: 1, act: 'dbl', to: 0.5, every: true },
  { name: 'wheel up steps +0.04', from: 0.5, wheel: [0, -100], to: 0.54, gestures: 0, every: true },
  { name: 'wheel down steps -0.04', from: 0.5, wheel: [0, 100], to: 0.46, gestures: 0 },
  { name: 'horizontal-only wheel counts as up', from: 0.5, wheel: [100, 0], to: 0.54, every: true },
  { name: 'horizontal-only wheel the other way also counts as up', from: 0.5, wheel: [-100, 0], to: 0.54 },
  { name: 'wheel up with Shift steps +0.01', from: 0.5, wheel: [0, -100], shift: true, to: 0.51 },
  { name: 'wheel up at the end stays at the end', from: 1, wheel: [0, -100], to: 1 },
  { name: 'wheel down at the start stays at the start', from: 0, wheel: [0, 100], to: 0 },
];

describe('knobs', () => {
  // the whole table on one knob of each kind, the main cases on every knob
  const FULL = new Set(['bass-knob', 'input-trim-knob']);
  for (const k of KNOBS) {
    for (const c of KNOB_CASES.filter((x) => x.every || FULL.has(k.id))) {
      test(`${k.id}: ${c.name}`, async () => {
        const sel = `#${k.id}`;
        const { y } = await p.center(sel);
        const up = y > 230; // room to move 200 px upwards inside the window
        let from = c.from;
        let dy;
        let expected;
        if (c.long) {
          from = up ? 0 : 1;
          dy = up ? -200 : 200;
          expected = up ? 1 : 0;
        } else if (c.move) {
          from = up ? 0 : 1;
          dy = up ? -c.move : c.move;
          const perStep = (c.shift ? 0.002 : 0.009) * 10 * (up ? 1 : -1);
          expected = afterMoves(k.relay, from, c.move / 10, perStep);
        } else {
          expected = c.to;
        }
        await p.hostSet(k.relay, denorm(k.relay, from));
        await p.clearLogs();

        if (dy !== undefined) await drag(k.id, dy, { shift: c.shift });
        else if (c.act === 'ctrl') await ctrlClick(sel);
        else if (c.act === 'dbl') {
          const ctr = await p.center(sel);
          await p.page.mouse.dblclick(ctr.x, ctr.y);
        } else if (c.wheel) await wheel(sel, c.wheel[0], c.wheel[1], { shift: c.shift });
        await p.settle(80);

        const value = await p.hostValue(k.relay);
        assert.ok(approx(value, snapped(k.relay, expected), 1e-6), `host value ${value}, expected ${snapped(k.relay, expected)}`);
        const g = await gestures(k.relay);
        if (c.long) {
          assert.equal(g.starts, 1, 'one gesture start');
          assert.equal(g.ends, 1, 'one gesture end');
          const [s, e] = RANGES[k.relay];
          assert.ok(g.sent.length > 0, 'values were sent during the drag');
          assert.ok(g.sent.every((v) => v >= s - 1e-9 && v <= e + 1e-9), `a sent value left the range: ${g.sent}`);
        } else if (c.gestures !== undefined) {
          assert.equal(g.starts, c.gestures, 'gesture starts');
          assert.equal(g.ends, c.gestures, 'gesture ends');
        }
        const rot = await p.rotation(k.turns);
        const want = -135 + 270 * norm(k.relay, value);
        const diff = ((rot - want + 540) % 360) - 180;
        assert.ok(Math.abs(diff) < 0.6, `pointer at ${rot.toFixed(2)} deg, expected ${want.toFixed(2)}`);
      });
    }
  }

  test('a host value change turns the knob without anything being sent back', async () => {
    await p.hostSet('treble', 2.5);
    await p.clearLogs();
    await p.hostSet('treble', 7.5);
    await p.settle();
    const rot = await p.rotation('#treble-knob .knob-inner');
    assert.ok(Math.abs(rot - 67.5) < 0.6, `rotation ${rot}`);
    assert.deepEqual((await p.relayLog('treble')).filter((e) => e.eventType !== 'requestInitialUpdate'), []);
  });
});

const VARIAC_CASES = [
  { name: 'press at 120V wraps to 90V', from: 4, act: 'press', to: 0 },
  { name: 'press at 90V goes to 100V', from: 0, act: 'press', to: 1 },
  { name: 'press at 110V goes to 115V', from: 2, act: 'press', to: 3 },
  { name: 'Ctrl-press at 120V sets 110V', from: 4, act: 'ctrl', to: 2 },
  { name: 'Ctrl-press at 90V sets 110V', from: 0, act: 'ctrl', to: 2 },
  { name: 'wheel up at 120V stays', from: 4, wheel: [0, -100], to: 4 },
  { name: 'wheel down at 120V goes to 115V', from: 4, wheel: [0, 100], to: 3 },
  { name: 'wheel down at 90V stays', from: 0, wheel: [0, 100], to: 0 },
  { name: 'horizontal-only wheel at 100V goes up to 110V', from: 1, wheel: [100, 0], to: 2 },
];

describe('variac', () => {
  for (const c of VARIAC_CASES) {
    test(c.name, async () => {
      await p.hostSet('variac_voltage', c.from);
      await p.clearLogs();
      if (c.act === 'press') {
        const ctr = await p.center('#variac-knob');
        await p.page.mouse.move(ctr.x, ctr.y);
        await p.page.mouse.down();
        await p.page.waitForTimeout(60);
        assert.equal(await p.hostValue('variac_voltage'), c.to, 'changes on press');
        await p.page.mouse.up();
      } else if (c.act === 'ctrl') await ctrlClick('#variac-knob');
      else await wheel('#variac-knob', c.wheel[0], c.wheel[1]);
      await p.settle(80);
      assert.equal(await p.hostValue('variac_voltage'), c.to);
      const rot = await p.eval(() => {
        const el = document.querySelector('#variac-knob .knob-inner') || document.querySelector('#variac-knob [class*="inner"]');
        const m = new DOMMatrix(getComputedStyle(el).transform === 'none' ? undefined : getComputedStyle(el).transform);
        return (Math.atan2(m.b, m.a) * 180) / Math.PI;
      });
      const want = -135 + (c.to / 4) * 270;
      assert.ok(Math.abs(rot - want) < 0.6, `variac at ${rot}, expected ${want}`);
    });
  }
});

const SWITCHES = [
  { id: 'autogain-toggle', relay: 'autogain', lit: (v) => v, wheel: true },
  { id: 'mod-plexi-mid', relay: 'mod_plexi_mid', lit: (v) => v, wheel: true },
  { id: 'mod-beef', relay: 'mod_beef', lit: (v) => v, wheel: true },
  { id: 'mod-tight-bass', relay: 'mod_tight_bass', lit: (v) => v, wheel: true },
  { id: 'bypass-btn', relay: 'bypass', lit: (v) => !v, wheel: false },
  { id: 'spectrum-toggle', relay: 'spectrum_viz', lit: (v) => v, wheel: false },
];
const SWITCH_CASES = [
  { name: 'press turns it on before the button is released', from: false, act: 'press', to: true },
  { name: 'press turns it off', from: true, act: 'press', to: false },
  { name: 'wheel up', from: false, wheel: [0, -100], to: true, wheelOnly: true },
  { name: 'wheel down', from: true, wheel: [0, 100], to: false, wheelOnly: true },
  { name: 'horizontal-only wheel', from: false, wheel: [100, 0], to: true, wheelOnly: true },
];

describe('switches and buttons', () => {
  for (const s of SWITCHES) {
    for (const c of SWITCH_CASES) {
      const expectChange = !c.wheelOnly || s.wheel;
      test(`${s.id}: ${c.name}${expectChange ? '' : ' does nothing'}`, async () => {
        await p.hostSet(s.relay, c.from);
        await p.clearLogs();
        const sel = `#${s.id}`;
        if (c.act === 'press') {
          const ctr = await p.center(sel);
          await p.page.mouse.move(ctr.x, ctr.y);
          await p.page.mouse.down();
          await p.page.waitForTimeout(60);
          assert.equal(await p.hostValue(s.relay), c.to, 'value changes on press');
          await p.page.mouse.up();
        } else await wheel(sel, c.wheel[0], c.wheel[1]);
        await p.settle(60);
        const value = await p.hostValue(s.relay);
        assert.equal(value, expectChange ? c.to : c.from);
        const active = await p.eval((id) => document.getElementById(id).classList.contains('active'), s.id);
        assert.equal(active, s.lit(value), `class active shows ${s.lit(value)}`);
        if (s.relay === 'spectrum_viz') {
          const op = await p.eval(() => Number(getComputedStyle(document.getElementById('spectrum-strip')).opacity));
          assert.ok(approx(op, value ? 1 : 0.3, 0.01), `spectrum strip opacity ${op}`);
        }
      });
    }
  }
  test('power button is lit while the amplifier is processing (bypass off)', async () => {
    await p.hostSet('bypass', false);
    assert.equal(await p.eval(() => document.getElementById('bypass-btn').classList.contains('active')), true);
    await p.hostSet('bypass', true);
    assert.equal(await p.eval(() => document.getElementById('bypass-btn').classList.contains('active')), false);
  });
});

const ROTARIES = [
  { id: 'mod-gain-boost', relay: 'mod_gain_boost', n: 3, step: 45 },
  { id: 'mod-input-warmth', relay: 'mod_input_warmth', n: 4, step: 30 },
];
const ROTARY_CASES = (n) => [
  { name: 'press at the last position wraps to the first', from: n - 1, act: 'press', to: 0 },
  { name: 'press at the first position goes to the second', from: 0, act: 'press', to: 1 },
  { name: 'wheel up at the last position stays', from: n - 1, wheel: [0, -100], to: n - 1 },
  { name: 'wheel down at the last position goes back one', from: n - 1, wheel: [0, 100], to: n - 2 },
  { name: 'wheel down at the first position stays', from: 0, wheel: [0, 100], to: 0 },
  { name: 'horizontal-only wheel goes up', from: 0, wheel: [100, 0], to: 1 },
];

describe('rotary switches', () => {
  for (const r of ROTARIES) {
    for (const c of ROTARY_CASES(r.n)) {
      test(`${r.id}: ${c.name}`, async () => {
        await p.hostSet(r.relay, c.from);
        await p.clearLogs();
        const sel = `#${r.id}`;
        if (c.act === 'press') {
          const ctr = await p.center(sel);
          await p.page.mouse.move(ctr.x, ctr.y);
          await p.page.mouse.down();
          await p.page.waitForTimeout(60);
          assert.equal(await p.hostValue(r.relay), c.to, 'changes on press');
          await p.page.mouse.up();
        } else await wheel(sel, c.wheel[0], c.wheel[1]);
        await p.settle(60);
        assert.equal(await p.hostValue(r.relay), c.to);
      });
    }
  }
});

async function openMenu(name) {
  await p.page.click(`#${name}-selector-toggle`);
  await p.page.waitForTimeout(50);
}
const chooseItem = (name, text) => chooseMenuItem(p, name, text);
const toggleText = (name) => menuText(p, name);
const isOpen = (name) => p.eval((n) => document.getElementById(`${n}-dropdown`).classList.contains('open'), name);

describe('oversampling menu', () => {
  const STEPS = [
    [{ choose: '4x*', value: 2, shows: '4x*' }, { host: 1, shows: '2x' }],
    [{ choose: '8x', value: 3, shows: '8x' }, { host: 0, shows: '1x' }],
    [{ choose: '2x*', value: 1, shows: '2x*' }, { host: 1, shows: '2x*' }, { host: 3, shows: '8x' }],
    [{ choose: '8x*', value: 3, shows: '8x*' }, { choose: '2x', value: 1, shows: '2x' }],
  ];
  for (const seq of STEPS) {
    test(seq.map((s) => (s.choose ? `choose ${s.choose}` : `host sets ${s.host}`) + ` -> ${s.shows}`).join(', '), async () => {
      await p.hostSet('oversampling', 0);
      await chooseItem('oversampling', '1x');
      for (const s of seq) {
        if (s.choose) {
          await chooseItem('oversampling', s.choose);
          assert.equal(await p.hostValue('oversampling'), s.value, `choice index after ${s.choose}`);
        } else await p.hostSet('oversampling', s.host);
        assert.equal(await toggleText('oversampling'), s.shows);
      }
    });
  }
});

describe('dropdown menus', () => {
  test('opening one menu closes the others; a click elsewhere closes it', async () => {
    await openMenu('preset');
    assert.equal(await isOpen('preset'), true);
    await openMenu('oversampling');
    assert.deepEqual([await isOpen('preset'), await isOpen('oversampling')], [false, true]);
    await openMenu('zoom');
    assert.deepEqual([await isOpen('oversampling'), await isOpen('zoom')], [false, true]);
    await p.page.mouse.click(5, 300);
    await p.page.waitForTimeout(50);
    assert.deepEqual([await isOpen('preset'), await isOpen('oversampling'), await isOpen('zoom')], [false, false, false]);
  });

  test('the disabled separator selects nothing, loads nothing and the menu closes', async () => {
    const before = await toggleText('preset');
    await openMenu('preset');
    await p.clearLogs();
    const sep = p.page.locator('#preset-selector-menu > *', { hasText: '───────────' }).first();
    const box = await sep.boundingBox();
    assert.ok(box, 'separator exists');
    await p.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await p.settle(100);
    assert.equal(await toggleText('preset'), before);
    assert.equal(await isOpen('preset'), false, 'menu closed');
    assert.equal((await p.calls('loadPreset')).length + (await p.calls('loadUserPresetByName')).length, 0);
  });
});
