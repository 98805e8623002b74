// A stand-in for the editor on the other side of the web-view bridge. It is
// installed before the page loads, exactly where the framework puts its own
// bridge: window.__JUCE__ with postMessage, the framework's low-level
// integration script (creating the backend) and the initialisation data.
// Native calls complete asynchronously through __juce__complete with JSON text,
// relays answer requestInitialUpdate and echo value changes like parameter
// attachments, and everything the page sends is recorded in order.
import { readInteropSource } from './server.mjs';
import { hostScript } from './hostScripts.mjs';

// The host's native functions, in registration order, from the host's own table.
export const NATIVE_FUNCTIONS = JSON.parse(hostScript('native-functions'));

const slider = (start, end, interval, value, name) => ({ kind: 'slider', start, end, interval, value, name });
const toggle = (value, name) => ({ kind: 'toggle', value, name });
const combo = (choices, value, name) => ({ kind: 'combo', choices, value, name });

// The parameters the page binds, in the editor's relay order, with their names, ranges and start
// values, from the host's own parameter table.
let parameterRows;
export function defaultParameters() {
  parameterRows ??= JSON.parse(hostScript('parameters'));
  const params = {};
  for (const r of parameterRows) {
    if (r.kind === 'slider') params[r.id] = slider(r.start, r.end, r.interval, r.value, r.name);
    else if (r.kind === 'toggle') params[r.id] = toggle(r.value, r.name);
    else params[r.id] = combo(r.choices.slice(), r.value, r.name);
  }
  return params;
}

export function defaultHostState() {
  return {
    routing: [],
    inputDest: 0,
    userPresets: [],
    ir: { loaded: true, fileName: '4 x 12 Cabinet' },
    info: { name: 'TorVexel', version: '1.0.63', company: 'Quarn Audio', website: 'https://torvexel.example/', year: '2026' },
    // factory index -> { hints: text or value answered, routing: pairs the host then holds }
    factory: {},
    // user preset name -> same shape
    user: {},
    // the cable equaliser settings: the guitar cable's, and per "S:D" connection; a preset entry
    // may carry its own (cableEq), which a load then installs
    cableEq: { input: { low: 0, mid: 0, high: 0, mix: 100, phase: 0 }, cables: {} },
  };
}

