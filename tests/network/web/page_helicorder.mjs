// Drives Debian's chromium (headless, through puppeteer-core) against the
// web server that web_page_helicorder_test.cpp runs over a small archive of
// today (00:00-02:00 UTC, a shaking at 01:10 with a recording):
//   node page_helicorder.mjs URL OUTDIR
// At a phone's and a desktop's width: today's helicorder is shown, a click
// on its second line opens 00:30-01:00 as three components, the zoom
// halves it; screenshots in OUTDIR. Prints one JSON line of findings;
// exits 1 on a failure.
import { launchChromium } from './chromium.mjs';
import { join } from 'node:path';

const [url, outDir] = process.argv.slice(2);
const failures = [];
const findings = {};
const check = (ok, what) => { if (!ok) failures.push(what); };
const browser = await launchChromium(outDir);

try {
  for (const [name, viewport] of [['phone', { width: 390, height: 844, deviceScaleFactor: 2 }],
                                  ['desktop', { width: 1280, height: 900, deviceScaleFactor: 1 }]]) {
    const page = await browser.newPage();
    page.on('pageerror', (e) => failures.push(name + ': page error: ' + e.message));
    const answers = [];
    page.on('response', (r) => { if (r.url().includes('/api/')) answers.push(r.status() + ' ' + r.url().replace(url, '')); });
    await page.setViewport(viewport);
    await page.goto(url + '?lang=ja', { waitUntil: 'load' });
    await page.waitForFunction(() => document.getElementById('heliImg').dataset.loaded === '1', { timeout: 20000 });
    const img = await page.evaluate(() => {
      const i = document.getElementById('heliImg');
      return { natural: [i.naturalWidth, i.naturalHeight], shown: [i.clientWidth, i.clientHeight],
        title: document.querySelector('#heliCard h2').textContent };
    });
    findings[name] = { img };
    check(img.natural[0] === 1600 && img.natural[1] === 1292, name + ': helicorder size ' + img.natural);
    check(img.title.includes('ヘリコーダー'), name + ': title not in Japanese: ' + img.title);
    // The second line (00:30-01:00 UTC), in the middle of its band.
    const heli = await page.$('#heliImg');
    await heli.scrollIntoView();
    const box = await heli.boundingBox();
    const scale = box.width / 1600;
    await page.mouse.click(box.x + (110 + 300) * scale, box.y + (96 + 1.5 * 24) * scale);
    await page.waitForFunction(() => document.getElementById('stretchCanvas').dataset.seconds === '1800',
      { timeout: 20000 });
    findings[name].stretch = await page.evaluate(() => document.getElementById('stretchTitle').textContent);
    // The shaking's line (01:00-01:30) has the recording's report linked.
    await page.mouse.click(box.x + (110 + 300) * scale, box.y + (96 + 2.5 * 24) * scale);
    await page.waitForFunction(() => !document.getElementById('stretchReport').hidden, { timeout: 20000 })
      .catch(() => {});
    findings[name].report = await page.evaluate(() => document.getElementById('stretchReport').getAttribute('href'));
    check(/^\/files\/\d{8}-\d{6}\.png$/.test(findings[name].report || ''), name + ': no report link');
    await page.click('#zoomIn');
    await page.waitForFunction(() => document.getElementById('stretchCanvas').dataset.seconds === '900',
      { timeout: 20000 }).catch(() => {});
    findings[name].zoomedSeconds = await page.evaluate(() => document.getElementById('stretchCanvas').dataset.seconds);
    check(findings[name].zoomedSeconds === '900', name + ': zoom in did not halve the stretch');
    // The traces are drawn: lit pixels in the canvas.
    findings[name].litPixels = await page.evaluate(() => {
      const c = document.getElementById('stretchCanvas');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 300) ++n;
      return n;
    });
    check(findings[name].litPixels > 1000, name + ': the traces are not drawn');
    const card = await page.$('#heliCard');
    await card.screenshot({ path: join(outDir, `helicorder-${name}.png`) });
    // An earlier day not in the archive: said, not a broken picture.
    await page.evaluate(() => { const d = document.getElementById('heliDate'); d.value = '2020-01-01';
      d.dispatchEvent(new Event('change')); });
    await page.waitForFunction(() => !document.getElementById('heliMessage').hidden, { timeout: 10000 })
      .catch(() => {});
    findings[name].missingDay = await page.evaluate(() => document.getElementById('heliMessage').textContent);
    check(findings[name].missingDay === 'この日のアーカイブはありません', name + ': missing day: ' + findings[name].missingDay);
    findings[name].answers = answers.filter((a) => Number(a.slice(0, 3)) >= 400 && !a.includes('2020-01-01'));
    check(findings[name].answers.length === 0, name + ': refused requests ' + findings[name].answers.join(', '));
    await page.close();
  }
} catch (e) {
  failures.push(String(e && e.stack || e));
} finally {
  await browser.close();
}
findings.failures = failures;
console.log(JSON.stringify(findings));
process.exit(failures.length ? 1 : 0);
