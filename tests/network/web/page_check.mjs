// Drives Debian's chromium (headless, through puppeteer-core) against a
// running station's page and checks what a user would see:
//   node page_check.mjs URL OUTDIR [--pages N] [--watch-seconds S]
// Without --pages: values change while a strong record plays, the four
// traces are drawn, a recording appears with its plot, the language switch,
// screenshots at desktop (1280 px) and phone (390 px, 3x) width checked by
// DOM and pixels. Prints one JSON line of findings; exits 1 on a failure.
// With --pages N: opens N pages for S seconds and prints the frame-to-page
// delay they measured (the CPU figure is taken by the caller).
import { launchChromium, sleep } from './chromium.mjs';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [url, outDir, ...rest] = process.argv.slice(2);
const option = (name, fallback) => {
  const at = rest.indexOf(name);
  return at >= 0 ? Number(rest[at + 1]) : fallback;
};
const expectLanguage = process.env.EXPECT_LANGUAGE || 'ko';
const failures = [];
const findings = {};
const check = (ok, what) => { if (!ok) failures.push(what); };
const browser = await launchChromium(outDir);

async function openPage(width, height, scale, lang) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => failures.push('page error: ' + e.message));
  await page.setViewport({ width, height, deviceScaleFactor: scale });
  await page.goto(url + (lang ? (url.includes('?') ? '&' : '?') + 'lang=' + lang : ''), { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.stateVersion && Number(document.body.dataset.lastSeq) > 100,
    { timeout: 15000 });
  return page;
}

// Non-background pixels in each of the canvas's four strips.
const strokedPixels = (page) => page.evaluate(() => {
  const c = document.getElementById('traces');
  const ctx = c.getContext('2d');
  const counts = [];
  for (let s = 0; s < 4; ++s) {
    const h = Math.floor(c.height / 4);
    const data = ctx.getImageData(0, s * h, c.width, h).data;
    let n = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && (data[i] > 120 || data[i + 1] > 120)) ++n;
    counts.push(n);
  }
  return counts;
});