// Runs inside the page, before any page script.
function fakeHostMain(cfg) {
  const params = cfg.params;
  const host = cfg.host;
  const functions = cfg.functions;
  const calls = [];
  const relayLog = [];
  const unknownCalls = [];
  const held = {};
  const holdNames = new Set(cfg.hold || []);
  const answers = cfg.answers || {};
  const delays = cfg.delays || {};

  const schedule = (fn, delay) => {
    if (delay === 'sync') fn();
    else setTimeout(fn, delay || 0);
  };
  const emit = (eventId, payload) => window.__JUCE__.backend.emitByBackend(eventId, JSON.stringify(payload));
  const complete = (promiseId, result) => emit('__juce__complete', { promiseId, result });

  // The host writes names as full JSON string literals.
  const jsonQuote = (s) => JSON.stringify(String(s));
  const hintsText = (h, presetName) => {
    let t = '{"expandCircuitPanel":' + !!h.expandCircuitPanel + ',"expandPatchbayPanel":' + !!h.expandPatchbayPanel + ',"inputDest":' + (h.inputDest | 0);
    if (presetName !== undefined) t += ',"presetName":' + jsonQuote(presetName);
    return t + '}';
  };
  const routingText = () => {
    const cells = host.routing.slice().sort((a, b) => a[0] - b[0] || a[1] - b[1]);
    return '[' + cells.map((c) => '[' + c[0] + ',' + c[1] + ']').join(',') + ']';
  };
  const clampInt = (v, lo, hi) => Math.max(lo, Math.min(hi, Math.trunc(Number(v)) || 0));

  // The host's getCableEQ text: the guitar cable's settings, then every connection not at the
  // defaults, source-major.
  const eqMembers = (e) => '"low":' + e.low + ',"mid":' + e.mid + ',"high":' + e.high + ',"mix":' + e.mix + ',"phase":' + e.phase;
  const eqFlat = (e) => e.low === 0 && e.mid === 0 && e.high === 0 && e.mix === 100 && e.phase === 0;
  const cableEqText = () => {
    const list = Object.entries(host.cableEq.cables)
      .map(([k, e]) => [k.split(':').map(Number), e])
      .filter(([, e]) => !eqFlat(e))
      .sort((a, b) => a[0][0] - b[0][0] || a[0][1] - b[0][1]);
    return '{"input":{' + eqMembers(host.cableEq.input) + '},"cables":['
      + list.map(([[a, b], e]) => '{"src":' + a + ',"dst":' + b + ',' + eqMembers(e) + '}').join(',') + ']}';
  };
  const setCableEq = (params) => {
    if (params.length < 7) return false;
    const v = params.slice(2, 7);
    if (v.some((x) => !((typeof x === 'number' && Number.isFinite(x)) || typeof x === 'boolean'))) return false;
    const s = Math.trunc(Number(params[0])), d = Math.trunc(Number(params[1]));
    if (!(d >= 0 && d <= 10 && (s === -1 || (s >= 0 && s <= 10)))) return false;
    const r = (x, lo, hi) => Math.round(Math.max(lo, Math.min(hi, Number(x))));
    const e = { low: r(v[0], -12, 12), mid: r(v[1], -12, 12), high: r(v[2], -12, 12), mix: r(v[3], 0, 100), phase: r(v[4], 0, 1) };
    if (s === -1) host.cableEq.input = e;
    else host.cableEq.cables[s + ':' + d] = e;
    return true;
  };

  function applyPreset(entry, presetName) {
    if (!entry) return presetName === undefined ? hintsText({}) : '{}';
    if (entry.routing) host.routing = entry.routing.map((p) => p.slice());
    if (entry.cableEq) host.cableEq = JSON.parse(JSON.stringify(entry.cableEq));
    if (entry.inputDest !== undefined) host.inputDest = entry.inputDest;
    if ('answer' in entry) return entry.answer;
    return hintsText(entry, presetName);
  }

  function answerFor(name, params) {
    if (name in answers) {
      const a = answers[name];
      if (a && typeof a === 'object' && Array.isArray(a.seq)) return a.seq.length > 1 ? a.seq.shift() : a.seq[0];
      return a;
    }
    switch (name) {
      case 'requestWindowResize':
      case 'setWindowSize':
        if (params.length < 2) return false;
        if (window.__fakeHostResize) window.__fakeHostResize(name, Number(params[0]), Number(params[1]));
        return true;
      case 'setZoom': return params.length >= 1;
      case 'getWindowSize':
        return '{"width":' + innerWidth + ',"height":' + innerHeight + ',"peerW":' + innerWidth + ',"peerH":' + innerHeight + ',"topW":' + innerWidth + ',"topH":' + innerHeight + '}';
      case 'setRouting': {
        if (params.length < 3) return false;
        const s = Math.trunc(params[0]), d = Math.trunc(params[1]);
        const on = typeof params[2] === 'boolean' ? params[2] : typeof params[2] === 'number' ? Math.trunc(params[2]) !== 0 : String(params[2]) === 'true';
        host.routing = host.routing.filter((p) => !(p[0] === s && p[1] === d));
        if (on && s >= 0 && s <= 10 && d >= 0 && d <= 10) host.routing.push([s, d]);
        return true;
      }
      case 'setInputDest':
        if (params.length < 1) return false;
        host.inputDest = clampInt(params[0], 0, 11);
        return true;
      case 'getInputDest': return host.inputDest;
      case 'getRoutingState': return routingText();
      case 'setCableEQ': return setCableEq(params);
      case 'getCableEQ': return cableEqText();
      case 'loadPreset':
        if (params.length < 1) return '{}';
        return applyPreset(host.factory[Math.trunc(params[0])], undefined);
      case 'loadUserPresetByName': {
        if (params.length < 1) return '{}';
        const n = String(params[0]);
        if (!host.userPresets.includes(n) && !(n in host.user)) return '{}';
        return applyPreset(host.user[n] || {}, n);
      }
      case 'listUserPresets': return '[' + host.userPresets.map(jsonQuote).join(',') + ']';
      case 'getIRStatus': return '{"loaded":' + !!host.ir.loaded + ',"fileName":' + jsonQuote(host.ir.fileName) + '}';
      case 'getPluginInfo': {
        const i = host.info;
        return '{"name":' + jsonQuote(i.name) + ',"version":' + jsonQuote(i.version) + ',"company":' + jsonQuote(i.company)
          + ',"website":' + jsonQuote(i.website) + ',"year":' + jsonQuote(i.year) + '}';
      }
      case 'setPanelState': return params.length >= 3;
      default: return true;
    }
  }

  function onInvoke({ name, params, resultId }) {
    const entry = { name, params, resultId, t: performance.now() };
    calls.push(entry);
    if (!functions.includes(name)) {
      unknownCalls.push(entry);
      return; // the real host has no handler: the promise never settles
    }
    if (holdNames.has(name)) {
      (held[name] ||= []).push(entry);
      return;
    }
    const delay = delays[name];
    schedule(() => complete(resultId, answerFor(name, params)), delay);
  }

  // ---- relays ----
  const snap = (p, v) => {
    let x = Math.max(p.start, Math.min(p.end, Number(v)));
    if (p.interval > 0) x = Math.max(p.start, Math.min(p.end, p.start + p.interval * Math.floor((x - p.start) / p.interval + 0.5)));
    return x;
  };
  const relayValue = (p) => {
    if (p.kind === 'slider') return p.value;
    if (p.kind === 'toggle') return !!p.value;
    return p.choices.length > 1 ? p.value / (p.choices.length - 1) : 0;
  };
  const eventIdOf = (name) => {
    const p = params[name];
    return (p.kind === 'slider' ? '__juce__slider' : p.kind === 'toggle' ? '__juce__toggle' : '__juce__comboBox') + name;
  };
  const properties = (p, index) => {
    if (p.kind === 'slider') {
      const numSteps = p.interval > 0 ? Math.trunc((p.end - p.start) / p.interval) + 1 : 0x7fffffff;
      return { eventType: 'propertiesChanged', start: p.start, end: p.end, skew: 1, name: p.name, label: '', numSteps, interval: p.interval, parameterIndex: index };
    }
    if (p.kind === 'toggle') return { eventType: 'propertiesChanged', name: p.name, parameterIndex: index };
    return { eventType: 'propertiesChanged', name: p.name, parameterIndex: index, choices: p.choices };
  };
  const paramIndex = (name) => Object.keys(params).indexOf(name);
  const sendValue = (name) => emit(eventIdOf(name), { eventType: 'valueChanged', value: relayValue(params[name]) });

  function onRelay(name, payload) {
    const p = params[name];
    relayLog.push({ relay: name, eventType: payload.eventType, value: payload.value, t: performance.now() });
    switch (payload.eventType) {
      case 'requestInitialUpdate':
        schedule(() => {
          emit(eventIdOf(name), properties(p, paramIndex(name)));
          sendValue(name);
        }, cfg.relayDelay);
        break;
      case 'valueChanged': {
        let next;
        if (p.kind === 'slider') next = snap(p, payload.value);
        else if (p.kind === 'toggle') next = !!payload.value;
        else next = Math.max(0, Math.min(p.choices.length - 1, Math.round(Number(payload.value) * (p.choices.length - 1))));
        const changed = p.kind === 'slider' ? Math.abs(next - p.value) > 1e-7 : next !== p.value;
        if (changed) {
          p.value = next;
          setTimeout(() => sendValue(name), 0);
        }
        break;
      }
      default:
        break; // gestures are only recorded
    }
  }

  window.__JUCE__ = {
    postMessage(text) {
      const { eventId, payload } = JSON.parse(text);
      if (eventId === '__juce__invoke') return onInvoke(payload);
      for (const name of Object.keys(params)) {
        if (eventId === eventIdOf(name)) return onRelay(name, payload);
      }
    },
  };

  window.__fakeHost = {
    calls, relayLog, unknownCalls, held, host, params,
    callsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.params),
    answer: (name, args) => answerFor(name, args),
    setAnswer(name, value) { answers[name] = value; },
    clearAnswer(name) { delete answers[name]; },
    setDelay(name, ms) { delays[name] = ms; },
    hold(name) { holdNames.add(name); },
    unhold(name) { holdNames.delete(name); },
    pending: (name) => (held[name] || []).length,
    release(name, index, answer) {
      const list = held[name] || [];
      const [entry] = list.splice(index ?? 0, 1);
      if (!entry) throw new Error('nothing held for ' + name);
      complete(entry.resultId, answer === undefined ? answerFor(name, entry.params) : answer);
    },
    hostSet(name, value) {
      params[name].value = value;
      sendValue(name);
    },
    emitRaw: emit,
  };
}

