// Prints the page's layout as the application test needs it to aim the mouse and crop its
// screenshots: the centres (x, y) and sizes (w, h) of the named elements in the page's own CSS
// pixels (relative to the content's top-left corner, without the scale the page applies to fit the
// window), with both side panels closed and with the patchbay open. Runs the page in Debian's
// chromium without the host bridge.
//   node tests/app/app_layout.mjs ID...
// "preset:NAME" names an item of the preset menu (measured with the menu open); "tuner:ID" an
// element of the tuner's display (measured with the tuner open); "viewport:ID" an
// element that the page does not scale (the about dialog), measured in window pixels at the
// window size TORVEXEL_LAYOUT_VIEWPORT (WIDTHxHEIGHT, default 483x578).
// "cable:FROM:TO" is the arrow of a cable dragged with the mouse from jack FROM to jack TO in the
// open patchbay; besides its box it has ix, iy, the point deepest inside the arrow (a click there
// meets the arrow, not the cable under it). "eq:ID" is an element of the cable equaliser popup, measured while the
// mouse rests on the last such arrow.
import { chromium } from "playwright-core";
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const jsDir = process.env.TORVEXEL_JUCE_JS_DIR
    ?? path.join(root, "third_party/juce/modules/juce_gui_extra/native/javascript");