try {
  const pages = option('--pages', 0);
  if (pages > 0) {
    const opened = [];
    for (let i = 0; i < pages; ++i) opened.push(await openPage(800, 600, 1, 'en'));
    await sleep(option('--watch-seconds', 20) * 1000);
    findings.delays = await Promise.all(opened.map((p) => p.evaluate(() => ({
      mean: Number(document.body.dataset.delayMeanMs), max: Number(document.body.dataset.delayMaxMs) }))));
  } else {
    const desk = await openPage(1280, 900, 1, 'en');
    // Four states a second reach the page: 16 in 4 s, give or take the
    // one that falls on the window's edge.
    const version = () => desk.evaluate(() => Number(document.body.dataset.stateVersion));
    const v0 = await version();
    await sleep(4000);
    findings.statesPerSecond = (await version() - v0) / 4;
    check(findings.statesPerSecond >= 3.75, 'states a second: ' + findings.statesPerSecond);
    findings.receiveCount = await desk.$eval('#receiveCount', (e) => Number(e.textContent));
    check(findings.receiveCount >= 90, 'receive count ' + findings.receiveCount);
    // The values while the record plays: PGA seen over 20 s.
    const seen = new Set();
    let maxClass = 0;
    for (let i = 0; i < 80; ++i) {
      const v = await desk.evaluate(() => [document.getElementById('pga').textContent,
        Number(document.getElementById('classBox').dataset.cls)]);
      seen.add(v[0]);
      maxClass = Math.max(maxClass, v[1]);
      if (seen.size > 20 && maxClass >= 3) break;
      await sleep(250);
    }
    findings.distinctPga = seen.size;
    findings.maxClass = maxClass;
    check(seen.size > 10, `PGA took only ${seen.size} values`);
    check(maxClass >= 3, `the class never reached 3 (max ${maxClass})`);
    const strips = await strokedPixels(desk);
    findings.tracePixels = strips;
    check(strips.every((n) => n > 200), 'a trace strip is empty: ' + strips.join(','));

    // A recording appears with its plot (the report follows its close).
    await desk.waitForFunction(() => {
      const img = document.querySelector('#recordings img.plot');
      return img && img.complete && img.naturalWidth > 100;
    }, { timeout: 90000, polling: 500 });
    findings.plotWidth = await desk.$eval('#recordings img.plot', (i) => i.naturalWidth);
    findings.summary = await desk.$eval('#recordings pre', (p) => p.textContent.length);
    check(findings.summary > 50, 'summary text missing');
    const links = await desk.$$eval('#recordings .downloads a', (as) => as.map((a) => a.getAttribute('href')));
    findings.downloads = links;
    check(links.some((l) => l.endsWith('.csv')) && links.some((l) => l.endsWith('.png')), 'downloads ' + links);
    await desk.screenshot({ path: join(outDir, 'desktop.png'), fullPage: true });

    // Language: a page opened without ?lang (in a fresh profile, nothing
    // remembered) follows the station's setting; the switch on the page.
    const fresh = await browser.createIncognitoBrowserContext();
    const follow = await fresh.newPage();
    await follow.goto(url, { waitUntil: 'load' });
    await follow.waitForFunction(() => document.body.dataset.stateVersion, { timeout: 15000 });
    findings.followedLanguage = await follow.evaluate(() => document.documentElement.lang);
    check(findings.followedLanguage === expectLanguage, 'station language not followed: ' + findings.followedLanguage);
    await fresh.close();
    await desk.select('#lang', 'ko');
    findings.koreanReception = await desk.$eval('[data-i18n="reception"]', (e) => e.textContent);
    check(findings.koreanReception === '수신', 'language switch: ' + findings.koreanReception);
    check(await desk.evaluate(() => document.documentElement.lang) === 'ko', 'html lang after switch');
    // Each of the five languages has its own words for the scale.
    const scaleNames = {};
    for (const code of ['ja', 'en', 'zh-Hant', 'zh-Hans', 'ko']) {
      await desk.select('#lang', code);
      scaleNames[code] = await desk.$eval('#scaleName', (e) => e.textContent);
    }
    findings.scaleNames = scaleNames;
    check(new Set(Object.values(scaleNames)).size === 5, 'scale names: ' + JSON.stringify(scaleNames));
    // The class box in the monitor's icon colour of the class shown.
    const jmaIconColours = ['255, 255, 255', '210, 228, 248', '134, 200, 240', '58, 127, 216', '245, 225, 122',
      '247, 194, 50', '240, 140, 36', '217, 52, 31', '158, 21, 48', '94, 31, 140'];
    const box = await desk.evaluate(() => [Number(document.getElementById('classBox').dataset.cls),
      getComputedStyle(document.getElementById('classBox')).backgroundColor]);
    findings.classBox = box;
    check(box[1] === `rgb(${jmaIconColours[box[0]]})`, 'class box colour ' + box.join(' '));

    // Phone: 390 CSS pixels at 3 device pixels each; nothing wider than
    // the screen, the class box and the traces on it.
    const phone = await openPage(390, 844, 3, 'ja');
    const layout = await phone.evaluate(() => {
      const box = document.getElementById('classBox').getBoundingClientRect();
      const canvas = document.getElementById('traces');
      return { scrollWidth: document.documentElement.scrollWidth, innerWidth: window.innerWidth,
        boxWidth: box.width, canvasCss: canvas.clientWidth, canvasPixels: canvas.width,
        reception: document.querySelector('[data-i18n="reception"]').textContent,
        boxColour: getComputedStyle(document.getElementById('classBox')).backgroundColor };
    });
    findings.phone = layout;
    check(layout.scrollWidth <= layout.innerWidth, `phone page wider than the screen: ${layout.scrollWidth}`);
    check(layout.canvasPixels === Math.round(layout.canvasCss * 3), 'canvas not at device pixels');
    check(layout.reception === '受信', 'phone in Japanese: ' + layout.reception);
    await phone.screenshot({ path: join(outDir, 'phone.png'), fullPage: true });
    const phoneStrips = await strokedPixels(phone);
    check(phoneStrips.every((n) => n > 100), 'phone traces empty: ' + phoneStrips.join(','));
    findings.delay = await desk.evaluate(() => ({ mean: Number(document.body.dataset.delayMeanMs),
      max: Number(document.body.dataset.delayMaxMs) }));
  }
} catch (e) {
  failures.push(String(e && e.stack || e));
} finally {
  await browser.close();
}
findings.failures = failures;
const line = JSON.stringify(findings);
writeFileSync(join(outDir, 'findings.json'), line + '\n');
console.log(line);
process.exit(failures.length ? 1 : 0);