function initialisationScript(functions, params, platform) {
  return [
    `window.__JUCE__.initialisationData.__juce__platform = ${JSON.stringify(platform)};`,
    `window.__JUCE__.initialisationData.__juce__functions = ${JSON.stringify(functions)};`,
    `window.__JUCE__.initialisationData.__juce__sliders = ${JSON.stringify(Object.keys(params).filter((k) => params[k].kind === 'slider'))};`,
    `window.__JUCE__.initialisationData.__juce__toggles = ${JSON.stringify(Object.keys(params).filter((k) => params[k].kind === 'toggle'))};`,
    `window.__JUCE__.initialisationData.__juce__comboBoxes = ${JSON.stringify(Object.keys(params).filter((k) => params[k].kind === 'combo'))};`,
    'window.__JUCE__.initialisationData.__juce__registeredGlobalEventIds = [];',
  ].join('\n');
}

// Builds the text injected before the page's own scripts.
// options: params (overrides per relay: value), host (overrides of host state),
// answers {name: value | {seq: [...]}}, delays {name: ms | 'sync'}, hold [names],
// relayDelay (ms or 'sync'), functions (registered names).
export function fakeBridgeScript(options = {}) {
  const params = defaultParameters();
  for (const [k, v] of Object.entries(options.params || {})) params[k] = { ...params[k], value: v };
  const host = { ...defaultHostState(), ...(options.host || {}) };
  const cfg = {
    params,
    host,
    functions: options.functions || NATIVE_FUNCTIONS,
    answers: options.answers || {},
    delays: options.delays || {},
    hold: options.hold || [],
    relayDelay: options.relayDelay ?? 0,
  };
  return [
    `(${fakeHostMain.toString()})(${JSON.stringify(cfg)});`,
    readInteropSource(),
    initialisationScript(cfg.functions, params, options.platform || ['linux']),
  ].join('\n');
}