const files = {
    "/": [path.join(root, "web/index.html"), "text/html"],
    "/index.html": [path.join(root, "web/index.html"), "text/html"],
    "/quarn-audio-logo.png": [path.join(root, "web/quarn-audio-logo.png"), "image/png"],
    "/js/juce/index.js": [path.join(jsDir, "index.js"), "text/javascript"],
    "/js/juce/check_native_interop.js": [path.join(jsDir, "check_native_interop.js"), "text/javascript"],
};
const server = http.createServer((req, res) => {
    const entry = files[req.url];
    if (!entry) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { "content-type": entry[1] });
    res.end(fs.readFileSync(entry[0]));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
    const page = await browser.newPage({ viewport: { width: 604, height: 722 } });
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    await page.waitForTimeout(1000);
    // The centre of the circle inscribed in a triangle (of any other shape, the mean of its
    // corners), in window pixels.
    await page.evaluate(() => {
        window.arrowInside = (el) => {
            const m = el.getScreenCTM();
            const p = [...el.points].map((q) => new DOMPoint(q.x, q.y).matrixTransform(m));
            if (p.length !== 3) return { x: p.reduce((s, q) => s + q.x, 0) / p.length, y: p.reduce((s, q) => s + q.y, 0) / p.length };
            const side = (a, b) => Math.hypot(a.x - b.x, a.y - b.y);
            const [a, b, c] = [side(p[1], p[2]), side(p[0], p[2]), side(p[0], p[1])];
            return { x: (a * p[0].x + b * p[1].x + c * p[2].x) / (a + b + c), y: (a * p[0].y + b * p[1].y + c * p[2].y) / (a + b + c) };
        };
    });

    const measure = (ids) => page.evaluate((ids) => {
        const container = document.querySelector(".plugin-container");
        // Without its transition, or the transform would still be on its way when measured.
        const saved = container.style.transform, savedTransition = container.style.transition;
        container.style.transition = "none";
        container.style.transform = "none";
        const origin = container.getBoundingClientRect();
        const out = {};
        const find = (id) => {
            if (id.startsWith("tuner:")) return document.getElementById(id.slice(6));
            if (id.startsWith("eq:")) return document.getElementById(id.slice(3));
            if (id.startsWith("cable:")) {
                const [, from, to] = id.split(":");
                return document.querySelector(`g[data-source="${from}"][data-target="${to}"] .cable-arrow`);
            }
            if (!id.startsWith("preset:")) return document.getElementById(id);
            const menu = document.getElementById("preset-selector-menu");
            return [...(menu?.children ?? [])].find((el) => el.textContent.trim() === id.slice(7));
        };
        const round = (v) => Math.round(v * 10) / 10;
        for (const id of ids) {
            const el = find(id);
            if (!el) continue;
            const r = el.getBoundingClientRect();
            out[id] = { x: round(r.left + r.width / 2 - origin.left), y: round(r.top + r.height / 2 - origin.top),
                        w: round(r.width), h: round(r.height) };
            if (id.startsWith("cable:")) {
                const c = window.arrowInside(el);
                out[id].ix = round(c.x - origin.left);
                out[id].iy = round(c.y - origin.top);
            }
        }
        container.style.transform = saved;
        container.getBoundingClientRect();
        container.style.transition = savedTransition;
        return out;
    }, ids);

    const all = process.argv.slice(2);
    const ids = all.filter((id) => !id.startsWith("viewport:"));
    const plain = ids.filter((id) => !/^(preset|cable|eq|tuner):/.test(id));
    const collapsed = await measure(plain);
    if (ids.some((id) => id.startsWith("tuner:"))) {
        await page.click("#tuner-btn");
        await page.waitForFunction(() => getComputedStyle(document.getElementById("tuner-display")).display !== "none");
        Object.assign(collapsed, await measure(ids.filter((id) => id.startsWith("tuner:"))));
        await page.click("#tuner-btn");
    }
    await page.click("#preset-selector-toggle");
    await page.waitForTimeout(300);
    Object.assign(collapsed, await measure(ids.filter((id) => id.startsWith("preset:"))));
    await page.mouse.click(2, 700);
    await page.evaluate(() => document.getElementById("right-toggle").click());
    await page.waitForTimeout(1200);
    const patchbayOpen = await measure(plain);
    const centre = async (id) => {
        const b = await page.locator("#" + id).boundingBox();
        return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
    };
    // Cables are drawn in a window of the application's size with the patchbay open, where the
    // page has the scale it has there (the popup's place depends on it).
    const cableIds = ids.filter((id) => id.startsWith("cable:"));
    if (cableIds.length) {
        await page.setViewportSize({ width: 581, height: 578 });
        await page.waitForFunction(() => Math.abs(document.querySelector(".plugin-container")
            .getBoundingClientRect().width / document.querySelector(".plugin-container").offsetWidth - 0.8) < 0.001,
            null, { timeout: 10000 });
        await page.waitForTimeout(300);   // the panel's measurements follow the resize
    }
    let arrow = null;
    for (const id of cableIds) {
        const [, from, to] = id.split(":");
        const a = await centre(from), b = await centre(to);
        await page.mouse.move(a.x, a.y);
        await page.mouse.down();
        await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps: 4 });
        await page.mouse.move(b.x, b.y, { steps: 4 });
        await page.mouse.up();
        await page.mouse.move(2, 700);
        arrow = page.locator(`g[data-source="${from}"][data-target="${to}"] .cable-arrow`);
        await arrow.waitFor({ state: "attached", timeout: 10000 });
        Object.assign(patchbayOpen, await measure([id]));
    }
    const eqIds = ids.filter((id) => id.startsWith("eq:"));
    if (eqIds.length && arrow) {
        const inside = await arrow.evaluate((el) => window.arrowInside(el));
        await page.mouse.move(inside.x, inside.y);
        await page.waitForSelector("#cable-eq-popup.visible", { timeout: 10000 });
        await page.waitForTimeout(300);   // its fade-in
        Object.assign(patchbayOpen, await measure(eqIds));
    }

    const [vw, vh] = (process.env.TORVEXEL_LAYOUT_VIEWPORT ?? "483x578").split("x").map(Number);
    const unscaled = await browser.newPage({ viewport: { width: vw, height: vh } });
    await unscaled.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    for (const id of all.filter((id) => id.startsWith("viewport:"))) {
        // Measured once the page has laid the element out inside the window: read too early (a
        // loaded machine), a box can still lie outside it.
        await unscaled.waitForFunction((elementId) => {
            const r = document.getElementById(elementId)?.getBoundingClientRect();
            return document.readyState === "complete" && r && r.width > 0 && r.left >= 0 && r.top >= 0
                && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
        }, id.slice(9), { timeout: 30000 });
        const box = await unscaled.locator("#" + id.slice(9)).boundingBox();
        if (box) collapsed[id] = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    }
    process.stdout.write(JSON.stringify({ collapsed, patchbayOpen }) + "\n");
} finally {
    await browser.close();
    server.close();
}
