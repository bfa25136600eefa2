// Debian's chromium, headless, through puppeteer-core, for the page's tests
// (page_check.mjs, page_behaviour.mjs); its profile in OUTDIR.
import puppeteer from 'puppeteer-core';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function launchChromium(outDir) {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: 'new',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
           `--user-data-dir=${join(outDir, 'chromium-profile')}`],
  });
}
